// 1-D linear lookup as generated network code runs it per evaluation: prelookup with
// linear extrapolation, then value and slope, for queries spread over (and slightly past)
// the table.
#include "runtime/foundation/lookup/pm_lookup.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

struct Fixture {
    std::vector<double> bp, v, xs;
    // Breakpoints are evenly spaced over [-1, 1], which needs n of at least 2; for n = 10 the
    // spacing is 2/9, about 0.222. Values follow tanh(8x), which is steep near zero and flat near
    // the ends.
    explicit Fixture(size_t n) : bp(n), v(n), xs(1024) {
        for (size_t i = 0; i < n; ++i) {
            bp[i] = -1.0 + 2.0 * static_cast<double>(i) / static_cast<double>(n - 1);
            v[i] = std::tanh(8.0 * bp[i]);
        }
        std::mt19937_64 rng(42);
        // Queries reach 0.05 past each end of the table, so some of them take the linear
        // extrapolation path.
        std::uniform_real_distribution<double> dist(-1.05, 1.05);
        for (double& x : xs) x = dist(rng);
    }
};

void BM_LookupValueAndSlope(benchmark::State& state) {
    const Fixture f(static_cast<size_t>(state.range(0)));
    const size_t n = f.bp.size();
    size_t q = 0;
    for (auto _ : state) {
        double w[2], dw[2], value, slope;
        size_t k;
        // The prelookup gives the interval index k and the weights w with their derivatives dw,
        // which both interpolation calls then reuse.
        pm_lookup_prelookup(w, dw, &k, f.bp.data(), &f.xs[q], &n);
        pm_lookup_interp_1d(&value, w, dw, &k, f.v.data());
        pm_lookup_interp_1d_derivative(&slope, w, dw, &k, f.v.data());
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(slope);
        // 1024 is a power of two, so the mask cycles q through every stored query.
        q = (q + 1) & 1023u;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LookupPrelookupOnly(benchmark::State& state) {
    const Fixture f(static_cast<size_t>(state.range(0)));
    const size_t n = f.bp.size();
    size_t q = 0;
    for (auto _ : state) {
        double w[2], dw[2];
        size_t k;
        benchmark::DoNotOptimize(pm_lookup_prelookup(w, dw, &k, f.bp.data(), &f.xs[q], &n));
        benchmark::DoNotOptimize(w);
        q = (q + 1) & 1023u;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Runs at 10, 100, 1000 and 10000 breakpoints, plus 2001.
BENCHMARK(BM_LookupValueAndSlope)->RangeMultiplier(10)->Range(10, 10000)->Arg(2001);
BENCHMARK(BM_LookupPrelookupOnly)->RangeMultiplier(10)->Range(10, 10000);
