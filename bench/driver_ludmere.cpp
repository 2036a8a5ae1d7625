// The seesaw under a rocking input (A sin(pi t), the brick sliding between the end stops),
// run through the driver (module, host stand-in and simulation loop) and as hand-coded
// equations integrated by the same IDA wrapper with the same tolerances, no stops but the end
// and a CSV row per step. Two hand-coded forms: the contact written out for the brick's face
// on the board (what the plant's equations say), and the same equations with the contact
// runtime's box query and force law (what the module evaluates). The "ratio" counters are the
// driver's CPU time over each.
//
// The stiff friction makes the solver's work at one amplitude hang on rounding: a change of
// one unit in the last place of one derivative moves a run's residual count anywhere between
// about 10000 and 26000. The comparison therefore sums each form over several amplitudes, and
// also gives the CPU time per residual evaluation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "host/sim/ida_integrator.h"
#include "bench/driver_bench.h"
#include "runtime/contact/sm_contact_law.h"
#include "runtime/contact/sm_proximity.h"

namespace {

using msp::sim::IdaIntegrator;
using msp::sim::IntegratorOptions;
using msp::sim::StepResult;
using msp_bench::null_file;
using msp_bench::thread_seconds;

double g_amplitude = 0.6;
double input(double t) { return g_amplitude * std::sin(2.0 * M_PI * 0.5 * t); }

// The equations are written once for plain numbers and for forward derivatives (the hand-coded
// side's exact Jacobian); std::min and std::max with 0 as the branches they take.
using msp_bench::value;
using Grad = msp_bench::Dual<6>;

template <class T>
T smooth_step(const T& h) {
    return value(h) < 1.0 ? h * h * (3.0 - 2.0 * h) : T(1.0);
}
template <class T>
T at_least_zero(const T& v) {
    return 0.0 < value(v) ? v : T(0.0);
}

// End stops at -0.5 and +0.5: the net force along the board.
template <class T>
T stops(const T& px, const T& vx) {
    const T below = px + 0.5, above = px - 0.5;
    const T a = 0.0 < value(below) ? T(0.0) : below;
    const T b = value(above) < 0.0 ? T(0.0) : above;
    const T low =
        value(a) == 0.0 ? T(0.0) : at_least_zero(smooth_step(-a / 1e-4) * (-700 * vx - 2e5 * a));
    const T high =
        value(b) == 0.0 ? T(0.0) : at_least_zero(smooth_step(b / 1e-4) * (600 * vx + 8e5 * b));
    return low - high;
}

constexpr double kMuK = 0.35, kMuB = 0.07940214386913855, kVs = 0.000847920166570733;
double friction_coefficient(double s) {
    return sm_contact_friction_coefficient(s, kMuK, kMuB, kVs);
}
Grad friction_coefficient(const Grad& s) {
    const double th = std::tanh(2.0 * s.v / kVs);
    const double slope = kMuK * (2.0 / kVs) * (1.0 - th * th) +
                         kMuB * sm_contact_friction_bump_slope(s.v / kVs) / kVs;
    return msp_bench::chain(s, friction_coefficient(s.v), slope);
}

// The brick's contact force written out: penalty along the board's normal, smoothed friction
// along the board.
template <class T>
void contact_closed_form(const T& py, const T& vx, const T& vy, const T& w, T* f) {
    using std::fabs;
    f[0] = f[1] = T(0.0);
    if (!(value(py) < 0.0)) return;
    const T n = at_least_zero(-(1e6 * py + 1000 * vy) * smooth_step(-py / 1e-4));
    const T slide = vx - w * py, s = fabs(slide);
    f[0] = -n * friction_coefficient(s) * slide / (s + 1e-12);
    f[1] = n;
}

// The same force through the box query and the contact law.
void contact_runtime(const double* x, double w, double* f) {
    static const double brick[3] = {0.04, 0.02, 0.02}, board[3] = {1.0, 0.01, 0.01};
    static const double identity[7] = {1, 0, 0, 0, 0, 0, 0};
    const double px = x[2], py = x[3], vx = x[4], vy = x[5];
    const double pose[7] = {-1, 0, 0, 0, px, py + 0.015, 0};
    double w1[3], w2[3], n1[3], n2[3], wrench[6];
    const double sep = sm_box_pair_proximity(brick, board, pose, identity, w1, w2, n1, n2);
    const double vboard[6] = {0, 0, w, 0, 0, 0};
    const double vbrick[6] = {0, 0, w, vx - w * (py + 0.015), vy + w * px, 0};
    sm_contact_wrenches(sep, w2, w1, n2, n1, identity, identity, identity, pose, vboard, vbrick, 1,
                        1e6, 1000, 1e-4, 0.35, 0.07940214386913855, 0.000847920166570733, nullptr,
                        wrench);
    f[0] = wrench[3];
    f[1] = wrench[4];
}

// The input filter and the brick in the turning board's frame.
struct Plant : msp::sim::DaeSystem {
    bool use_runtime = false;
    double x[6] = {0, 0, 0, 0, 0, 0};

    int state_count() const override { return 6; }
    template <class T>
    static void equations(double t, const T* s, const T* f, T* dx) {
        using std::cos;
        using std::sin;
        const T th = s[0], w = s[1], px = s[2], py = s[3], vx = s[4], vy = s[5];
        const T acc = (1000.0 * (input(t) - th) - 2.0 * w) * 1000.0;
        const T lift = py + 0.015;
        dx[0] = w;
        dx[1] = acc;
        dx[2] = vx;
        dx[3] = vy;
        dx[4] =
            (f[0] + stops(px, vx)) / 5.0 + w * w * px + 2 * w * vy - 9.81 * sin(th) + acc * lift;
        dx[5] = f[1] / 5.0 + w * w * lift - 2 * w * vx - 9.81 * cos(th) - acc * px;
    }
    bool rhs(double t, const double* s, double* dx) override {
        double f[2];
        if (use_runtime)
            contact_runtime(s, s[1], f);
        else
            contact_closed_form(s[3], s[4], s[5], s[1], f);
        equations(t, s, f, dx);
        return true;
    }
    // Exact for the closed-form contact, by forward derivatives of the same equations; the
    // contact runtime's force takes difference quotients.
    bool has_jacobian() const override { return !use_runtime; }
    bool jacobian(double t, const double* s, double* dfdx) override {
        msp_bench::dual_jacobian<6>(s, dfdx, [t](const Grad* x, Grad* dx) {
            Grad f[2];
            contact_closed_form(x[3], x[4], x[5], x[1], f);
            equations(t, x, f, dx);
        });
        return true;
    }
};

void write_row(std::FILE* out, double t, double y) {
    char line[64];
    char* p = std::to_chars(line, line + 32, t, std::chars_format::general, 17).ptr;
    *p++ = ',';
    p = std::to_chars(p, p + 30, y, std::chars_format::general, 17).ptr;
    *p++ = '\n';
    std::fwrite(line, 1, static_cast<size_t>(p - line), out);
}

// The closed-form contact's Jacobian, checked before any timing: the brick in flight, in
// contact within the penalty's smoothing, and against each end stop.
[[maybe_unused]] const bool kJacobianChecked = [] {
    Plant plant;
    double error = 0.0;
    const struct {
        double px, px_spread, py, py_spread;
    } regions[] = {{0.0, 0.4, 0.01, 0.005},
                   {0.0, 0.4, -5e-5, 1e-4},
                   {-0.5, 2e-4, -5e-5, 1e-4},
                   {0.5, 2e-4, -5e-5, 1e-4}};
    for (const auto& r : regions)
        error = std::max(error, msp_bench::jacobian_error(
                                    plant, {0.0, 0.0, r.px, r.py, 0.0, 0.0},
                                    {1e-3, 1.0, r.px_spread, r.py_spread, 0.005, 0.005}, 0.0));
    msp_bench::require_exact_jacobian("Ludmere", error);
    return true;
}();

msp::sim::IntegratorStats run_hand_coded(double stop, bool use_runtime) {
    Plant plant;
    plant.use_runtime = use_runtime;
    plant.x[0] = input(0.0);
    IdaIntegrator integ(plant, IntegratorOptions{}, plant.x);
    integ.restart(0.0);
    std::FILE* out = null_file();
    write_row(out, 0.0, plant.x[2]);
    StepResult r;
    double t = 0.0;
    while (t < stop) {
        integ.step(stop, r);
        t = r.t;
        write_row(out, t, plant.x[2]);
    }
    return integ.stats();
}

msp::sim::IntegratorStats run_driver(double stop) {
    char input_text[64];
    std::snprintf(input_text, sizeof input_text, "0=sine:%.17g,0.5,0", g_amplitude);
    return msp_bench::run_module(LUDMERE_MODULE, "Ludmere_msp", {input_text}, stop);
}

void count(benchmark::State& state, const msp::sim::IntegratorStats& s) {
    state.counters["steps"] = static_cast<double>(s.steps);
    state.counters["residuals"] = static_cast<double>(s.residual_evals);
    state.counters["jacobians"] = static_cast<double>(s.jacobian_evals);
    state.counters["error_tests"] = static_cast<double>(s.error_test_failures);
}

void BM_LudmereHandCoded(benchmark::State& state) {
    msp::sim::IntegratorStats s;
    for (auto _ : state) s = run_hand_coded(static_cast<double>(state.range(0)), false);
    count(state, s);
}
BENCHMARK(BM_LudmereHandCoded)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_LudmereHandCodedWithContactRuntime(benchmark::State& state) {
    msp::sim::IntegratorStats s;
    for (auto _ : state) s = run_hand_coded(static_cast<double>(state.range(0)), true);
    count(state, s);
}
BENCHMARK(BM_LudmereHandCodedWithContactRuntime)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_LudmereDriver(benchmark::State& state) {
    msp::sim::IntegratorStats s;
    for (auto _ : state) s = run_driver(static_cast<double>(state.range(0)));
    count(state, s);
}
BENCHMARK(BM_LudmereDriver)->Arg(4)->Unit(benchmark::kMillisecond);

// The three forms alternately, each summed over the amplitudes and timed in thread CPU time;
// ratios of the least times, and of the times per residual evaluation.
void BM_LudmereDriverOverHandCoded(benchmark::State& state) {
    const double stop = static_cast<double>(state.range(0));
    const double amplitudes[] = {0.55, 0.57, 0.59, 0.6, 0.61, 0.63, 0.65};
    double driver = 1e300, hand = 1e300, hand_runtime = 1e300;
    msp::sim::IntegratorStats driver_sum, hand_sum, hand_runtime_sum;
    // The driver's runs count their integration alone (see run_module).
    auto timed = [&](auto run, double& best, msp::sim::IntegratorStats& sum) {
        double seconds = 0.0;
        sum = {};
        for (double a : amplitudes) {
            g_amplitude = a;
            msp_bench::integration_seconds() = -1.0;
            const double t0 = thread_seconds();
            const msp::sim::IntegratorStats s = run();
            const double own = msp_bench::integration_seconds();
            seconds += own >= 0.0 ? own : thread_seconds() - t0;
            sum.steps += s.steps;
            sum.residual_evals += s.residual_evals;
            sum.jacobian_evals += s.jacobian_evals;
        }
        best = std::min(best, seconds);
    };
    for (auto _ : state) {
        timed([&] { return run_hand_coded(stop, false); }, hand, hand_sum);
        timed([&] { return run_hand_coded(stop, true); }, hand_runtime, hand_runtime_sum);
        timed([&] { return run_driver(stop); }, driver, driver_sum);
    }
    const double driver_res = static_cast<double>(driver_sum.residual_evals);
    const double hand_res = static_cast<double>(hand_sum.residual_evals);
    const double hand_runtime_res = static_cast<double>(hand_runtime_sum.residual_evals);
    g_amplitude = 0.6;
    state.counters["ratio"] = driver / hand;
    state.counters["ratio_same_contact"] = driver / hand_runtime;
    state.counters["ratio_per_residual"] = (driver / driver_res) / (hand / hand_res);
    state.counters["ratio_per_residual_same_contact"] =
        (driver / driver_res) / (hand_runtime / hand_runtime_res);
    msp_bench::count(state, "driver", driver_sum);
    msp_bench::count(state, "hand", hand_sum);
    msp_bench::count(state, "hand_runtime", hand_runtime_sum);
}
BENCHMARK(BM_LudmereDriverOverHandCoded)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
