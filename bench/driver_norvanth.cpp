// The air-levitation plant under u = 5, run through the driver (module, host stand-in and
// simulation loop) and as hand-coded equations with their exact Jacobian: the same model integrated by the
// same IDA wrapper with the same tolerances, stops at every 1 ms sample hit, restarts only at the
// mode changes, and a CSV row per step. The "ratio" counter is the driver's cost relative to the
// hand-coded run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "bench/driver_bench.h"
#include "host/sim/ida_integrator.h"

namespace {

using msp::sim::IdaIntegrator;
using msp::sim::IntegratorOptions;
using msp::sim::StepResult;

constexpr double kInput = 5.0;
constexpr double kPeriod = 0.001;

using msp_bench::null_file;

// The plant's equations with their three modes: free, held at the lower limit, held at the
// upper limit. The zero-crossing signals are the module's: the acceleration while held, and
// the distance to each limit.
struct Plant : msp::sim::DaeSystem {
    static constexpr double kXmin = 0.0, kXmax = 0.8, kM = 0.04, kJw = 0.00047, kCw = 0.0032,
                            kG = 9.81, kK = 0.0515, kRd = 2.0449, kQ = 1.032;
    double x[4] = {0.0, 0.0, 0.0, 0.0};
    int mode = 1;  // starts at rest on the lower limit

    static double lift(const double* s) {
        return ((s[0] * s[0] * 0.5 - 0.875 * s[0]) + 0.83) * s[2] / 30.5047;
    }
    static double accel(const double* s) { return lift(s) / kM - 0.001 * s[1] / kM - kG; }

    int state_count() const override { return 4; }
    bool rhs(double, const double* s, double* f) override {
        const double e = kInput - s[2] * kK;
        f[0] = mode == 0 ? s[1] : 0.0;
        f[1] = mode == 0 ? accel(s) : 0.0;
        f[2] = s[3];
        f[3] = (kK * e / kRd - s[3] * kCw - lift(s) / kQ / 5.0) / kJw;
        return true;
    }
    bool has_jacobian() const override { return true; }
    bool jacobian(double, const double* s, double* j) override {
        std::fill(j, j + 16, 0.0);
        const double l0 = (s[0] - 0.875) * s[2] / 30.5047;  // d lift / d x0
        const double l2 = ((s[0] * s[0] * 0.5 - 0.875 * s[0]) + 0.83) / 30.5047;
        if (mode == 0) {
            j[0 + 1 * 4] = 1.0;
            j[1 + 0 * 4] = l0 / kM;
            j[1 + 1 * 4] = -0.001 / kM;
            j[1 + 2 * 4] = l2 / kM;
        }
        j[2 + 3 * 4] = 1.0;
        j[3 + 0 * 4] = -l0 / kQ / 5.0 / kJw;
        j[3 + 2 * 4] = (-kK * kK / kRd - l2 / kQ / 5.0) / kJw;
        j[3 + 3 * 4] = -kCw / kJw;
        return true;
    }
    int root_count() const override { return 3; }
    bool roots(double, const double* s, double* g) override {
        g[0] = mode == 0 ? 0.0 : accel(s);
        g[1] = s[0] - kXmin;
        g[2] = s[0] - kXmax;
        return true;
    }
    // The mode after a step, as the module's major step sets it: a located crossing of a limit
    // holds x there, and a held x is let go whenever its acceleration points away from the
    // limit, also at the step that reached it (a ball that arrives with too little lift falls
    // back at once; no crossing of the acceleration would ever say so). True when the mode or
    // the states changed.
    bool switch_mode(const StepResult& r) {
        bool changed = false;
        if (mode == 0 && (r.roots[1] != 0 || r.roots[2] != 0)) {
            mode = r.roots[1] != 0 ? 1 : 2;
            x[0] = mode == 1 ? kXmin : kXmax;
            x[1] = 0.0;
            changed = true;
        }
        // A crossing located where the acceleration reads exactly 0 lets go as well: the driver
        // takes that event just past it.
        const double a = accel(x);
        const bool crossed = r.roots[0] != 0 && (mode == 1) == (r.roots[0] > 0);
        if (mode != 0 && (crossed || (mode == 1 ? a > 0.0 : a < 0.0))) {
            mode = 0;
            changed = true;
        }
        return changed;
    }
};

// Checked in each mode before any timing.
[[maybe_unused]] const bool kJacobianChecked = [] {
    Plant plant;
    double error = 0.0;
    for (const int mode : {0, 1, 2}) {
        plant.mode = mode;
        error = std::max(error, msp_bench::jacobian_error(plant, {0.4, 0.0, 50.0, 0.0},
                                                          {0.4, 2.0, 100.0, 100.0}, 1.0));
    }
    msp_bench::require_exact_jacobian("Norvanth", error);
    return true;
}();

// The plant's noise: polar-method Gaussian draws from a Lehmer generator.
struct Noise {
    std::uint64_t s = 1144108930u;
    double uniform() {
        s = 16807u * s % 2147483647u;
        return static_cast<double>(s) * 4.656612875245797e-10;
    }
    double next() {
        double u, q;
        do {
            u = 2.0 * uniform() - 1.0;
            const double v = 2.0 * uniform() - 1.0;
            q = v * v + u * u;
        } while (q > 1.0);
        return std::sqrt(std::log(q) * -2.0 / q) * u;
    }
};

void write_row(std::FILE* out, double t, double y1, double y2) {
    char line[96];
    char* p = std::to_chars(line, line + 32, t, std::chars_format::general, 17).ptr;
    *p++ = ',';
    p = std::to_chars(p, p + 30, y1, std::chars_format::general, 17).ptr;
    *p++ = ',';
    p = std::to_chars(p, p + 30, y2, std::chars_format::general, 17).ptr;
    *p++ = '\n';
    std::fwrite(line, 1, static_cast<size_t>(p - line), out);
}

msp::sim::IntegratorStats run_hand_coded(double stop) {
    Plant plant;
    Noise noise;
    IdaIntegrator integ(plant, IntegratorOptions{}, plant.x);
    integ.set_root_directions({0, -1, 1});
    integ.restart(0.0);
    double held = noise.next();
    std::FILE* out = null_file();
    write_row(out, 0.0, Plant::kXmax - plant.x[0] + 0.007 * held,
              (kInput - plant.x[2] * Plant::kK) / Plant::kRd + 0.006 * held);
    StepResult r;
    long k = 1;
    double t = 0.0;
    while (t < stop) {
        const double hit = static_cast<double>(k) * kPeriod;
        integ.step(std::min(hit, stop), r);
        t = r.t;
        // A step that ends on the hit takes it, as the driver does, also when the solver did not
        // flag it as its stop: a restart there must not be asked to step to where it stands.
        if (t >= hit) {
            held = noise.next();
            ++k;
        }
        write_row(out, t, Plant::kXmax - plant.x[0] + 0.007 * held,
                  (kInput - plant.x[2] * Plant::kK) / Plant::kRd + 0.006 * held);
        if (plant.switch_mode(r) && t < stop)
            integ.restart(t, 2.0 * integ.last_step(), r.any_root());
    }
    return integ.stats();
}

msp::sim::IntegratorStats run_driver(double stop) {
    return msp_bench::run_module(NORVANTH_MODULE, "Norvanth_msp", {"0=const:5"}, stop);
}

void BM_NorvanthHandCoded(benchmark::State& state) { msp_bench::time_run(state, run_hand_coded); }
BENCHMARK(BM_NorvanthHandCoded)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_NorvanthDriver(benchmark::State& state) { msp_bench::time_run(state, run_driver); }
BENCHMARK(BM_NorvanthDriver)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_NorvanthDriverOverHandCoded(benchmark::State& state) {
    msp_bench::compare(state, run_hand_coded, run_driver);
}
BENCHMARK(BM_NorvanthDriverOverHandCoded)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
