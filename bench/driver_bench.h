#pragma once
// What the driver benchmarks share: a sink for the CSV rows, the thread's CPU time, a module's
// run through the driver, and the alternating timing of a hand-coded run and a driver run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/driver/host_block.h"
#include "host/sim/host_target.h"
#include "host/sim/ida_integrator.h"
#include "host/sim/sim_loop.h"

namespace msp_bench {

inline std::FILE* null_file() {
    static std::FILE* f = std::fopen("/dev/null", "w");
    return f;
}

inline double thread_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// The CPU time of the last driver run's integration alone (run_simulation but the block's
// terminate), set by the driver side: loading and starting the block and terminating it are not
// part of what the ratio compares, as the hand-coded side has nothing like them.
inline double& integration_seconds() {
    static thread_local double seconds = -1.0;
    return seconds;
}

// The loop terminates the block before run_simulation returns: this target times that call, so
// that it can be taken off the integration's time.
class TimedTarget final : public msp::sim::HostTarget {
public:
    using HostTarget::HostTarget;
    bool terminate() override {
        const double t0 = thread_seconds();
        const bool ok = HostTarget::terminate();
        terminate_seconds += thread_seconds() - t0;
        return ok;
    }
    double terminate_seconds = 0.0;
};

// A module run through the driver (module, host stand-in and simulation loop): the module at
// `path` loaded once for the whole benchmark, its block started afresh with the inputs given in
// --input's form, and its integration alone timed. The solver's work, or the run's error thrown.
inline msp::sim::IntegratorStats run_module(const std::string& path, const std::string& model_name,
                                            std::initializer_list<std::string> inputs,
                                            const msp::sim::RunOptions& opt,
                                            std::FILE* out = null_file()) {
    static std::map<std::string, std::shared_ptr<msp::Module>> loaded;
    std::shared_ptr<msp::Module>& module = loaded[path];
    if (!module) module = std::make_shared<msp::Module>(path);
    msp::HostBlock::Options o;
    o.model_name = model_name;
    msp::HostBlock block(module, o);
    msp::sim::start_block(block);
    TimedTarget target(block);
    msp::sim::InputSet in(static_cast<int>(inputs.size()));
    for (const std::string& input : inputs) in.add(input);
    // Called through an opaque pointer so that the integration stays a function of its own in
    // profiles.
    auto* simulate = &msp::sim::run_simulation;
    benchmark::DoNotOptimize(simulate);
    const double t0 = thread_seconds();
    const msp::sim::RunResult r = simulate(target, in, opt, out);
    integration_seconds() = thread_seconds() - t0 - target.terminate_seconds;
    if (!r.ok) throw std::runtime_error(r.error);
    return r.stats;
}
// The same with the default options but the stop time.
inline msp::sim::IntegratorStats run_module(const std::string& path, const std::string& model_name,
                                            std::initializer_list<std::string> inputs,
                                            double stop) {
    msp::sim::RunOptions opt;
    opt.stop = stop;
    return run_module(path, model_name, inputs, opt);
}

// What one run reports: a stats record's steps, residual evaluations (Jacobian columns
// included) and Jacobians.
template <class Stats>
inline void count(benchmark::State& state, const char* side, const Stats& s) {
    state.counters[std::string(side) + "_steps"] = static_cast<double>(s.steps);
    state.counters[std::string(side) + "_residuals"] = static_cast<double>(s.residual_evals);
    state.counters[std::string(side) + "_jacobians"] = static_cast<double>(s.jacobian_evals);
}

// A run's solver work as counters.
template <class Stats>
inline void stats_counters(benchmark::State& state, const Stats& s) {
    state.counters["steps"] = static_cast<double>(s.steps);
    state.counters["residuals"] = static_cast<double>(s.residual_evals);
    state.counters["jacobians"] = static_cast<double>(s.jacobian_evals);
    state.counters["restarts"] = static_cast<double>(s.restarts);
}

// One kind of run alone up to the stop time state.range(0), with its solver work.
template <class Stats>
inline void time_run(benchmark::State& state, Stats (*run)(double)) {
    Stats s{};
    for (auto _ : state) s = run(static_cast<double>(state.range(0)));
    stats_counters(state, s);
}

// Both runs alternately up to the stop time state.range(0), each timed in thread CPU time (the
// driver's integration alone where it reports it); "ratio" is the least driver time over the least hand-coded time (the ones least disturbed by
// other load on the machine), with both sides' counts. The hand-coded side hands the integrator
// its exact Jacobian, as a hand-coded model would.
template <class R>
inline void compare(benchmark::State& state, R (*hand)(double), R (*driver)(double)) {
    const double stop = static_cast<double>(state.range(0));
    double best_driver = 1e300, best_hand = 1e300;
    R hand_result{}, driver_result{};
    // Called through opaque pointers so that each side stays a function of its own in profiles.
    benchmark::DoNotOptimize(hand);
    benchmark::DoNotOptimize(driver);
    for (auto _ : state) {
        double t0 = thread_seconds();
        hand_result = hand(stop);
        double t1 = thread_seconds();
        best_hand = std::min(best_hand, t1 - t0);
        integration_seconds() = -1.0;
        driver_result = driver(stop);
        t0 = thread_seconds();
        const double driver_seconds = integration_seconds();
        best_driver = std::min(best_driver, driver_seconds >= 0.0 ? driver_seconds : t0 - t1);
    }
    state.counters["ratio"] = best_driver / best_hand;
    count(state, "hand", hand_result);
    count(state, "driver", driver_result);
}

// Forward-mode derivatives for a hand-coded side whose exact Jacobian is long to write out: a
// value and its derivatives with respect to the N states.
template <int N>
struct Dual {
    double v = 0.0;
    double d[N] = {};
    Dual() = default;
    Dual(double value) : v(value) {}  // NOLINT: constants mix in freely
    static Dual variable(double value, int k) {
        Dual r(value);
        r.d[k] = 1.0;
        return r;
    }
};
template <int N>
inline Dual<N> operator+(const Dual<N>& a, const Dual<N>& b) {
    Dual<N> r(a.v + b.v);
    for (int k = 0; k < N; ++k) r.d[k] = a.d[k] + b.d[k];
    return r;
}
template <int N>
inline Dual<N> operator-(const Dual<N>& a, const Dual<N>& b) {
    Dual<N> r(a.v - b.v);
    for (int k = 0; k < N; ++k) r.d[k] = a.d[k] - b.d[k];
    return r;
}
template <int N>
inline Dual<N> operator-(const Dual<N>& a) {
    Dual<N> r(-a.v);
    for (int k = 0; k < N; ++k) r.d[k] = -a.d[k];
    return r;
}
template <int N>
inline Dual<N> operator*(const Dual<N>& a, const Dual<N>& b) {
    Dual<N> r(a.v * b.v);
    for (int k = 0; k < N; ++k) r.d[k] = a.d[k] * b.v + a.v * b.d[k];
    return r;
}
template <int N>
inline Dual<N> operator/(const Dual<N>& a, const Dual<N>& b) {
    Dual<N> r(a.v / b.v);
    for (int k = 0; k < N; ++k) r.d[k] = (a.d[k] - r.v * b.d[k]) / b.v;
    return r;
}
template <int N>
inline Dual<N> operator+(const Dual<N>& a, double b) {
    return a + Dual<N>(b);
}
template <int N>
inline Dual<N> operator+(double a, const Dual<N>& b) {
    return Dual<N>(a) + b;
}
template <int N>
inline Dual<N> operator-(const Dual<N>& a, double b) {
    return a - Dual<N>(b);
}
template <int N>
inline Dual<N> operator-(double a, const Dual<N>& b) {
    return Dual<N>(a) - b;
}
template <int N>
inline Dual<N> operator*(const Dual<N>& a, double b) {
    return a * Dual<N>(b);
}
template <int N>
inline Dual<N> operator*(double a, const Dual<N>& b) {
    return Dual<N>(a) * b;
}
template <int N>
inline Dual<N> operator/(const Dual<N>& a, double b) {
    return a / Dual<N>(b);
}
template <int N>
inline Dual<N> operator/(double a, const Dual<N>& b) {
    return Dual<N>(a) / b;
}
// f(a) with its slope f'(a).
template <int N>
inline Dual<N> chain(const Dual<N>& a, double value, double slope) {
    Dual<N> r(value);
    for (int k = 0; k < N; ++k) r.d[k] = slope * a.d[k];
    return r;
}
template <int N>
inline Dual<N> sin(const Dual<N>& a) {
    return chain(a, std::sin(a.v), std::cos(a.v));
}
template <int N>
inline Dual<N> cos(const Dual<N>& a) {
    return chain(a, std::cos(a.v), -std::sin(a.v));
}
template <int N>
inline Dual<N> fabs(const Dual<N>& a) {
    return a.v < 0.0 ? -a : a;
}
inline double value(double a) { return a; }
template <int N>
inline double value(const Dual<N>& a) {
    return a.v;
}

// df/dx (column-major) of f(x) written once for both kinds of number.
template <int N, class F>
inline void dual_jacobian(const double* x, double* dfdx, F f) {
    Dual<N> xd[N], fd[N];
    for (int k = 0; k < N; ++k) xd[k] = Dual<N>::variable(x[k], k);
    f(xd, fd);
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) dfdx[i + j * N] = fd[i].d[j];
}

// The largest error of a system's exact Jacobian df/dx against central differences of its rhs,
// over `points` states drawn uniformly within centre[k] +- spread[k] at times drawn in
// [0, t_max]. Each entry's error is relative to the larger of its size and a millionth of its
// row's largest entry, and is the least over steps of 1e-2 to 1e-6 spread[k]: rounding
// or a kink spoils one step's quotient, a wrong entry all five.
inline double jacobian_error(msp::sim::DaeSystem& sys, const std::vector<double>& centre,
                             const std::vector<double>& spread, double t_max, int points = 300) {
    const size_t n = static_cast<size_t>(sys.state_count());
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> x(n), xs(n), j(n * n), err(n * n), fp(n), fm(n), d(n), row(n);
    double worst = 0.0;
    for (int p = 0; p < points; ++p) {
        const double t = 0.5 * t_max * (1.0 + unit(rng));
        for (size_t k = 0; k < n; ++k) x[k] = centre[k] + spread[k] * unit(rng);
        if (!sys.jacobian(t, x.data(), j.data())) continue;
        // Each row's largest entry, the floor of its entries' scale.
        std::fill(row.begin(), row.end(), 0.0);
        for (size_t c = 0; c < n; ++c)
            for (size_t i = 0; i < n; ++i) row[i] = std::max(row[i], std::fabs(j[i + c * n]));
        std::fill(err.begin(), err.end(), 1e300);
        for (const double rel : {1e-2, 1e-3, 1e-4, 1e-5, 1e-6}) {
            for (size_t k = 0; k < n; ++k) {
                const double up = x[k] + rel * spread[k], down = x[k] - rel * spread[k];
                xs = x;
                xs[k] = up;
                sys.rhs(t, xs.data(), fp.data());
                xs[k] = down;
                sys.rhs(t, xs.data(), fm.data());
                for (size_t i = 0; i < n; ++i) d[i] = (fp[i] - fm[i]) / (up - down);
                for (size_t i = 0; i < n; ++i) {
                    const double a = j[i + k * n];
                    const double scale =
                        std::max({std::fabs(a), std::fabs(d[i]), 1e-6 * row[i], 1e-300});
                    err[i + k * n] = std::min(err[i + k * n], std::fabs(a - d[i]) / scale);
                }
            }
        }
        for (size_t e = 0; e < n * n; ++e) worst = std::max(worst, err[e]);
    }
    return worst;
}

// Stops the benchmark before any timing when a hand-coded side's Jacobian is wrong: a wrong
// one slows that side and flatters the ratio.
inline void require_exact_jacobian(const char* what, double error, double tolerance = 1e-4) {
    std::fprintf(stderr, "%s: hand-coded Jacobian within %.3g of central differences\n", what,
                 error);
    if (error <= tolerance) return;
    std::fprintf(stderr, "%s: the hand-coded Jacobian is wrong\n", what);
    std::abort();
}

}  // namespace msp_bench
