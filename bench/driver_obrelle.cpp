// The rotary pendulum run through the driver (module, target frame, the mechanism's and the
// friction network's simulators, host stand-in and simulation loop) and as hand-coded
// equations under the same IDA settings, with a CSV row per step. u = 0.006 sin(pi t): the arm
// turns back and forth through the friction's sign change. The "ratio" counter is the
// driver's CPU time over the hand-coded run's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "host/sim/ida_integrator.h"
#include "bench/driver_bench.h"
#include "plants/Obrelle/obrelle_network.h"

namespace {

using msp::sim::IdaIntegrator;
using msp::sim::IntegratorOptions;
using msp::sim::StepResult;
using msp_bench::null_file;

// The table's interval holding w, its end intervals extended.
size_t interval(double w) {
    const double* bp = Obrelle_network_breakpoints();
    const size_t n = OBRELLE_TABLE_SIZE;
    const size_t i = static_cast<size_t>(std::upper_bound(bp, bp + n, w) - bp);
    return i == 0 ? 0 : std::min(i - 1, n - 2);
}

// The arm's friction: the table read linearly as a weighted sum of the interval's ends.
double friction(double w) {
    const double* bp = Obrelle_network_breakpoints();
    const double* v = Obrelle_network_values();
    const size_t i = interval(w);
    if (v[i] == v[i + 1]) return v[i];
    const double d = bp[i + 1] - bp[i];
    return v[i] * ((bp[i + 1] - w) / d) + v[i + 1] * ((w - bp[i]) / d);
}

// The table's slope at w (0 where it is flat).
double friction_slope(double w) {
    const double* bp = Obrelle_network_breakpoints();
    const double* v = Obrelle_network_values();
    const size_t i = interval(w);
    if (v[i] == v[i + 1]) return 0.0;
    return (v[i + 1] - v[i]) / (bp[i + 1] - bp[i]);
}

// M(q2) [w1', w2'] = rhs with the arm's torque u + f(w1) and the pendulum's damping, solved
// through the arm's articulated inertia m11 - m12^2 / m22 (the pendulum's row eliminated).
struct Pendulum : msp::sim::DaeSystem {
    double x[4] = {0, 0, 0, 0};
    static double u(double t) { return 0.006 * std::sin(2.0 * M_PI * 0.5 * t); }
    int state_count() const override { return 4; }
    static double friction_of(double w) { return friction(w); }
    static msp_bench::Dual<4> friction_of(const msp_bench::Dual<4>& w) {
        return msp_bench::chain(w, friction(w.v), friction_slope(w.v));
    }
    template <class T>
    static void equations(double t, const T* y, T* f) {
        using std::cos;
        using std::sin;
        const T w1 = y[1], q2 = y[2], w2 = y[3];
        const T s = sin(q2), c = cos(q2);
        const double m22 = 3.025e-4;
        const T m11 = 0.00144 + 3.025e-4 * s * s, m12 = 0.00044 * c;
        const T arm = m11 - m12 * m12 / m22;
        const T c1 = 2.0 * m22 * s * c * w1 * w2 - 0.00044 * s * w2 * w2;
        const T c2 = -m22 * s * c * w1 * w1;
        const T r1 = friction_of(w1) + u(t) - c1;
        const T r2 = -c2 - 0.053955 * s - 2e-4 * w2;
        const T dw1 = (r1 - m12 / m22 * r2) / arm;
        f[0] = w1;
        f[1] = dw1;
        f[2] = w2;
        f[3] = (r2 - m12 * dw1) / m22;
    }
    bool rhs(double t, const double* y, double* f) override {
        equations(t, y, f);
        return true;
    }
    // Exact, by forward derivatives of the same equations.
    bool has_jacobian() const override { return true; }
    bool jacobian(double t, const double* y, double* dfdx) override {
        msp_bench::dual_jacobian<4>(y, dfdx, [t](const auto* x, auto* f) { equations(t, x, f); });
        return true;
    }
};

// Checked before any timing.
[[maybe_unused]] const bool kJacobianChecked = [] {
    Pendulum plant;
    msp_bench::require_exact_jacobian(
        "Obrelle",
        msp_bench::jacobian_error(plant, {0.0, 0.0, 0.0, 0.0}, {3.0, 5.0, 3.2, 10.0}, 4.0));
    return true;
}();

msp::sim::IntegratorStats run_hand_coded(double stop) {
    Pendulum plant;
    IdaIntegrator integ(plant, IntegratorOptions{}, plant.x);
    integ.restart(0.0);
    std::FILE* out = null_file();
    StepResult r;
    double t = 0.0;
    char line[96];
    while (t < stop) {
        integ.step(stop, r);
        t = r.t;
        char* p = std::to_chars(line, line + 30, t, std::chars_format::general, 17).ptr;
        for (double y : {plant.x[0], plant.x[2]}) {
            *p++ = ',';
            p = std::to_chars(p, p + 30, y, std::chars_format::general, 17).ptr;
        }
        *p++ = '\n';
        std::fwrite(line, 1, static_cast<size_t>(p - line), out);
    }
    return integ.stats();
}

msp::sim::IntegratorStats run_driver(double stop) {
    return msp_bench::run_module(OBRELLE_MODULE, "Obrelle_msp", {"0=sine:0.006,0.5,0"}, stop);
}

void BM_ObrelleDriverOverHandCoded(benchmark::State& state) {
    msp_bench::compare(state, run_hand_coded, run_driver);
}
BENCHMARK(BM_ObrelleDriverOverHandCoded)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
