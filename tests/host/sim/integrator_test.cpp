#include <gtest/gtest.h>
#include <ida/ida.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/sim/ida_integrator.h"
#include "host/sim/ida_jacobian.h"

namespace {

using msp::sim::IdaIntegrator;
using msp::sim::StepResult;

// A system given by lambdas, for toy problems with closed-form solutions.
struct Toy : msp::sim::DaeSystem {
    int n = 1;
    std::function<void(double, const double*, double*)> f;
    std::vector<double> mass;  // empty: identity
    std::function<void(double, const double*, double*)> g;
    int nroots = 0;
    int fail_after = -1;  // rhs fails on this call count
    int calls = 0;
    int mass_fail_after = -1, roots_fail_after = -1;  // as fail_after, for those calls
    int mass_calls = 0, root_calls = 0;
    int state_count() const override { return n; }
    bool rhs(double t, const double* x, double* out) override {
        if (fail_after >= 0 && calls++ >= fail_after) return false;
        f(t, x, out);
        return true;
    }
    bool has_mass_matrix() const override { return !mass.empty(); }
    bool mass_matrix(double, const double*, double* m) override {
        if (mass_fail_after >= 0 && mass_calls++ >= mass_fail_after) return false;
        std::copy(mass.begin(), mass.end(), m);
        return true;
    }
    int root_count() const override { return nroots; }
    bool roots(double t, const double* x, double* out) override {
        if (roots_fail_after >= 0 && root_calls++ >= roots_fail_after) return false;
        g(t, x, out);
        return true;
    }
    std::string failure_text() const override { return "toy failed"; }
};

// Steps to tstop, checking that every stop lands exactly.
void run_to(IdaIntegrator& in, double tstop) {
    for (;;) {
        StepResult r = in.step(tstop);
        if (r.at_stop) {
            ASSERT_EQ(r.t, tstop);
            return;
        }
    }
}

TEST(IdaIntegrator, DecayLandsOnStopTimes) {
    Toy sys;
    sys.f = [](double, const double* x, double* f) { f[0] = -x[0]; };
    double x[1] = {1.0};
    IdaIntegrator in(sys, {1e-9, 1e-12, 0.0}, x);
    in.restart(0.0);
    for (int k = 1; k <= 10; ++k) {
        run_to(in, k * 0.1);
        EXPECT_NEAR(x[0], std::exp(-k * 0.1), 1e-7) << k;
    }
}

// x = cos t through the pair x' = v, v' = -x; the root function x - 0.5 falls at pi/3 and
// rises at 5 pi/3. Directions filter which of them stop the integrator, given before the solver
// is made or to a solver made with none (as at a restart after an event).
TEST(IdaIntegrator, RootsHonourDirections) {
    const double pi = std::acos(-1.0);
    const struct {
        int dir;
        std::vector<double> expect;
    } cases[] = {{0, {pi / 3, 5 * pi / 3}}, {-1, {pi / 3}}, {+1, {5 * pi / 3}}};
    for (const auto& c : cases)
        for (const bool made : {false, true}) {
            Toy sys;
            sys.n = 2;
            sys.f = [](double, const double* x, double* f) {
                f[0] = x[1];
                f[1] = -x[0];
            };
            sys.nroots = 1;
            sys.g = [](double, const double* x, double* g) { g[0] = x[0] - 0.5; };
            double x[2] = {1.0, 0.0};
            IdaIntegrator in(sys, {1e-10, 1e-12, 0.0}, x);
            if (made) in.restart(0.0);
            in.set_root_directions({c.dir});
            in.restart(0.0);
            std::vector<double> found;
            for (;;) {
                StepResult r = in.step(2 * pi);
                if (r.any_root()) {
                    found.push_back(r.t);
                    EXPECT_EQ(r.roots[0], r.t < pi ? -1 : 1);
                }
                if (r.at_stop) break;
            }
            ASSERT_EQ(found.size(), c.expect.size()) << "direction " << c.dir << ", made " << made;
            for (size_t i = 0; i < found.size(); ++i) EXPECT_NEAR(found[i], c.expect[i], 1e-7);
        }
}

// 2 x0' = -x0, 0 = x1 - x0^2: x0 = exp(-t/2), x1 = exp(-t). The start value of the algebraic
// x1 is inconsistent on purpose; the restart must repair it.
TEST(IdaIntegrator, MassMatrixWithAlgebraicRow) {
    Toy sys;
    sys.n = 2;
    sys.mass = {2.0, 0.0, 0.0, 0.0};
    sys.f = [](double, const double* x, double* f) {
        f[0] = -x[0];
        f[1] = x[1] - x[0] * x[0];
    };
    double x[2] = {1.0, 0.3};
    IdaIntegrator in(sys, {1e-9, 1e-12, 0.0}, x);
    in.restart(0.0);
    EXPECT_NEAR(x[1], 1.0, 1e-9);
    run_to(in, 1.0);
    EXPECT_NEAR(x[0], std::exp(-0.5), 1e-7);
    EXPECT_NEAR(x[1], std::exp(-1.0), 1e-7);
}

// The same system restarted from consistent states (x1 = x0^2): the start needs only the
// rates, from f at the start, one column per state and f a moment later; no consistent-start
// iteration. The run then follows the closed form.
TEST(IdaIntegrator, RestartFromConsistentStatesTakesOnlyTheRates) {
    Toy sys;
    sys.n = 2;
    sys.mass = {2.0, 0.0, 0.0, 0.0};
    int evaluations = 0;
    sys.f = [&](double, const double* x, double* f) {
        ++evaluations;
        f[0] = -x[0];
        f[1] = x[1] - x[0] * x[0];
    };
    double x[2] = {1.0, 1.0};
    IdaIntegrator in(sys, {1e-9, 1e-12, 0.0}, x);
    in.restart(0.0);
    EXPECT_EQ(x[1], 1.0);
    // The restart's own f, then f again, two columns and f at a later time.
    EXPECT_EQ(evaluations, 5);
    run_to(in, 0.5);
    // The solver leaves the algebraic equation held to its tolerance only: held exactly, the
    // restart needs no iteration either.
    x[1] = x[0] * x[0];
    evaluations = 0;
    in.restart(0.5);
    EXPECT_EQ(evaluations, 5);
    run_to(in, 1.0);
    EXPECT_NEAR(x[0], std::exp(-0.5), 1e-7);
    EXPECT_NEAR(x[1], std::exp(-1.0), 1e-7);
}

// A coupled, nonsingular M = [1 1; 0 1] with x' = M^-1 f: x0' + x1' = -x0, x1' = -x1, so
// x1 = exp(-t) and x0 = t exp(-t) from (0, 1).
void make_coupled(Toy& sys) {
    sys.n = 2;
    sys.mass = {1.0, 0.0, 1.0, 1.0};
    sys.f = [](double, const double* x, double* f) {
        f[0] = -x[0];
        f[1] = -x[1];
    };
}

// The coupled system's start derivatives (1, -1) come from solving with M, not from its
// diagonal.
TEST(IdaIntegrator, CoupledMassMatrix) {
    Toy sys;
    make_coupled(sys);
    double x[2] = {0.0, 1.0};
    IdaIntegrator in(sys, {1e-9, 1e-12, 0.0}, x);
    in.restart(0.0);
    run_to(in, 1e-3);
    EXPECT_NEAR(x[0], 1e-3 * std::exp(-1e-3), 1e-9);
    run_to(in, 1.0);
    EXPECT_NEAR(x[0], std::exp(-1.0), 1e-7);
    EXPECT_NEAR(x[1], std::exp(-1.0), 1e-7);
}

// A damped, forced oscillator: enough history (order, step size) for a leak to show.
Toy forced_oscillator() {
    Toy sys;
    sys.n = 2;
    sys.f = [](double t, const double* x, double* f) {
        f[0] = x[1];
        f[1] = -x[0] - 0.1 * x[1] + std::sin(3 * t);
    };
    return sys;
}

// A restart keeps no history: continuing from a copy of the states at t gives the same bits.
TEST(IdaIntegrator, RestartIsMemoryless) {
    auto make = forced_oscillator;
    Toy a = make();
    double xa[2] = {1.0, 0.0};
    IdaIntegrator ia(a, {}, xa);
    ia.restart(0.0);
    run_to(ia, 1.0);
    ia.restart(1.0);
    double xb[2] = {xa[0], xa[1]};
    run_to(ia, 2.0);
    Toy b = make();
    IdaIntegrator ib(b, {}, xb);
    ib.restart(1.0);
    run_to(ib, 2.0);
    EXPECT_EQ(xa[0], xb[0]);
    EXPECT_EQ(xa[1], xb[1]);
}

// A first step given to one restart is not kept for the next: that one starts from the
// solver's own estimate, as a fresh integrator does.
TEST(IdaIntegrator, GivenFirstStepLastsOneRestart) {
    Toy a = forced_oscillator();
    double xa[2] = {1.0, 0.0};
    IdaIntegrator ia(a, {}, xa);
    ia.restart(0.0, 0.25);
    run_to(ia, 1.0);
    ia.restart(1.0);
    double xb[2] = {xa[0], xa[1]};
    const StepResult first_a = ia.step(2.0);
    Toy b = forced_oscillator();
    IdaIntegrator ib(b, {}, xb);
    ib.restart(1.0);
    const StepResult first_b = ib.step(2.0);
    EXPECT_EQ(first_a.t, first_b.t);
    EXPECT_EQ(xa[0], xb[0]);
    EXPECT_EQ(xa[1], xb[1]);
}

// A first step given below the resolution of t starts from a few units in its last place, also
// for a fast system whose rates bound the step well below a second: the first step moves t.
TEST(IdaIntegrator, GivenFirstStepBelowTheResolutionOfTMovesT) {
    for (const double t0 : {1e6, 1e9}) {
        Toy sys;
        sys.f = [](double, const double* x, double* f) { f[0] = -1e3 * x[0]; };
        double x[1] = {1.0};
        IdaIntegrator in(sys, {}, x);
        in.restart(t0, 1e-20);
        const StepResult r = in.step(t0 + 1.0);
        EXPECT_GT(r.t, t0) << t0;
    }
}

// At rest, with all rates zero, the solver's own first step is a thousandth of the span to
// the first step's end, at most 0.01: the same for a distant end as for one 10 s away, and
// still the solver's own for a short span.
TEST(IdaIntegrator, OwnFirstStepIsCapped) {
    const auto first_step = [](double tstop) {
        Toy sys;
        sys.f = [](double, const double*, double* f) { f[0] = 0.0; };
        double x[1] = {1.0};
        IdaIntegrator in(sys, {}, x);
        in.restart(0.0);
        return in.step(tstop).t;
    };
    EXPECT_EQ(first_step(10.0), 0.01);
    EXPECT_EQ(first_step(100.0), 0.01);
    EXPECT_EQ(first_step(1e6), 0.01);
    EXPECT_EQ(first_step(2.0), 0.002);
}

// A start whose time and stop time add up past the largest double (a save at 8e307 on the way
// to 1e308) steps on to the stop, where the solver found every span "too close" to start; from
// half the largest double on it cannot start, and says why.
TEST(IdaIntegrator, StartsNearTheLargestDouble) {
    Toy sys;
    sys.f = [](double, const double*, double* f) { f[0] = 0.0; };
    for (const double stop : {1e308, std::numeric_limits<double>::max()}) {
        double x[1] = {1.0};
        IdaIntegrator in(sys, {}, x);
        in.restart(8e307);
        run_to(in, stop);
        EXPECT_EQ(x[0], 1.0) << stop;
        in.restart(9e307);
        try {
            in.step(stop);
            ADD_FAILURE() << stop << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("half the largest double"), std::string::npos)
                << e.what();
        }
    }
}

// A critically damped 1 ms filter (the plants' input filter) started at rest on amp sin(w t)
// and run to `stop`: its steps, and how far its value and rate lie there from the closed-form
// steady response (the start's transient has long died out).
struct FilterRun {
    long steps;
    double value_error, rate_error;
};
FilterRun filter_on_sine(double amp, double hz, double stop) {
    const double w0 = 1000.0, w = 2.0 * M_PI * hz;
    Toy sys;
    sys.n = 2;
    sys.f = [=](double t, const double* x, double* f) {
        f[0] = x[1];
        f[1] = (w0 * (amp * std::sin(w * t) - x[0]) - 2.0 * x[1]) * w0;
    };
    double x[2] = {0.0, 0.0};
    IdaIntegrator in(sys, {}, x);
    in.restart(0.0);
    run_to(in, stop);
    const double gain = w0 * w0 / (w0 * w0 + w * w), lag = -2.0 * std::atan(w / w0);
    return {in.stats().steps, std::fabs(x[0] - amp * gain * std::sin(w * stop + lag)),
            std::fabs(x[1] - amp * gain * w * std::cos(w * stop + lag))};
}

// The filter on a 0.2 Hz sine: the rate's tolerance is a thousand times tighter than the
// value's errors reach it through the filter's gain, and the solver's doubling after each
// narrow pass failed at every step (about 640,000 steps at order 1 over 100 s). With the growth
// held back after a failure the run takes a few thousand.
TEST(IdaIntegrator, StepGrowthAfterFailuresStaysCalm) {
    const FilterRun r = filter_on_sine(6.0, 0.2, 100.0);
    EXPECT_LT(r.steps, 20000);
    EXPECT_LT(r.value_error, 1e-5);
    EXPECT_LT(r.rate_error, 1e-4);
}

// The filter on a 10 V, 10 Hz sine: the rates are zero at the start and bound nothing, and the
// solver's own first step (0.01 s towards a stop 10 s away) must be cut about 3e5 times before
// the error test passes. Ten cuts of a quarter fell short: the run failed at t = 0 ("the error
// test failed repeatedly").
TEST(IdaIntegrator, FirstStepCutsFarEnoughForAFastInputFromRest) {
    const FilterRun r = filter_on_sine(10.0, 10.0, 10.0);
    EXPECT_LT(r.value_error, 1e-5);
    EXPECT_LT(r.rate_error, 1e-5 * 2.0 * M_PI * 10.0);
}

// A failure inside a step, in whichever call of the system, ends the run with the system's
// text, not the solver's code for a failed callback.
TEST(IdaIntegrator, FailureInAnyCallCarriesTheSystemsText) {
    const struct {
        const char* why;
        bool rates, mass, root;
    } cases[] = {{"rates mid-step", true, false, false},
                 {"mass matrix mid-step", false, true, false},
                 {"roots mid-step", false, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Toy sys;
        sys.f = [](double, const double* x, double* f) { f[0] = -x[0]; };
        if (c.rates) sys.fail_after = 5;
        if (c.mass) {
            sys.mass = {2.0};
            sys.mass_fail_after = 5;
        }
        if (c.root) {
            sys.nroots = 1;
            sys.g = [](double, const double* x, double* g) { g[0] = x[0] - 0.01; };
            sys.roots_fail_after = 5;
        }
        double x[1] = {1.0};
        IdaIntegrator in(sys, {}, x);
        in.restart(0.0);
        try {
            run_to(in, 1.0);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "toy failed");
        }
    }
}

// The counts add up over restarts: a restart clears the solver's own counters, not the run's.
TEST(IdaIntegrator, StatsSumOverRestarts) {
    Toy sys;
    sys.f = [](double, const double* x, double* f) { f[0] = -x[0]; };
    double x[1] = {1.0};
    IdaIntegrator in(sys, {1e-9, 1e-12, 0.0}, x);
    in.restart(0.0);
    long steps = 0;
    for (double stop : {0.5, 1.0}) {
        for (;;) {
            ++steps;
            if (in.step(stop).at_stop) break;
        }
        if (stop < 1.0) {
            const msp::sim::IntegratorStats before = in.stats();
            EXPECT_EQ(before.steps, steps);
            EXPECT_EQ(before.restarts, 0);
            in.restart(stop);
            EXPECT_EQ(in.stats().steps, steps);
            EXPECT_GE(in.stats().residual_evals, before.residual_evals);
        }
    }
    const msp::sim::IntegratorStats s = in.stats();
    EXPECT_EQ(s.steps, steps);
    EXPECT_EQ(s.restarts, 1);
    EXPECT_GT(s.residual_evals, s.steps);
    EXPECT_GT(s.linear_setups, 1);
    EXPECT_GT(s.jacobian_evals, 0);
}

// The oscillator with a Jacobian handed over, or with columns of its own: what the integrator
// asks for and at which points.
struct WithJacobian : Toy {
    bool exact = false, columns = false;
    int jacobians = 0, begun = 0, ended = 0, column_calls = 0;
    std::vector<double> base;  // the point of the last begin_columns
    bool has_jacobian() const override { return exact; }
    bool jacobian(double, const double*, double* j) override {
        ++jacobians;
        j[0] = 0.0;  // d f0 / d x0
        j[1] = -1.0;
        j[2] = 1.0;
        j[3] = -0.1;
        return true;
    }
    bool cheap_columns() const override { return columns; }
    bool begin_columns(double, const double* x0) override {
        ++begun;
        base.assign(x0, x0 + n);
        return true;
    }
    bool rhs_column(double t, const double* x, double* out) override {
        ++column_calls;
        // Each column moves one state of the point the columns began at.
        int moved = 0;
        for (int i = 0; i < n; ++i) moved += x[i] != base[i];
        EXPECT_LE(moved, 1);
        return rhs(t, x, out);
    }
    void end_columns() override { ++ended; }
};

WithJacobian oscillator_with(bool exact, bool columns) {
    WithJacobian sys;
    static_cast<Toy&>(sys) = forced_oscillator();
    sys.exact = exact;
    sys.columns = columns;
    return sys;
}

std::vector<double> oscillator_run(WithJacobian& sys, msp::sim::IntegratorStats* stats,
                                   bool hold = true) {
    double x[2] = {1.0, 0.0};
    IdaIntegrator in(sys, {1e-8, 1e-10, 0.0, hold}, x);
    in.restart(0.0);
    std::vector<double> out;
    for (int k = 1; k <= 20; ++k) {
        run_to(in, 0.5 * k);
        out.insert(out.end(), x, x + 2);
    }
    *stats = in.stats();
    return out;
}

// Two runs that must agree bit for bit: their states at each stop, steps and evaluations.
void expect_same_run(const std::vector<double>& a, const msp::sim::IntegratorStats& sa,
                     const std::vector<double>& b, const msp::sim::IntegratorStats& sb) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << i;
    EXPECT_EQ(sa.steps, sb.steps);
    EXPECT_EQ(sa.residual_evals, sb.residual_evals);
    EXPECT_EQ(sa.jacobian_evals, sb.jacobian_evals);
}

// Columns through the system's own evaluation repeat the solver's difference quotients bit for
// bit (the same increments, sums and quotients), each between begin and end, and count as
// residual evaluations.
TEST(IdaIntegrator, ColumnsRepeatTheSolversQuotients) {
    WithJacobian plain = oscillator_with(false, false), own = oscillator_with(false, true);
    msp::sim::IntegratorStats s_plain, s_own;
    expect_same_run(oscillator_run(plain, &s_plain), s_plain, oscillator_run(own, &s_own), s_own);
    EXPECT_EQ(plain.begun, 0);
    EXPECT_EQ(own.begun, s_own.jacobian_evals);
    EXPECT_EQ(own.ended, own.begun);
    EXPECT_EQ(own.column_calls, 2 * own.begun);
}

// The solver run bare, with its own dense difference Jacobian, over the steps oscillator_run
// takes (one start, each stop time approached one step at a time, the step growth damped after
// a failed error test): the integrator's quotients of the full residual must give the same bits
// and the same counts.
std::vector<double> bare_solver_run(Toy& sys, msp::sim::IntegratorStats* stats) {
    SUNContext ctx = nullptr;
    SUNContext_Create(nullptr, &ctx);
    N_Vector y = N_VNew_Serial(2, ctx), yp = N_VNew_Serial(2, ctx);
    NV_Ith_S(y, 0) = 1.0;
    NV_Ith_S(y, 1) = 0.0;
    sys.rhs(0.0, NV_DATA_S(y), NV_DATA_S(yp));
    void* mem = IDACreate(ctx);
    auto residual = [](double t, N_Vector yy, N_Vector ypv, N_Vector rr, void* user) {
        double f[2];
        static_cast<Toy*>(user)->rhs(t, NV_DATA_S(yy), f);
        for (int i = 0; i < 2; ++i) NV_Ith_S(rr, i) = NV_Ith_S(ypv, i) - f[i];
        return 0;
    };
    IDAInit(mem, residual, 0.0, y, yp);
    IDASetUserData(mem, &sys);
    IDASStolerances(mem, 1e-8, 1e-10);
    SUNMatrix J = SUNDenseMatrix(2, 2, ctx);
    SUNLinearSolver LS = SUNLinSol_Dense(y, J, ctx);
    IDASetLinearSolver(mem, LS, J);
    std::vector<double> out;
    int calm = 20;
    for (int k = 1; k <= 20; ++k) {
        const double tstop = 0.5 * k;
        IDASetStopTime(mem, tstop);
        double t = 0.0;
        int flag = IDA_SUCCESS;
        while (flag == IDA_SUCCESS) {
            long before = 0, after = 0;
            IDAGetNumErrTestFails(mem, &before);
            flag = IDASolve(mem, tstop, &t, y, yp, IDA_ONE_STEP);
            IDAGetNumErrTestFails(mem, &after);
            // The integrator's damped growth: 1.5 per step from a failed error test until 20
            // steps in a row have passed.
            const bool was = calm < 20;
            calm = after > before ? 0 : std::min(calm + 1, 20);
            if ((calm < 20) != was) IDASetEtaMax(mem, calm < 20 ? 1.5 : 0.0);
        }
        out.insert(out.end(), NV_DATA_S(y), NV_DATA_S(y) + 2);
    }
    long v = 0, w = 0;
    IDAGetNumSteps(mem, &v);
    stats->steps = v;
    IDAGetNumResEvals(mem, &v);
    IDAGetNumLinResEvals(mem, &w);
    stats->residual_evals = v + w;
    IDAGetNumJacEvals(mem, &v);
    stats->jacobian_evals = v;
    IDAFree(&mem);
    SUNLinSolFree(LS);
    SUNMatDestroy(J);
    N_VDestroy(yp);
    N_VDestroy(y);
    SUNContext_Free(&ctx);
    return out;
}

TEST(IdaIntegrator, FullQuotientsRepeatTheSolversOwn) {
    WithJacobian plain = oscillator_with(false, false);
    Toy bare = forced_oscillator();
    msp::sim::IntegratorStats s_plain, s_bare;
    expect_same_run(oscillator_run(plain, &s_plain, false), s_plain, bare_solver_run(bare, &s_bare),
                    s_bare);
    EXPECT_GT(s_plain.error_test_failures, 0);  // the damped growth is exercised too
    EXPECT_GT(s_plain.jacobian_evals, 0);
}

// An exact Jacobian replaces the quotients: no residuals for them, and the solution agrees with
// the closed form's neighbour (the quotient run) within the tolerances.
TEST(IdaIntegrator, ExactJacobianTakesNoQuotients) {
    WithJacobian plain = oscillator_with(false, false), exact = oscillator_with(true, false);
    msp::sim::IntegratorStats s_plain, s_exact;
    const std::vector<double> a = oscillator_run(plain, &s_plain);
    const std::vector<double> b = oscillator_run(exact, &s_exact);
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-6) << i;
    EXPECT_EQ(exact.jacobians, s_exact.jacobian_evals);
    EXPECT_EQ(exact.begun, 0);
    EXPECT_LT(s_exact.residual_evals, s_plain.residual_evals - s_plain.jacobian_evals);
}

// The mass matrix's product over its entries: the coupled M = [1 1; 0 1] with the exact
// Jacobian cj M - df/dx still reaches the closed forms.
TEST(IdaIntegrator, ExactJacobianWithMassMatrix) {
    struct Coupled : Toy {
        bool has_jacobian() const override { return true; }
        bool jacobian(double, const double*, double* j) override {
            j[0] = -1.0;
            j[1] = 0.0;
            j[2] = 0.0;
            j[3] = -1.0;
            return true;
        }
    } sys;
    make_coupled(sys);
    double x[2] = {0.0, 1.0};
    IdaIntegrator in(sys, {1e-9, 1e-12, 0.0}, x);
    in.restart(0.0);
    run_to(in, 1.0);
    EXPECT_NEAR(x[0], std::exp(-1.0), 1e-7);
    EXPECT_NEAR(x[1], std::exp(-1.0), 1e-7);
}

// A difference Jacobian held across the solver's coefficient changes, for the identity and for
// a constant mass matrix, reaches the closed form x = 1 / (1 + t) of x' = -x^2 as fresh ones
// do, taking a fresh one for a few of the linear set-ups only and fewer residuals.
TEST(IdaIntegrator, HeldJacobianServesLaterSetups) {
    struct Decay : Toy {
        bool mass_matrix_constant() const override { return !mass.empty(); }
    };
    for (const bool with_mass : {false, true}) {
        msp::sim::IntegratorStats s[2];
        for (const bool hold : {false, true}) {
            Decay sys;
            sys.n = 2;
            // With M = [1 1; 0 1]: x0' + x1' = -x0^2 - x1^2, x1' = -x1^2.
            if (with_mass) sys.mass = {1.0, 0.0, 1.0, 1.0};
            sys.f = [with_mass](double, const double* x, double* f) {
                f[0] = -x[0] * x[0] - (with_mass ? x[1] * x[1] : 0.0);
                f[1] = -x[1] * x[1];
            };
            double x[2] = {1.0, 1.0};
            IdaIntegrator in(sys, {1e-9, 1e-12, 0.0, hold}, x);
            in.restart(0.0);
            run_to(in, 10.0);
            EXPECT_NEAR(x[0], 1.0 / 11.0, 1e-8) << with_mass << hold;
            EXPECT_NEAR(x[1], 1.0 / 11.0, 1e-8) << with_mass << hold;
            s[hold] = in.stats();
        }
        EXPECT_EQ(s[0].jacobian_evals, s[0].linear_setups) << with_mass;
        EXPECT_LT(2 * s[1].jacobian_evals, s[1].linear_setups) << with_mass;
        EXPECT_LT(s[1].residual_evals, s[0].residual_evals) << with_mass;
    }
}

// The held matrix serves J + (cj - cj_then) M until the solver's count of nonlinear failures
// moves or its step limit is reached, and nothing after a reset.
TEST(HeldJacobian, ServesCorrectedUntilAFailureOrTheStepLimit) {
    using msp::sim::HeldJacobian;
    const std::vector<double> identity, mass = {2.0, 0.0, 1.0, 3.0};
    struct Case {
        const std::vector<double>* mass;
        long step, fails;
        bool serves;
        std::vector<double> want;  // at cj 6 from J taken at cj 4
    };
    const Case cases[] = {
        {&identity, 12, 3, true, {7.0, -1.0, 0.5, 9.0}},
        {&mass, 10 + HeldJacobian::kSteps - 1, 3, true, {9.0, -1.0, 2.5, 13.0}},
        {&identity, 10 + HeldJacobian::kSteps, 3, false, {}},
        {&identity, 12, 4, false, {}},
    };
    const double taken[4] = {5.0, -1.0, 0.5, 7.0};
    for (const Case& c : cases) {
        HeldJacobian h;
        double J[4] = {0.0, 0.0, 0.0, 0.0};
        EXPECT_FALSE(h.serve(2, *c.mass, 6.0, c.step, c.fails, J));
        h.take(2, taken, 4.0, 10, 3);
        ASSERT_EQ(h.serve(2, *c.mass, 6.0, c.step, c.fails, J), c.serves) << c.step;
        if (c.serves) {
            EXPECT_EQ(std::vector<double>(J, J + 4), c.want);
        }
        h.reset();
        EXPECT_FALSE(h.serve(2, *c.mass, 6.0, c.step, c.fails, J));
        EXPECT_EQ(h.served, 0);
    }
}

// The consistent start's rates of a system with algebraic rows take their columns through the
// system's column evaluation too, with the same bits as through rhs.
TEST(IdaIntegrator, ConsistentStartUsesColumns) {
    auto make = [](bool columns) {
        WithJacobian sys;
        sys.n = 2;
        sys.columns = columns;
        sys.mass = {2.0, 0.0, 0.0, 0.0};
        sys.f = [](double, const double* x, double* f) {
            f[0] = -x[0];
            f[1] = x[1] - x[0] * x[0];
        };
        return sys;
    };
    WithJacobian plain = make(false), own = make(true);
    double a[2] = {1.0, 0.3}, b[2] = {1.0, 0.3};
    IdaIntegrator ia(plain, {1e-9, 1e-12, 0.0}, a), ib(own, {1e-9, 1e-12, 0.0}, b);
    ia.restart(0.0);
    ib.restart(0.0);
    EXPECT_GT(own.begun, 0);
    EXPECT_EQ(own.ended, own.begun);
    const int at_start = own.begun;
    run_to(ia, 1.0);
    run_to(ib, 1.0);
    EXPECT_GT(own.begun, at_start);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    EXPECT_NEAR(b[1], std::exp(-1.0), 1e-7);
}

}  // namespace
