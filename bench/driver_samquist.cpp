// The heated box under 10 V for 2 s, run through the driver (module, host stand-in and
// simulation loop) and as its nine equations in mass-matrix form hand-coded, with their exact
// Jacobian, for the same IDA wrapper: the same tolerances, the same three root functions, a stop and a restart at every
// 0.01 s hit where the held heater power changes, and a CSV row per step. The "ratio" counter
// is the driver's CPU time over the hand-coded run's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "bench/driver_bench.h"
#include "host/sim/ida_integrator.h"

namespace {

using msp::sim::IdaIntegrator;
using msp::sim::IntegratorOptions;
using msp::sim::StepResult;

constexpr double kVoltage = 10.0;
constexpr double kPeriod = 0.01;

using msp_bench::null_file;

double factor(const double* x) {
    const double f = (x[1] - 298.15) * 0.005 + 1;
    return f > 0 ? f : 0.0;
}

// M x' = F(x, u): the thermal network's rows, u0 the held heat flow (W), u1 the voltage.
struct Box : msp::sim::DaeSystem {
    double u0 = 0.0, u1 = kVoltage;
    double x[9] = {293.15, 293.15, 0, 293.15, 0, 0, 0, 0, 0};

    // A consistent start, as the module's start solve gives it: the current from the voltage
    // row, the resistor's heat q through rows 3 and 8 (x6 = 1e-5 x8 - q, x7 = x8) to row 2
    // (-x6 - 0.1294 x7 = 0, its constants cancelling at the start temperature).
    void start() {
        x[4] = -u1 / factor(x);
        const double q = x[4] * x[4] * factor(x) * 0.001;
        x[6] = 1e-05 * (q / (0.12940000000000002 + 1e-05)) - q;
        x[7] = x[8] = -x[6] / 0.12940000000000002;
    }

    int state_count() const override { return 9; }
    bool has_mass_matrix() const override { return true; }
    // Constant, as the module declares it: the integrator takes it once per start.
    bool mass_matrix_constant() const override { return true; }
    bool mass_matrix(double, const double*, double* m) override {
        std::fill(m, m + 81, 0.0);
        m[1 + 0 * 9] = -0.13103805;
        m[0 + 1 * 9] = -1.0;
        return true;
    }
    bool rhs(double, const double* s, double* f) override {
        const double r = factor(s);
        f[0] = -s[8];
        f[1] = 0.02 * s[0] - s[2] - s[5] - 5.8629999999999995;
        f[2] = -s[2] - 0.02 * s[3] - s[5] - s[6] - 0.12940000000000002 * s[7] + 5.8629999999999995 +
               0.001 * u0;
        f[3] = -s[6] + 1e-05 * s[8] - s[4] * s[4] * r * 0.001;
        f[4] = 0.00040100000000000004 * s[0] + 0.9999999999999999 * s[2] -
               0.00040100000000000004 * s[3];
        f[5] = s[5] - (s[3] * s[3] * s[3] * s[3] - s[0] * s[0] * s[0] * s[0]) * 1e-15;
        f[6] = s[1] - s[3];
        f[7] = -u1 - s[4] * r;
        f[8] = -s[7] + s[8];
        return true;
    }
    bool has_jacobian() const override { return true; }
    bool jacobian(double, const double* s, double* j) override {
        std::fill(j, j + 81, 0.0);
        auto at = [j](int i, int k) -> double& { return j[i + k * 9]; };
        const double r = factor(s);
        const double dr = (s[1] - 298.15) * 0.005 + 1 > 0 ? 0.005 : 0.0;
        at(0, 8) = -1.0;
        at(1, 0) = 0.02;
        at(1, 2) = at(1, 5) = -1.0;
        at(2, 2) = at(2, 5) = at(2, 6) = -1.0;
        at(2, 3) = -0.02;
        at(2, 7) = -0.12940000000000002;
        at(3, 6) = -1.0;
        at(3, 8) = 1e-05;
        at(3, 4) = -2.0 * s[4] * r * 0.001;
        at(3, 1) = -s[4] * s[4] * dr * 0.001;
        at(4, 0) = 0.00040100000000000004;
        at(4, 2) = 0.9999999999999999;
        at(4, 3) = -0.00040100000000000004;
        at(5, 5) = 1.0;
        at(5, 3) = -4.0 * s[3] * s[3] * s[3] * 1e-15;
        at(5, 0) = 4.0 * s[0] * s[0] * s[0] * 1e-15;
        at(6, 1) = 1.0;
        at(6, 3) = -1.0;
        at(7, 4) = -r;
        at(7, 1) = -s[4] * dr;
        at(8, 7) = -1.0;
        at(8, 8) = 1.0;
        return true;
    }
    int root_count() const override { return 3; }
    bool roots(double, const double* s, double* g) override {
        g[0] = (s[1] - 298.15) * 0.005 + 1;
        g[1] = s[0];
        g[2] = s[3];
        return true;
    }
};

// Checked before any timing (the mass matrix is constant: the Jacobian is df/dx alone).
[[maybe_unused]] const bool kJacobianChecked = [] {
    Box plant;
    plant.start();
    std::vector<double> centre(plant.x, plant.x + 9), spread(9);
    for (int k = 0; k < 9; ++k) spread[k] = std::max(0.5 * std::fabs(centre[k]), 1.0);
    for (const int k : {0, 1, 3}) spread[k] = 20.0;
    msp_bench::require_exact_jacobian("Samquist",
                                      msp_bench::jacobian_error(plant, centre, spread, 10.0));
    return true;
}();

void write_row(std::FILE* out, double t, const double* x) {
    char line[128];
    char* p = std::to_chars(line, line + 32, t, std::chars_format::general, 17).ptr;
    for (double y : {x[3], x[0], -x[4]}) {
        *p++ = ',';
        p = std::to_chars(p, p + 30, y, std::chars_format::general, 17).ptr;
    }
    *p++ = '\n';
    std::fwrite(line, 1, static_cast<size_t>(p - line), out);
}

msp::sim::IntegratorStats run_hand_coded(double stop) {
    Box box;
    box.start();
    IdaIntegrator integ(box, IntegratorOptions{}, box.x);
    integ.set_root_directions({0, 0, 0});
    integ.restart(0.0);
    std::FILE* out = null_file();
    write_row(out, 0.0, box.x);
    double held = -box.x[4] * box.u1;  // the power taken at the hit at 0
    long long k = 1;
    StepResult r;
    double t = 0.0;
    while (t < stop) {
        const double hit = static_cast<double>(k) * kPeriod;
        integ.step(std::min(hit, stop), r);
        t = r.t;
        write_row(out, t, box.x);
        if (t < hit || t >= stop) continue;
        // The hit: the held power enters, the power now is held for the next.
        ++k;
        const double before = box.u0;
        box.u0 = held;
        held = -box.x[4] * box.u1;
        if (box.u0 != before) integ.restart(t, 2.0 * integ.last_step());
    }
    return integ.stats();
}

msp::sim::IntegratorStats run_driver(double stop) {
    return msp_bench::run_module(SAMQUIST_MODULE, "Samquist_msp", {"0=const:10"}, stop);
}

void BM_SamquistHandCoded(benchmark::State& state) { msp_bench::time_run(state, run_hand_coded); }
BENCHMARK(BM_SamquistHandCoded)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_SamquistDriver(benchmark::State& state) { msp_bench::time_run(state, run_driver); }
BENCHMARK(BM_SamquistDriver)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_SamquistDriverOverHandCoded(benchmark::State& state) {
    msp_bench::compare(state, run_hand_coded, run_driver);
}
BENCHMARK(BM_SamquistDriverOverHandCoded)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
