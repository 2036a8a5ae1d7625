// The motor and disk with the switch driven by a sine (u0 steps 0 -> 6 V at 0.5 s, u1 =
// sin(pi t / 2): the switch closes, opens, closes and opens again), run through the driver
// (module, host stand-in and simulation loop) and as hand-coded equations with their exact Jacobian
// integrated by the same IDA wrapper with the same tolerances, the same stop at the command step, the same root
// function u1 - 0.5 with a restart at each crossing of the switch threshold, and a CSV row per
// step. The "ratio" counter is the driver's CPU time over the hand-coded run's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "bench/driver_bench.h"
#include "host/sim/ida_integrator.h"
#include "host/sim/sim_loop.h"

namespace {

using msp::sim::IdaIntegrator;
using msp::sim::IntegratorOptions;
using msp::sim::StepResult;

using msp_bench::null_file;

double command(double t) { return t < 0.5 ? 0.0 : 6.0; }
double switch_signal(double t) { return std::sin(2.0 * M_PI * 0.25 * t); }

// The input filter and the network's five states (motor current, spring deformation, motor
// angle, disk speed, disk angle), the switch voltage solved from the switch row in its mode.
struct Plant : msp::sim::DaeSystem {
    bool closed = false;
    double x[7] = {0, 0, 0, 0, 0, 0, 0};

    static constexpr double G = 9.999999829000003e-10, C0 = 0.9999999829000003,
                            C5 = 1.9098592844441506e-11;
    int state_count() const override { return 7; }
    int root_count() const override { return 1; }
    bool roots(double t, const double*, double* g) override {
        g[0] = switch_signal(t) - 0.5;
        return true;
    }
    double switch_voltage(double u0, double i, double wm) const {
        const double a = G * u0 + C0 * i - C5 * wm;
        return closed ? 0.01 * a / (1.0 + 0.01 * G) : a / (G + 1e-6);
    }
    double current(const double* s) const {
        const double u0 = s[0], i = s[2], wm = 40.0 * s[5];
        const double v = switch_voltage(u0, i, wm);
        return -((-G * u0) + ((-C0 * i + C5 * wm) + G * v));
    }
    bool rhs(double t, const double* s, double* dx) override {
        const double u0 = s[0], i = s[2], phi = s[3], w = s[5];
        const double wm = 40.0 * w;
        const double v = switch_voltage(u0, i, wm);
        dx[0] = s[1];
        dx[1] = (1000.0 * (command(t) - s[0]) - 2.0 * s[1]) * 1000.0;
        dx[2] = -(C0 * i + 0.001116876774528743 * wm + 0.0584795311637427 * (v - u0)) /
                3.508771929824561e-07;
        dx[3] = w;
        dx[4] = wm;
        dx[5] = (0.019098592844441504 * i - 0.005000000000000001 * phi -
                 1.5000000364756255e-05 * wm - 1.9098592844441506e-11 * (v - u0)) /
                (0.025 * 0.030000000000000006 + 8.000000000000001e-10 * 40.0);
        dx[6] = w;
        return true;
    }
    bool has_jacobian() const override { return true; }
    bool jacobian(double, const double*, double* j) override {
        std::fill(j, j + 49, 0.0);
        auto at = [j](int i, int k) -> double& { return j[i + k * 7]; };
        // The switch voltage's slope over a = G u0 + C0 i - C5 wm.
        const double k = closed ? 0.01 / (1.0 + 0.01 * G) : 1.0 / (G + 1e-6);
        const double vu = k * G, vi = k * C0, vw = -k * C5 * 40.0;  // per u0, i, w
        constexpr double L = 3.508771929824561e-07, C = 0.0584795311637427;
        constexpr double D = 0.025 * 0.030000000000000006 + 8.000000000000001e-10 * 40.0;
        constexpr double E = 1.9098592844441506e-11;
        at(0, 1) = 1.0;
        at(1, 0) = -1000.0 * 1000.0;
        at(1, 1) = -2.0 * 1000.0;
        at(2, 0) = -(C * (vu - 1.0)) / L;
        at(2, 2) = -(C0 + C * vi) / L;
        at(2, 5) = -(0.001116876774528743 * 40.0 + C * vw) / L;
        at(3, 5) = 1.0;
        at(4, 5) = 40.0;
        at(5, 0) = -E * (vu - 1.0) / D;
        at(5, 2) = (0.019098592844441504 - E * vi) / D;
        at(5, 3) = -0.005000000000000001 / D;
        at(5, 5) = (-1.5000000364756255e-05 * 40.0 - E * vw) / D;
        at(6, 5) = 1.0;
        return true;
    }
};

// Checked with the switch open and closed before any timing.
[[maybe_unused]] const bool kJacobianChecked = [] {
    Plant plant;
    double error = 0.0;
    for (const bool closed : {false, true}) {
        plant.closed = closed;
        error = std::max(error, msp_bench::jacobian_error(plant, {3, 0, 0, 0, 0, 0, 0},
                                                          {3, 1000, 10, 10, 100, 10, 10}, 6.0));
    }
    msp_bench::require_exact_jacobian("Fendrow", error);
    return true;
}();

void write_row(std::FILE* out, double t, double a, double b) {
    char line[96];
    char* p = std::to_chars(line, line + 32, t, std::chars_format::general, 17).ptr;
    *p++ = ',';
    p = std::to_chars(p, p + 30, a, std::chars_format::general, 17).ptr;
    *p++ = ',';
    p = std::to_chars(p, p + 30, b, std::chars_format::general, 17).ptr;
    *p++ = '\n';
    std::fwrite(line, 1, static_cast<size_t>(p - line), out);
}

msp::sim::IntegratorStats run_hand_coded(double stop) {
    Plant plant;
    IdaIntegrator integ(plant, IntegratorOptions{1e-8, 1e-8, 0.0}, plant.x);
    integ.set_root_directions({0});
    integ.restart(0.0);
    std::FILE* out = null_file();
    write_row(out, 0.0, plant.x[6], plant.current(plant.x));
    StepResult r;
    double t = 0.0;
    while (t < stop) {
        const double tb = t < 0.5 ? 0.5 : stop;
        integ.step(tb, r);
        t = r.t;
        write_row(out, t, plant.x[6], plant.current(plant.x));
        if (r.at_stop && t == 0.5) {
            integ.restart(t);
        } else if (r.any_root()) {
            // The side the signal crosses to (it may read exactly 0.5 where located).
            plant.closed = r.roots[0] > 0;
            integ.restart(t, 2.0 * integ.last_step(), true);
        }
    }
    return integ.stats();
}

msp::sim::IntegratorStats run_driver(double stop) {
    msp::sim::RunOptions opt;
    opt.stop = stop;
    opt.integrator = IntegratorOptions{1e-8, 1e-8, 0.0};
    return msp_bench::run_module(FENDROW_MODULE, "Fendrow_msp",
                                 {"0=step:0.5,0,6", "1=sine:1,0.25,0"}, opt);
}

void BM_FendrowHandCoded(benchmark::State& state) { msp_bench::time_run(state, run_hand_coded); }
BENCHMARK(BM_FendrowHandCoded)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_FendrowDriver(benchmark::State& state) { msp_bench::time_run(state, run_driver); }
BENCHMARK(BM_FendrowDriver)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_FendrowDriverOverHandCoded(benchmark::State& state) {
    msp_bench::compare(state, run_hand_coded, run_driver);
}
BENCHMARK(BM_FendrowDriverOverHandCoded)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace
