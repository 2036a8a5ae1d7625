// The integrator on toy systems: stop times, roots, mass matrices, restarts, failures and counts.
#include <gtest/gtest.h>

#include "tests/host/sim/integrator_fixture.h"

namespace {

using namespace ida_test;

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

}  // namespace
