#include "runtime/solvers/nonlinear/ne_newton.h"
#include "runtime/solvers/nonlinear/ne_depcols_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/foundation/core/pm_math.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/foundation/default_alloc_counter.h"
#include "tests/runtime/solvers/nonlinear/newton_fixture.h"

namespace {

using msp_test::CountingAllocator;
using msp_test::LambdaProblem;

#include "tests/runtime/solvers/nonlinear/newton_oracle.inc"

const PmLinearSolverKind* lu() { return pm_lu_solver_factory(); }

// One factory and one instance over a problem, freed together.
struct Solver {
    PmMethodFactory* factory;
    PmMethodInstance* inst;
    Solver(PmMethodFactory* f, LambdaProblem& p)
        : factory(f), inst(pm_method_factory_create(f, p.get())) {}
    ~Solver() {
        if (inst) inst->destroy(inst);
        factory->destroy(factory);
    }
    int run(std::vector<double>& x) {
        PmRealVector v{x.size(), x.data()};
        return inst->run(inst, &v);
    }
    std::vector<int> stats() {
        PmMethodStatistics s = inst->statistics(inst);
        return {s.rows, s.rows + 5};
    }
};

PmMethodFactory* plain(uint64_t iters, uint64_t halvings, uint8_t fallback = 0) {
    return ne_newton_factory(pm_default_allocator(), lu(), iters, halvings, 0, fallback);
}

// Scalar problem f(x) with derivative df.
LambdaProblem scalar(double (*f)(double), double (*df)(double)) {
    return LambdaProblem(
        1, 1, [f](const double* x, double* F) { F[0] = f(x[0]); },
        [df](const double* x, double* J) { J[0] = df(x[0]); });
}

TEST(NewtonRun, FindsKnownRootsOfStandardSystems) {
    LambdaProblem rosen(
        2, 2,
        [](const double* x, double* F) {
            F[0] = 10.0 * (x[1] - x[0] * x[0]);
            F[1] = 1.0 - x[0];
        },
        [](const double* x, double* J) {
            J[0] = -20.0 * x[0];
            J[1] = 10.0;
            J[2] = -1.0;
            J[3] = 0.0;
        });
    LambdaProblem powell(
        2, 2,
        [](const double* x, double* F) {
            F[0] = 1e4 * x[0] * x[1] - 1.0;
            F[1] = std::exp(-x[0]) + std::exp(-x[1]) - 1.0001;
        },
        [](const double* x, double* J) {
            J[0] = 1e4 * x[1];
            J[1] = 1e4 * x[0];
            J[2] = -std::exp(-x[0]);
            J[3] = -std::exp(-x[1]);
        });
    constexpr size_t nb = 10;
    LambdaProblem broyden(
        nb, nb,
        [](const double* x, double* F) {
            for (size_t i = 0; i < nb; ++i)
                F[i] = (3.0 - 2.0 * x[i]) * x[i] - (i > 0 ? x[i - 1] : 0.0) -
                       2.0 * (i + 1 < nb ? x[i + 1] : 0.0) + 1.0;
        },
        [](const double* x, double* J) {
            for (size_t i = 0; i < nb * nb; ++i) J[i] = 0.0;
            for (size_t i = 0; i < nb; ++i) {
                J[i * nb + i] = 3.0 - 4.0 * x[i];
                if (i > 0) J[i * nb + i - 1] = -1.0;
                if (i + 1 < nb) J[i * nb + i + 1] = -2.0;
            }
        });
    struct Case {
        const char* name;
        LambdaProblem* p;
        std::vector<double> x0;
        const double* root;
        double tol;
    } cases[] = {
        {"rosenbrock", &rosen, {-1.2, 1.0}, k_rosenbrock_root, 1e-12},
        {"powell", &powell, {0.0, 1.0}, k_powell_badly_scaled_root, 1e-12},
        {"broyden", &broyden, std::vector<double>(nb, -1.0), k_broyden_tridiagonal_root, 1e-12},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.p->tol = c.tol;
        Solver s(ne_newton_factory(pm_default_allocator(), lu(), 100, 40, 0, 1), *c.p);
        ASSERT_NE(s.inst, nullptr);
        std::vector<double> x = c.x0;
        ASSERT_EQ(s.run(x), 0);
        for (size_t i = 0; i < x.size(); ++i)
            EXPECT_NEAR(x[i], c.root[i], 1e-8 * (1.0 + std::fabs(c.root[i])));
        EXPECT_EQ(s.stats(), std::vector<int>(5, -1));
    }
}

TEST(NewtonRun, StartWithinToleranceNeedsNoJacobian) {
    auto p = scalar([](double x) { return x - 1.0; }, [](double) { return 1.0; });
    p.tol = 1e-3;
    Solver s(plain(100, 40), p);
    std::vector<double> x{1.0005};
    EXPECT_EQ(s.run(x), 0);
    EXPECT_EQ(x[0], 1.0005);
    EXPECT_EQ(p.jacobians, 0);
    // A scaled tolerance counts: 1.005 is within 10 x 1e-3 only once the scale is set.
    x[0] = 1.005;
    s.inst->notify(s.inst, 10.0);
    EXPECT_EQ(s.run(x), 0);
    EXPECT_EQ(x[0], 1.005);
    EXPECT_EQ(p.jacobians, 0);
}

// atan from 2: the full Newton step overshoots to a larger |atan|, half of it does not.
TEST(NewtonRun, HalvesUntilTheNormFallsOrTakesTheFullStepWithOneLength) {
    const double dx = -std::atan(2.0) / (1.0 / 5.0);
    struct Case {
        uint64_t halvings;
        double expect;
        int residuals;
    } cases[] = {{40, 2.0 + 0.5 * dx, 3}, {1, 2.0 + dx, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.halvings);
        auto p = scalar([](double x) { return std::atan(x); },
                        [](double x) { return 1.0 / (1.0 + x * x); });
        Solver s(plain(1, c.halvings), p);
        std::vector<double> x{2.0};
        EXPECT_EQ(s.run(x), 3);  // one iteration is not enough
        EXPECT_DOUBLE_EQ(x[0], c.expect);
        EXPECT_EQ(p.residuals, c.residuals);
        EXPECT_EQ(s.stats(), (std::vector<int>{0, -1, -1, -1, -1}));
    }
}

// F = 1 + 1e-20 (x - 1) at x = 1: the step vanishes against x, so one residual per
// iteration and no halving; the residual stays at the rounding level of |J||x| and the run
// succeeds at the iteration limit although it never meets the zero tolerance.
TEST(NewtonRun, VanishingStepIsTakenAndRoundingLevelResidualIsAccepted) {
    auto p = scalar([](double x) { return 1e-20 + 1e-20 * (x - 1.0) + (x - 1.0); },
                    [](double) { return 1.0; });
    p.tol = 0.0;
    Solver s(plain(5, 40), p);
    std::vector<double> x{1.0};
    EXPECT_EQ(s.run(x), 0);
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(p.jacobians, 5);
    EXPECT_EQ(p.residuals, 1 + 5);
}

// x^2 - 4 from 3 with a loose tolerance: met after three steps, but the norm is still
// falling fast, so the iteration goes on to the rounding level of the root.
TEST(NewtonRun, ContinuesWhileTheNormFallsByMoreThanTheContinueRatio) {
    auto p = scalar([](double x) { return x * x - 4.0; }, [](double x) { return 2.0 * x; });
    p.tol = 1e-3;
    Solver s(plain(100, 40), p);
    std::vector<double> x{3.0};
    EXPECT_EQ(s.run(x), 0);
    EXPECT_GT(p.jacobians, 3);
    EXPECT_NEAR(x[0], 2.0, 4e-16);
}

TEST(NewtonRun, SingularJacobianWithoutFallbackReturns2AndLeavesTheStartPoint) {
    LambdaProblem p(
        2, 2,
        [](const double* x, double* F) {
            F[0] = x[0] + x[1] - 1.0;
            F[1] = 2.0 * x[0] + 2.0 * x[1] - 2.0;
        },
        [](const double*, double* J) {
            J[0] = 1.0;
            J[1] = 1.0;
            J[2] = 2.0;
            J[3] = 2.0;
        });
    Solver s(plain(100, 40), p);
    std::vector<double> x{3.0, 4.0};
    EXPECT_EQ(s.run(x), 2);
    EXPECT_EQ(x, (std::vector<double>{3.0, 4.0}));
    EXPECT_EQ(p.jacobians, 1);

    // The consistent singular system is solved through the normal equations.
    Solver f(plain(100, 40, 1), p);
    EXPECT_EQ(f.run(x), 0);
    EXPECT_NEAR(x[0] + x[1], 1.0, 1e-9);
}

// An inconsistent singular system that needs the fallback in every iteration: more than two
// iterations, all through the fallback, give 2; two iterations give 3.
TEST(NewtonRun, FallbackInHalfOrMoreOfMoreThanTwoIterationsGives2) {
    LambdaProblem p(
        2, 2,
        [](const double* x, double* F) {
            F[0] = x[0] + x[1] - 1.0;
            F[1] = x[0] + x[1] - 3.0;
        },
        [](const double*, double* J) {
            for (int i = 0; i < 4; ++i) J[i] = 1.0;
        });
    struct Case {
        uint64_t iters;
        int code;
    } cases[] = {{5, 2}, {3, 2}, {2, 3}, {1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iters);
        Solver s(plain(c.iters, 1, 1), p);
        std::vector<double> x{0.0, 0.0};
        EXPECT_EQ(s.run(x), c.code);
        // The caller's vector holds the final point: near the least-squares line x0 + x1 = 2.
        EXPECT_NEAR(x[0] + x[1], 2.0, 1e-3);
    }
    // The Jacobian regular (the identity) in every other iteration: two of four iterations
    // through the fallback are half of them, which still counts as failed linear algebra.
    int calls = 0;
    LambdaProblem q(2, 2, p.f, [&calls](const double*, double* J) {
        const double off = calls++ % 2 == 0 ? 1.0 : 0.0;
        J[0] = 1.0, J[1] = off, J[2] = off, J[3] = 1.0;
    });
    Solver half(plain(4, 1, 1), q);
    std::vector<double> x{0.0, 0.0};
    EXPECT_EQ(half.run(x), 2);
    EXPECT_EQ(q.jacobians, 4);
    // Starting regular, one of three iterations goes through the fallback: less than half,
    // so the run ends as not converged.
    calls = 1;
    Solver third(plain(3, 1, 1), q);
    x = {0.0, 0.0};
    EXPECT_EQ(third.run(x), 3);
}

// Hand-worked boundaries of the run's rules, each on a problem where that rule alone decides:
// a constant residual F = c with J = 1 (no step length changes its norm) and x - 1 (one step
// reaches the root exactly).
TEST(NewtonRun, RulesHoldAtTheirBoundaries) {
    const double eps = pm_eps();
    struct Case {
        const char* what;
        double c;  // the constant residual; NaN for x - 1
        double tol;
        uint64_t iters, halvings;
        double x0;
        int code;
        double x;
        int jacobians;
    } cases[] = {
        // |F| = g = 0 meets the tolerance: the start is the answer.
        {"zero residual within zero tolerance", 0.0, 0.0, 5, 1, 1.0, 0, 1.0, 0},
        // The rounding level at x = 1 - c is 2 eps |J||x| = 2 eps (1 - c): 1.5 eps lies
        // within it, 2.5 eps beyond.
        {"residual at the rounding level", 1.5 * eps, 0.0, 1, 1, 1.0, 0, 1.0 - 1.5 * eps, 1},
        {"residual above the rounding level", 2.5 * eps, 0.0, 1, 1, 1.0, 3, 1.0 - 2.5 * eps, 1},
        // An unchanged norm is no reduction: lengths 1, 1/2 and 1/4 are tried, the last taken.
        {"equal norms", 1.0, 0.0, 1, 3, 4.0, 3, 3.75, 1},
        // A zero residual is not above the rounding level, so its steep fall asks for no
        // further iteration.
        {"linear problem", std::nan(""), 1e-3, 100, 40, 3.0, 0, 1.0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const double c = k.c;
        LambdaProblem p(
            1, 1, [c](const double* x, double* F) { F[0] = std::isnan(c) ? x[0] - 1.0 : c; },
            [](const double*, double* J) { J[0] = 1.0; });
        p.tol = k.tol;
        Solver s(plain(k.iters, k.halvings), p);
        std::vector<double> x{k.x0};
        EXPECT_EQ(s.run(x), k.code);
        EXPECT_EQ(x[0], k.x);
        EXPECT_EQ(p.jacobians, k.jacobians);
    }
}

TEST(NewtonRun, NoRealRootReturns3WithTheLargestResidualsInStatistics) {
    // F_i = x_i^2 + c_i (no root) for c = 1, 5, 3, and F_3 = x_3 - 1. One full step from
    // (1, 1, 1, 0) gives x = (0, -2, -1, 1), so F = (1, 9, 4, 0).
    static const double c[3] = {1.0, 5.0, 3.0};
    LambdaProblem p(
        4, 4,
        [](const double* x, double* F) {
            for (int i = 0; i < 3; ++i) F[i] = x[i] * x[i] + c[i];
            F[3] = x[3] - 1.0;
        },
        [](const double* x, double* J) {
            for (int i = 0; i < 16; ++i) J[i] = 0.0;
            for (int i = 0; i < 3; ++i) J[i * 4 + i] = 2.0 * x[i];
            J[15] = 1.0;
        });
    Solver s(plain(1, 1), p);
    EXPECT_EQ(s.stats(), std::vector<int>(5, -1));  // before any run
    std::vector<double> x{1.0, 1.0, 1.0, 0.0};
    EXPECT_EQ(s.run(x), 3);
    EXPECT_EQ(x, (std::vector<double>{0.0, -2.0, -1.0, 1.0}));
    EXPECT_EQ(s.stats(), (std::vector<int>{1, 2, 0, -1, -1}));
}

// F = (x0 - 1, x1^2 + 1): the second equation has no root and its step from 1e-3
// overshoots, so three lengths fail; with a norm tail of 1 it is left out afterwards.
TEST(NewtonRun, NormTailDropsTrailingEquationsOnceHalvingIsExhausted) {
    LambdaProblem p(
        2, 2,
        [](const double* x, double* F) {
            F[0] = x[0] - 1.0;
            F[1] = x[1] * x[1] + 1.0;
        },
        [](const double* x, double* J) {
            J[0] = 1.0;
            J[1] = 0.0;
            J[2] = 0.0;
            J[3] = 2.0 * x[1];
        });
    {
        Solver s(ne_newton_factory_norm_skip(pm_default_allocator(), lu(), 20, 3, 1, 0, 0), p);
        std::vector<double> x{0.0, 1e-3};
        EXPECT_EQ(s.run(x), 0);
        EXPECT_EQ(x[0], 1.0);
        EXPECT_EQ(s.stats(), std::vector<int>(5, -1));
    }
    Solver s(plain(20, 3), p);
    std::vector<double> x{0.0, 1e-3};
    EXPECT_EQ(s.run(x), 3);

    // While every line search succeeds the tail stays off: x1^2 = 4 is solved to its
    // tolerance although x0 - 1 = 0 is met after the first step.
    LambdaProblem q(
        2, 2,
        [](const double* x, double* F) {
            F[0] = x[0] - 1.0;
            F[1] = x[1] * x[1] - 4.0;
        },
        [](const double* x, double* J) {
            J[0] = 1.0;
            J[1] = 0.0;
            J[2] = 0.0;
            J[3] = 2.0 * x[1];
        });
    Solver t(ne_newton_factory_norm_skip(pm_default_allocator(), lu(), 20, 3, 1, 0, 0), q);
    std::vector<double> y{0.0, 3.0};
    EXPECT_EQ(t.run(y), 0);
    EXPECT_LE(std::fabs(y[1] * y[1] - 4.0), q.tol);
}

TEST(NewtonRun, CounterKeepsTheLargestFirstConvergenceIterationOrMinusOne) {
    int16_t counter = 7;
    PmMethodFactory* f = ne_newton_factory_counted(pm_default_allocator(), lu(), 4, 1, 0, &counter);
    EXPECT_EQ(counter, 0);
    auto quad = scalar([](double x) { return x * x - 4.0; }, [](double x) { return 2.0 * x; });
    quad.tol = 1e-3;
    auto lin = scalar([](double x) { return x - 3.0; }, [](double) { return 1.0; });
    auto none = scalar([](double x) { return x * x + 1.0; }, [](double x) { return 2.0 * x; });
    auto run = [&](LambdaProblem& p, double x0) {
        PmMethodInstance* i = pm_method_factory_create(f, p.get());
        PmRealVector v{1, &x0};
        const int r = i->run(i, &v);
        i->destroy(i);
        return r;
    };
    // Fixed count: all four steps even after meeting the tolerance at the third.
    EXPECT_EQ(run(quad, 3.0), 0);
    EXPECT_EQ(quad.jacobians, 4);
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(run(lin, 0.0), 0);  // met after the first: the larger 3 stays
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(run(none, 3.0), 0);  // never met: -1
    EXPECT_EQ(counter, -1);
    EXPECT_EQ(run(quad, 3.0), 0);  // -1 stays until the caller resets it
    EXPECT_EQ(counter, -1);
    f->destroy(f);
}

TEST(NewtonRun, FixedCountWithZeroIterationsReturnsAtOnce) {
    int16_t counter = 0;
    auto p = scalar([](double x) { return x - 3.0; }, [](double) { return 1.0; });
    PmMethodFactory* f = ne_newton_factory_counted(pm_default_allocator(), lu(), 0, 1, 0, &counter);
    Solver s(f, p);
    std::vector<double> x{1.0};
    EXPECT_EQ(s.run(x), 0);
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(counter, -1);
    EXPECT_EQ(p.jacobians, 0);
}

TEST(NewtonRun, RunAllocatesNothing) {
    constexpr size_t n = 6;
    LambdaProblem p(
        n, n,
        [](const double* x, double* F) {
            for (size_t i = 0; i < n; ++i)
                F[i] = (3.0 - 2.0 * x[i]) * x[i] - (i > 0 ? x[i - 1] : 0.0) -
                       2.0 * (i + 1 < n ? x[i + 1] : 0.0) + 1.0;
        },
        [](const double* x, double* J) {
            for (size_t i = 0; i < n * n; ++i) J[i] = 0.0;
            for (size_t i = 0; i < n; ++i) {
                J[i * n + i] = 3.0 - 4.0 * x[i];
                if (i > 0) J[i * n + i - 1] = -1.0;
                if (i + 1 < n) J[i * n + i + 1] = -2.0;
            }
        });
    CountingAllocator a;
    PmMethodFactory* f = ne_newton_factory(a.get(), lu(), 100, 40, 0, 1);
    PmMethodInstance* inst = pm_method_factory_create(f, p.get());
    ASSERT_NE(inst, nullptr);
    const long before = a.allocs;
    std::vector<double> x(n, -1.0);
    PmRealVector v{n, x.data()};
    {
        msp_test::DefaultAllocCounter d;
        EXPECT_EQ(inst->run(inst, &v), 0);
        EXPECT_GT(p.jacobians, 1);
        EXPECT_EQ(d.allocations(), 0);
    }
    EXPECT_EQ(a.allocs, before);
    inst->destroy(inst);
    f->destroy(f);
    EXPECT_EQ(a.live(), 0);
}

TEST(NewtonCreate, FailedAllocationsLeaveNothing) {
    auto p = scalar([](double x) { return x - 3.0; }, [](double) { return 1.0; });
    for (uint8_t fallback : {0, 1}) {
        PmMethodFactory* f = nullptr;
        auto make = [&](PmAllocator* a) -> PmMethodInstance* {
            f = ne_newton_factory(a, lu(), 10, 2, 0, fallback);
            if (!f) return nullptr;
            auto* i = pm_method_factory_create(f, p.get());
            if (!i) f->destroy(f);
            return i;
        };
        auto destroy = [&](PmMethodInstance* i, PmAllocator*) {
            i->destroy(i);
            f->destroy(f);
        };
        long where = 0;
        EXPECT_TRUE(msp_test::fails_cleanly(make, destroy, &where)) << where;
    }
}

TEST(NewtonCreate, BlockReductionBeyondTheUnknownsIsRefused) {
    auto p = scalar([](double x) { return x; }, [](double) { return 1.0; });
    PmMethodFactory* f = ne_newton_factory_block(pm_default_allocator(), lu(), 10, 2, 2, 0, 0);
    EXPECT_EQ(pm_method_factory_create(f, p.get()), nullptr);
    f->destroy(f);
}

TEST(NewtonResidualNorm, LeavesOutTheTail) {
    double v[3] = {3.0, 4.0, 100.0};
    PmRealVector r{3, v};
    EXPECT_EQ(ne_newton_residual_norm(&r, 1), 5.0);
    EXPECT_EQ(ne_newton_residual_norm(&r, 3), 0.0);
    EXPECT_EQ(ne_newton_residual_norm(&r, 9), 0.0);
    // Squares that overflow or underflow must not turn the norm into Inf or 0.
    for (double s : {1e-200, 1e200, 1e-320, 1e307}) {
        double w[2] = {3.0 * s, 4.0 * s};
        PmRealVector q{2, w};
        EXPECT_NEAR(ne_newton_residual_norm(&q, 0), 5.0 * s, 1e-15 * 5.0 * s) << s;
    }
    double z[2] = {0.0, 0.0}, in[2] = {INFINITY, 1.0}, na[2] = {NAN, 1e200};
    PmRealVector zv{2, z}, iv{2, in}, nv{2, na};
    EXPECT_EQ(ne_newton_residual_norm(&zv, 0), 0.0);
    EXPECT_EQ(ne_newton_residual_norm(&iv, 0), INFINITY);
    EXPECT_TRUE(std::isnan(ne_newton_residual_norm(&nv, 0)));
}

TEST(NewtonRun, OverflowedDerivativeCertifiesNoRoundingLevel) {
    // x0^2 = 4 and x1 = 3 - x0 with the derivative of the first row overflowed to Inf: the
    // step goes nowhere, and Inf in |J||x| must not pass F0 = -3 as rounding.
    LambdaProblem p(2, 2, msp_test::square_and_line, [](const double* x, double* J) {
        msp_test::square_and_line_jacobian(x, J);
        J[0] = INFINITY;
    });
    std::vector<double> x{1.0, 0.0};
    Solver s(plain(5, 3, 1), p);
    EXPECT_NE(s.run(x), 0);
}

TEST(NewtonRun, ConvergesWhereTheResidualSquaresLeaveTheDoubleRange) {
    // s (x^2 - 4) from x = 1 and s (x - 3) from x = 0 with tolerances scaled alike: below
    // 1e-154 and above 1e154 the squared residuals underflow to 0 or overflow to Inf.
    static double s;
    LambdaProblem quad(
        1, 1, [](const double* x, double* F) { F[0] = s * (x[0] * x[0] - 4.0); },
        [](const double* x, double* J) { J[0] = s * 2.0 * x[0]; });
    LambdaProblem line(
        1, 1, [](const double* x, double* F) { F[0] = s * (x[0] - 3.0); },
        [](const double*, double* J) { J[0] = s; });
    for (double scale : {1e-200, 1e200, 1.0}) {
        s = scale;
        quad.tol = line.tol = 1e-10 * scale;
        std::vector<double> x{1.0}, y{0.0};
        Solver a(plain(50, 10), quad), b(plain(50, 10), line);
        EXPECT_EQ(a.run(x), 0) << scale;
        EXPECT_NEAR(x[0], 2.0, 1e-9) << scale;
        EXPECT_EQ(b.run(y), 0) << scale;
        EXPECT_EQ(y[0], 3.0) << scale;
    }
}

// F = (u0 + u1 - a0, 2 u0 + 2 u1 - a1), both rows masked: they agree exactly when a1 = 2 a0.
struct TwiceRowProblem {
    PmParamProblem base{};
    PmSparsityPattern* pattern = pm_pattern_new_full(2, 2, pm_default_allocator());
    double a0, a1;
    TwiceRowProblem(double c0, double c1) : a0(c0), a1(c1) {
        base = {this, pattern, 0, &residual, &jacobian, &tolerance, &update, &destroy};
    }
    ~TwiceRowProblem() { pm_pattern_free(pattern, pm_default_allocator()); }
    static void residual(PmParamProblem* P, const PmIntVector*, const PmRealVector* x,
                         PmRealVector* F) {
        auto* s = static_cast<TwiceRowProblem*>(P->state);
        F->data[0] = x->data[0] + x->data[1] - s->a0;
        F->data[1] = 2.0 * x->data[0] + 2.0 * x->data[1] - s->a1;
    }
    static void jacobian(PmParamProblem*, const PmIntVector*, const PmRealVector*,
                         PmRealVector* J) {
        const double v[4] = {1.0, 2.0, 1.0, 2.0};
        for (int i = 0; i < 4; ++i) J->data[i] = v[i];
    }
    static void tolerance(PmParamProblem*, const PmIntVector*, const PmRealVector*,
                          PmRealVector* g) {
        for (size_t i = 0; i < g->count; ++i) g->data[i] = 1e-12;
    }
    static void update(PmParamProblem*, const PmIntVector* in, const PmRealVector*,
                       PmIntVector* out) {
        pm_int_vector_copy(out, in);
    }
    static void destroy(PmParamProblem*) {}
};

TEST(DepcolsCheck, ContradictionAgainstThresholdsFarFromOne) {
    // The mismatch 2 a0 - a1 against the threshold, where its square overflows or underflows.
    struct Case {
        double a0, a1, threshold;
        bool contradicts;
    };
    const Case cases[] = {
        {1.0, 2.0, 1e-9, false},
        {1.0, 2.5, 1e-9, true},
        {1e-200, 2e-200, 1e-250, false},
        {1e-200, 3e-200, 1e-250, true},
        {1e200, std::nextafter(2e200, 3e200), 1e190, false},
        {1e200, 3e200, 1e190, true},
    };
    uint8_t rows[2] = {1, 1};
    PmBoolVector mask{2, rows};
    for (const Case& c : cases) {
        TwiceRowProblem P(c.a0, c.a1);
        NeDepcolsCheck* check =
            ne_depcols_check_create(&P.base, &mask, c.threshold, pm_default_allocator());
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->check(check), c.contradicts) << c.a0 << " " << c.a1;
        check->destroy(check);
    }
}

// F = x - p0 - 0.5 p1 with the parameters given per run.
struct ParamProblem {
    PmParamProblem base{};
    double tol = 1e-12;
    PmSparsityPattern* pattern = pm_pattern_new_full(1, 1, pm_default_allocator());
    ParamProblem() {
        base = {this, pattern, 2, &residual, &jacobian, &tolerance, &update, &destroy};
    }
    ~ParamProblem() { pm_pattern_free(pattern, pm_default_allocator()); }
    static void residual(PmParamProblem*, const PmIntVector* p, const PmRealVector* x,
                         PmRealVector* F) {
        F->data[0] = x->data[0] - p->data[0] - 0.5 * p->data[1];
    }
    static void jacobian(PmParamProblem*, const PmIntVector*, const PmRealVector*,
                         PmRealVector* J) {
        J->data[0] = 1.0;
    }
    static void tolerance(PmParamProblem* self, const PmIntVector*, const PmRealVector*,
                          PmRealVector* g) {
        g->data[0] = static_cast<ParamProblem*>(self->state)->tol;
    }
    static void update(PmParamProblem*, const PmIntVector*, const PmRealVector*, PmIntVector*) {
        ADD_FAILURE() << "the problem adapter does not update parameters";
    }
    static void destroy(PmParamProblem*) {}
};

TEST(NewtonProblemAdapter, RunsWithTheCallersParameters) {
    ParamProblem P;
    CountingAllocator a;
    PmMethodFactory* f =
        ne_problem_adapter_factory_create(ne_newton_factory(a.get(), lu(), 10, 2, 0, 0), a.get());
    auto* inst = pm_param_method_factory_create(f, &P.base);
    ASSERT_NE(inst, nullptr);
    int32_t pv[2] = {4, 3};
    PmIntVector p{2, pv};
    double x0 = 0.0;
    PmRealVector x{1, &x0};
    EXPECT_EQ(inst->run(inst, &p, &x), 0);
    EXPECT_EQ(x0, 5.5);
    EXPECT_EQ(pv[0], 4);  // the caller's parameters are not written
    pv[0] = -2;
    EXPECT_EQ(inst->run(inst, &p, &x), 0);
    EXPECT_EQ(x0, -0.5);
    // The problem's tolerance reaches the solver: |F| = 5.5 is within 6, so nothing moves.
    P.tol = 6.0;
    x0 = 0.0;
    EXPECT_EQ(inst->run(inst, &p, &x), 0);
    EXPECT_EQ(x0, 0.0);
    PmMethodStatistics st = inst->statistics(inst);
    EXPECT_EQ(st.rows[0], -1);
    inst->destroy(inst);
    f->destroy(f);
    EXPECT_EQ(a.live(), 0);

    PmMethodFactory* g = nullptr;
    auto make = [&](PmAllocator* al) -> PmParamMethodInstance* {
        PmMethodFactory* inner = ne_newton_factory(al, lu(), 10, 2, 0, 0);
        if (!inner) return nullptr;
        g = ne_problem_adapter_factory_create(inner, al);
        if (!g) return nullptr;
        auto* i = pm_param_method_factory_create(g, &P.base);
        if (!i) g->destroy(g);
        return i;
    };
    auto destroy = [&](PmParamMethodInstance* i, PmAllocator*) {
        i->destroy(i);
        g->destroy(g);
    };
    long where = 0;
    EXPECT_TRUE(msp_test::fails_cleanly(make, destroy, &where)) << where;
}

}  // namespace
