// The motor and arm under a constant voltage and a switch that opens and closes
// (u1 = sin(2 pi t)), run through the driver (module, host stand-in and simulation loop) and as
// hand-coded equations integrated by the same IDA wrapper with the same tolerances, the same
// root function with a restart at each crossing and a CSV row per step. The "ratio" counter is
// the driver's CPU time over the hand-coded run's. With its exact Jacobian the hand-coded run
// takes about the steps of one with difference quotients (2524 against 2460 to 3 s; the
// driver's 2463), so that both sides do about equal work.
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

constexpr double kVoltage = 6.0;
double control(double t) { return std::sin(2.0 * M_PI * t); }

// States: arm angle and rate, filtered voltage and its rate, filtered arm rate, inductor
// current, sensor angle, the network's copy of the filtered rate.
struct Plant : msp::sim::DaeSystem {
    bool closed = false;
    double x[8] = {0, 0, kVoltage, 0, 0, 0, 0, 0};

    int state_count() const override { return 8; }
    int root_count() const override { return 1; }
    bool roots(double t, const double*, double* g) override {
        g[0] = control(t) - 0.5;
        return true;
    }
    static constexpr double A = -0.9999999931000001, B = 1.909859303924715e-11,
                            C = 9.999999931000002e-10, D = -9.999999931000002e-10;
    // The switch's voltage from h = A i + B wm + C vs + D v (minus the current) and its law.
    double switch_voltage(const double* s) const {
        const double i = s[5], wm = 25.0 * s[4], v = s[2];
        return closed ? -0.01 * (A * i + B * wm + D * v) / (1.0 + 0.01 * C)
                      : -(A * i + B * wm + D * v) / (1e-6 + C);
    }
    bool rhs(double, const double* s, double* dx) override {
        const double q = s[0], w = s[1], v = s[2], vd = s[3], W = s[4], i = s[5];
        const double Wdot = (w - W) * 1000.0, wm = 25.0 * W;
        const double vs = switch_voltage(s);
        const double torque = -0.01909859303924715 * i + 3.6475625859559787e-13 * wm +
                              1.9098593039247154e-11 * (vs - v) + 1e-9 * 25.0 * Wdot;
        const double g = std::sin(0.5 * q) * (std::cos(0.5 * q) * 4.905000000000001);
        dx[0] = w;
        dx[1] = (-25.0 * torque - 0.02864788975654116 * w) / 0.0072 - (g * 2.0 * 0.12) / 0.0072;
        dx[2] = vd;
        dx[3] = (1000.0 * (kVoltage - v) - 2.0 * vd) * 1000.0;
        dx[4] = Wdot;
        dx[5] =
            -(0.9999999931000002 * i + 0.0027679120346735 * wm + 0.14492753523188406 * (vs - v)) /
            1.7391304347826088e-06;
        dx[6] = wm;
        dx[7] = Wdot;
        return true;
    }
    bool has_jacobian() const override { return true; }
    bool jacobian(double, const double* s, double* j) override {
        std::fill(j, j + 64, 0.0);
        auto at = [j](int i, int k) -> double& { return j[i + k * 8]; };
        // The switch voltage's slopes in i, W and v.
        const double k = closed ? -0.01 / (1.0 + 0.01 * C) : -1.0 / (1e-6 + C);
        const double si = k * A, sW = k * B * 25.0, sv = k * D;
        constexpr double E = 1.9098593039247154e-11;
        const double ti = -0.01909859303924715 + E * si;
        const double tW = 3.6475625859559787e-13 * 25.0 + E * sW - 1e-9 * 25.0 * 1000.0;
        const double tv = E * (sv - 1.0);
        const double tw = 1e-9 * 25.0 * 1000.0;
        const double gq = 0.5 * std::cos(s[0]) * 4.905000000000001;
        at(0, 1) = 1.0;
        at(1, 0) = -(gq * 2.0 * 0.12) / 0.0072;
        at(1, 1) = (-25.0 * tw - 0.02864788975654116) / 0.0072;
        at(1, 2) = -25.0 * tv / 0.0072;
        at(1, 4) = -25.0 * tW / 0.0072;
        at(1, 5) = -25.0 * ti / 0.0072;
        at(2, 3) = 1.0;
        at(3, 2) = -1000.0 * 1000.0;
        at(3, 3) = -2.0 * 1000.0;
        at(4, 1) = 1000.0;
        at(4, 4) = -1000.0;
        constexpr double L = 1.7391304347826088e-06, F = 0.14492753523188406;
        at(5, 2) = -(F * (sv - 1.0)) / L;
        at(5, 4) = -(0.0027679120346735 * 25.0 + F * sW) / L;
        at(5, 5) = -(0.9999999931000002 + F * si) / L;
        at(6, 4) = 25.0;
        at(7, 1) = 1000.0;
        at(7, 4) = -1000.0;
        return true;
    }
    double current() const {
        return -(A * x[5] + B * 25.0 * x[4] + C * switch_voltage(x) + D * x[2]);
    }
};

// Checked with the switch open and closed before any timing.
[[maybe_unused]] const bool kJacobianChecked = [] {
    Plant plant;
    double error = 0.0;
    for (const bool closed : {false, true}) {
        plant.closed = closed;
        error = std::max(error, msp_bench::jacobian_error(plant, {0, 0, kVoltage, 0, 0, 0, 0, 0},
                                                          {3, 10, 5, 1000, 10, 10, 10, 10}, 6.0));
    }
    msp_bench::require_exact_jacobian("Tarnwick", error);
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

IntegratorOptions options() {
    IntegratorOptions o;
    o.rtol = 1e-8;
    return o;
}

msp::sim::IntegratorStats run_hand_coded(double stop) {
    Plant plant;
    IdaIntegrator integ(plant, options(), plant.x);
    integ.set_root_directions({0});
    integ.restart(0.0);
    std::FILE* out = null_file();
    write_row(out, 0.0, plant.x[0], plant.current());
    StepResult r;
    double t = 0.0;
    while (t < stop) {
        integ.step(stop, r);
        t = r.t;
        write_row(out, t, plant.x[0], plant.current());
        // A crossing switches at once; as the driver does at an event, the integrator restarts
        // from twice the last step, cut to the solver's own bound from the new derivatives.
        if (r.any_root()) {
            plant.closed = r.roots[0] > 0;
            integ.restart(t, 2.0 * integ.last_step(), true);
        }
    }
    return integ.stats();
}

msp::sim::IntegratorStats run_driver(double stop) {
    msp::sim::RunOptions opt;
    opt.stop = stop;
    opt.integrator = options();
    return msp_bench::run_module(TARNWICK_MODULE, "Tarnwick_msp", {"0=const:6", "1=sine:1,1,0"},
                                 opt);
}

void BM_TarnwickHandCoded(benchmark::State& state) { msp_bench::time_run(state, run_hand_coded); }
BENCHMARK(BM_TarnwickHandCoded)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_TarnwickDriver(benchmark::State& state) { msp_bench::time_run(state, run_driver); }
BENCHMARK(BM_TarnwickDriver)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_TarnwickDriverOverHandCoded(benchmark::State& state) {
    msp_bench::compare(state, run_hand_coded, run_driver);
}
BENCHMARK(BM_TarnwickDriverOverHandCoded)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
