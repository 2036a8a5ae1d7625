// The two helicopter axes run through the driver (module, target frame, mechanism simulators,
// host stand-in and simulation loop) and as hand-coded equations under the same IDA settings:
// the same tolerances, root functions and restarts where a held sign changes, and a CSV row per
// step. Pitch: u = 30, the link falls onto its lower stop and bounces; yaw: u = 20 sin(pi t / 2),
// whose command and rate change sign. The "ratio" counters are the driver's CPU time over the
// hand-coded run's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "host/sim/ida_integrator.h"
#include "bench/driver_bench.h"

namespace {

using msp::sim::IdaIntegrator;
using msp::sim::IntegratorOptions;
using msp::sim::StepResult;
using msp_bench::compare;
using msp_bench::null_file;

void write_row(std::FILE* out, double t, double y) {
    char line[64];
    char* p = std::to_chars(line, line + 32, t, std::chars_format::general, 17).ptr;
    *p++ = ',';
    p = std::to_chars(p, p + 30, y, std::chars_format::general, 17).ptr;
    *p++ = '\n';
    std::fwrite(line, 1, static_cast<size_t>(p - line), out);
}

int sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Pitch axis: J w' = TL - TU - 2.3 w - 1.7 F - 33.354 sin q, F = 0.0028 u^2 sgn(-u), written
// in the module's grouping (the force's two lever arms, sin q as 2 sin(q/2) cos(q/2)).
struct Pitch : msp::sim::DaeSystem {
    static constexpr double kU = 30.0, kJ = 5.779999999999999;
    static constexpr double kQl = 0.3490658503988659, kQu = 2.792526803190927;
    static constexpr double kWidth = 0.00174532925199433;
    double x[2] = {M_PI / 2, 0.0};
    int held = 0;  // sign of -u

    int state_count() const override { return 2; }
    bool rhs(double, const double* s, double* f) override {
        const double q = s[0], w = s[1];
        const double pl = kQl - q, pu = q - kQu;
        double tl = 0.0, tu = 0.0;
        if (pl > 0.0) {
            const double a = std::min(pl / kWidth, 1.0);
            tl = std::max(0.0, (a * a * (3.0 - a * 2.0)) *
                                   (-(286.4788975654116 * w) + 1145915.590261647 * pl));
        }
        if (pu > 0.0) {
            const double a = std::min(pu / kWidth, 1.0);
            tu = std::max(0.0, (3.0 - a * 2.0) *
                                   (a * ((572.9577951308232 * w + 572957.7951308233 * pu) * a)));
        }
        const double force = kU * kU * 0.0028 * held;
        const double h = 0.5 * q;
        f[0] = w;
        f[1] = (((tl - 2.3 * w) - tu) - (3.4 * force - 1.7 * force)) / kJ -
               (std::sin(h) * (std::cos(h) * 66.708)) / kJ;
        return true;
    }
    // Each stop's torque S(a) (k_w w + k_q p), S(a) = a^2 (3 - 2a) with a = min(p / width, 1),
    // where it is positive.
    bool has_jacobian() const override { return true; }
    bool jacobian(double, const double* s, double* j) override {
        const double q = s[0], w = s[1];
        const double pl = kQl - q, pu = q - kQu;
        double tlq = 0.0, tlw = 0.0, tuq = 0.0, tuw = 0.0;
        if (pl > 0.0) {
            const double x = pl / kWidth, a = std::min(x, 1.0);
            const double sa = a * a * (3.0 - a * 2.0);
            const double inner = -(286.4788975654116 * w) + 1145915.590261647 * pl;
            if (sa * inner > 0.0) {
                const double ds = x < 1.0 ? 6.0 * a * (1.0 - a) / kWidth : 0.0;
                tlq = -(ds * inner + sa * 1145915.590261647);
                tlw = -sa * 286.4788975654116;
            }
        }
        if (pu > 0.0) {
            const double x = pu / kWidth, a = std::min(x, 1.0);
            const double sa = a * a * (3.0 - a * 2.0);
            const double inner = 572.9577951308232 * w + 572957.7951308233 * pu;
            if (sa * inner > 0.0) {
                const double ds = x < 1.0 ? 6.0 * a * (1.0 - a) / kWidth : 0.0;
                tuq = ds * inner + sa * 572957.7951308233;
                tuw = sa * 572.9577951308232;
            }
        }
        j[0] = 0.0;
        j[1] = (tlq - tuq) / kJ - 33.354 * std::cos(q) / kJ;
        j[2] = 1.0;
        j[3] = (tlw - 2.3 - tuw) / kJ;
        return true;
    }
    int root_count() const override { return 1; }
    bool roots(double, const double*, double* g) override {
        g[0] = -kU;
        return true;
    }
    bool sample(double) {
        const int s = sign(-kU);
        const bool changed = s != held;
        held = s;
        return changed;
    }
    double output() const { return x[0]; }
};

// Yaw axis: J w' = 1.2 F0 - 1.2 F1 - 1.7 w with the plate's drag and the propeller's force.
struct Yaw : msp::sim::DaeSystem {
    static constexpr double kJ = 2.895707963267949;
    double x[2] = {0.0, 0.0};
    int held_u = 0, held_w = 0;

    // The command the driver's side gets as "0=sine:20,0.25,0": its angular frequency.
    static constexpr double kOmega = 2.0 * M_PI * 0.25;
    static double u(double t) { return 20.0 * std::sin(kOmega * t); }
    int state_count() const override { return 2; }
    bool rhs(double t, const double* s, double* f) override {
        const double v = s[1] * 1.2;
        const double drag = v * v * -0.645 * 0.16000000000000003 * 1.2 * held_w;
        const double propeller = 0.0028 * u(t) * u(t) * held_u;
        f[0] = s[1];
        f[1] = (1.2 * drag - 1.2 * propeller - 1.7 * s[1]) / kJ;
        return true;
    }
    bool has_jacobian() const override { return true; }
    bool jacobian(double, const double* s, double* j) override {
        const double v = s[1] * 1.2;
        const double ddrag = 2.0 * v * 1.2 * -0.645 * 0.16000000000000003 * 1.2 * held_w;
        j[0] = 0.0;
        j[1] = 0.0;
        j[2] = 1.0;
        j[3] = (1.2 * ddrag - 1.7) / kJ;
        return true;
    }
    int root_count() const override { return 2; }
    bool roots(double t, const double* s, double* g) override {
        g[0] = u(t);
        g[1] = s[1];
        return true;
    }
    // The command's sign, held from one major step to the next. A command on zero (at the
    // start) takes the sign it leaves to, as the module does at the driver's step just past it:
    // holding 0 over the whole first step drops the propeller's force there, and the angle
    // stays 6e-7 rad off the module's for the rest of the run, whatever the tolerances.
    static int command_sign(double t) {
        const double v = u(t);
        return v != 0.0 ? sign(v) : sign(std::cos(kOmega * t));
    }
    bool sample(double t) {
        const int su = command_sign(t), sw = sign(x[1]);
        const bool changed = su != held_u || sw != held_w;
        held_u = su;
        held_w = sw;
        return changed;
    }
    double output() const { return x[0]; }
};

// Checked before any timing: the pitch across its range and inside each stop's smoothing, the
// yaw with each held sign.
[[maybe_unused]] const bool kJacobianChecked = [] {
    Pitch pitch;
    double error = 0.0;
    const double width = Pitch::kWidth;
    for (const double centre : {M_PI / 2, Pitch::kQl - width / 2, Pitch::kQu + width / 2}) {
        const double spread = centre == M_PI / 2 ? 1.4 : width;
        error =
            std::max(error, msp_bench::jacobian_error(pitch, {centre, 0.0}, {spread, 0.5}, 10.0));
    }
    msp_bench::require_exact_jacobian("Pitch", error);
    Yaw yaw;
    error = 0.0;
    for (const int w : {-1, 0, 1}) {
        yaw.held_w = w;
        yaw.held_u = w == 0 ? 1 : -w;
        error = std::max(error, msp_bench::jacobian_error(yaw, {0.0, 0.0}, {1.0, 5.0}, 10.0));
    }
    msp_bench::require_exact_jacobian("Yaw", error);
    return true;
}();

template <class Plant>
msp::sim::IntegratorStats run_hand_coded(double stop) {
    Plant plant;
    IdaIntegrator integ(plant, IntegratorOptions{}, plant.x);
    integ.set_root_directions(std::vector<int>(static_cast<size_t>(plant.root_count()), 0));
    plant.sample(0.0);
    integ.restart(0.0);
    std::FILE* out = null_file();
    write_row(out, 0.0, plant.output());
    StepResult r;
    double t = 0.0;
    while (t < stop) {
        integ.step(stop, r);
        t = r.t;
        const bool changed = plant.sample(t);
        write_row(out, t, plant.output());
        // The driver cuts the first step after an event (a located crossing) to the solver's
        // own bound; a mode change found at a plain step restarts from twice the last step.
        if ((r.any_root() || changed) && t < stop)
            integ.restart(t, 2.0 * integ.last_step(), r.any_root());
    }
    return integ.stats();
}

msp::sim::IntegratorStats pitch_driver(double stop) {
    return msp_bench::run_module(PELLISAND_MODULE, "Pellisand_msp", {"0=const:30"}, stop);
}
msp::sim::IntegratorStats yaw_driver(double stop) {
    return msp_bench::run_module(CRAVENNA_MODULE, "Cravenna_msp", {"0=sine:20,0.25,0"}, stop);
}

void BM_PellisandDriverOverHandCoded(benchmark::State& state) {
    compare(state, run_hand_coded<Pitch>, pitch_driver);
}
BENCHMARK(BM_PellisandDriverOverHandCoded)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_CravennaDriverOverHandCoded(benchmark::State& state) {
    compare(state, run_hand_coded<Yaw>, yaw_driver);
}
BENCHMARK(BM_CravennaDriverOverHandCoded)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
