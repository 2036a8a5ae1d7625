// Jacobians: columns and full difference quotients, exact ones, and ones held over setups.
#include <gtest/gtest.h>

#include "tests/host/sim/integrator_fixture.h"

namespace {

using namespace ida_test;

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
