// Robertson's DAE to t = 1e11 through its test module under the driver (module, host
// stand-in, simulation loop: the whole network engine integrates the three variables,
// projecting the algebraic one after each step) beside the same equations hand-coded in the
// form the driver integrates (y3' = -(y1' + y2'), the differentiated conservation law) in the
// same IDA wrapper with the same tolerances. Counters: the steps of
// each run, the largest relative error against the published solution, and "ratio", the
// driver's CPU time over the hand-coded run's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "bench/driver_bench.h"
#include "host/sim/ida_integrator.h"
#include "host/sim/sim_loop.h"
#include "tests/fixtures/robertson/robertson_network.h"

namespace {

using msp::sim::IdaIntegrator;
using msp::sim::IntegratorOptions;
using msp::sim::StepResult;

IntegratorOptions options() {
    IntegratorOptions o;
    o.rtol = 1e-6;
    o.atol = 1e-20;
    return o;
}

using msp_bench::null_file;
using msp_bench::thread_seconds;

double worst_error(const double* y) {
    double e = 0.0;
    for (int i = 0; i < 3; ++i)
        e = std::max(e, std::fabs(y[i] - robertson::kReference[i]) / robertson::kReference[i]);
    return e;
}

// The kinetics with the algebraic variable's rate from the differentiated constraint. The terms
// are grouped as the network adds them (its linear part plus the rest, -1e4 y2 y3 - 3e7 y2^2):
// another grouping rounds differently in the last bit, and at this tight absolute tolerance that
// alone changes the step sequence (with difference quotients on both sides, 1516 steps instead
// of the driver's 1394, which this grouping repeats step for step). The exact Jacobian moves it
// as well: 1386 steps, with fewer residuals than the driver's.
struct Robertson : msp::sim::DaeSystem {
    double y[3] = {1.0, 0.0, 0.0};
    int state_count() const override { return 3; }
    bool rhs(double, const double* s, double* f) override {
        f[0] = -0.04 * s[0] + 1e4 * s[1] * s[2];
        f[1] = 0.04 * s[0] + (-1e4 * s[1] * s[2] - 3e7 * s[1] * s[1]);
        f[2] = -(f[0] + f[1]);
        return true;
    }
    bool has_jacobian() const override { return true; }
    bool jacobian(double, const double* s, double* j) override {
        const double r0[3] = {-0.04, 1e4 * s[2], 1e4 * s[1]};
        const double r1[3] = {0.04, -1e4 * s[2] - 6e7 * s[1], -1e4 * s[1]};
        for (int k = 0; k < 3; ++k) {
            j[0 + 3 * k] = r0[k];
            j[1 + 3 * k] = r1[k];
            j[2 + 3 * k] = -(r0[k] + r1[k]);
        }
        return true;
    }
};

// Checked before any timing.
[[maybe_unused]] const bool kJacobianChecked = [] {
    Robertson plant;
    msp_bench::require_exact_jacobian(
        "Robertson", msp_bench::jacobian_error(plant, {0.5, 2e-5, 0.5}, {0.5, 2e-5, 0.5}, 1.0));
    return true;
}();

struct Run {
    msp::sim::IntegratorStats stats;
    double error;
};

// A CSV row per step, as the driver writes one.
void write_row(std::FILE* out, double t, const double* y) {
    char line[128];
    char* p = std::to_chars(line, line + 32, t, std::chars_format::general, 17).ptr;
    for (int i = 0; i < 3; ++i) {
        *p++ = ',';
        p = std::to_chars(p, p + 30, y[i], std::chars_format::general, 17).ptr;
    }
    *p++ = '\n';
    std::fwrite(line, 1, static_cast<size_t>(p - line), out);
}

Run run_hand_coded() {
    Robertson r;
    IdaIntegrator integ(r, options(), r.y);
    integ.restart(0.0);
    std::FILE* out = null_file();
    write_row(out, 0.0, r.y);
    StepResult s;
    do {
        integ.step(robertson::kEndTime, s);
        write_row(out, s.t, r.y);
    } while (!s.at_stop);
    return {integ.stats(), worst_error(r.y)};
}

// The last CSV row's values, read back from the loop's output.
struct LastRow {
    std::FILE* file = std::tmpfile();
    ~LastRow() { std::fclose(file); }
    double values[3] = {0, 0, 0};
    void read() {
        std::rewind(file);
        char line[512];
        while (std::fgets(line, sizeof line, file) != nullptr)
            if (line[0] >= '0' && line[0] <= '9')
                std::sscanf(line, "%*[^,],%lf,%lf,%lf", &values[0], &values[1], &values[2]);
    }
};

Run run_driver(bool check) {
    msp::sim::RunOptions opt;
    opt.stop = robertson::kEndTime;
    opt.integrator = options();
    LastRow last;
    const msp::sim::IntegratorStats stats = msp_bench::run_module(
        ROBERTSON_MODULE, "Robertson_msp", {}, opt, check ? last.file : null_file());
    if (check) last.read();
    return {stats, check ? worst_error(last.values) : 0.0};
}

// Both runs alternately, each timed in thread CPU time (the driver's integration alone); the
// ratio of the least times.
void BM_RobertsonDriverOverHandCoded(benchmark::State& state) {
    double driver = 1e300, hand = 1e300;
    Run h{}, d{};
    for (auto _ : state) {
        double t0 = thread_seconds();
        h = run_hand_coded();
        double t1 = thread_seconds();
        hand = std::min(hand, t1 - t0);
        run_driver(false);
        driver = std::min(driver, msp_bench::integration_seconds());
    }
    d = run_driver(true);
    msp_bench::count(state, "hand", h.stats);
    msp_bench::count(state, "driver", d.stats);
    state.counters["hand_error"] = h.error;
    state.counters["driver_error"] = d.error;
    state.counters["ratio"] = driver / hand;
}
BENCHMARK(BM_RobertsonDriverOverHandCoded)->Unit(benchmark::kMillisecond);

}  // namespace
