// Lagrange history, continuation and bounded-variable solvers over small scalar problems whose
// solutions are known in closed form.
#include "runtime/solvers/nonlinear/ne_continuation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/foundation/linsolve/pm_linear_solver.h"
#include "runtime/solvers/nonlinear/ne_bounded_solver.h"
#include "runtime/solvers/nonlinear/ne_lagrange_history.h"
#include "runtime/solvers/nonlinear/ne_newton.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/solvers/nonlinear/newton_fixture.h"

namespace {

using msp_test::LambdaProblem;

PmRealVector view(std::vector<double>& v) { return {v.size(), v.data()}; }

TEST(LagrangeHistory, ReproducesPolynomialsUpToItsOrder) {
    NeLagrangeHistory* h = ne_lagrange_history_create(2, 2, pm_default_allocator());
    ASSERT_NE(h, nullptr);
    auto p = [](double t) { return 1.0 + 2.0 * t + 3.0 * t * t; };
    std::vector<double> v(2), out(2);
    PmRealVector vv = view(v), ov = view(out);
    EXPECT_EQ(h->order(h), 0u);
    const double ts[] = {-1.0, 0.5, 2.0, 3.0};
    for (double t : ts) {
        v = {p(t), -p(t)};
        h->add(h, t, &vv);
    }
    // The oldest point (-1) dropped out; the quadratic is exact through 0.5, 2 and 3.
    EXPECT_EQ(h->stored, 3u);
    EXPECT_EQ(h->order(h), 2u);
    h->evaluate(h, 2, 4.0, &ov);
    EXPECT_NEAR(out[0], p(4.0), 1e-12);
    EXPECT_NEAR(out[1], -p(4.0), 1e-12);
    // Order 1: the line through the newest two points; order 0: the newest point.
    h->evaluate(h, 1, 4.0, &ov);
    EXPECT_NEAR(out[0], p(3.0) + (p(3.0) - p(2.0)), 1e-12);
    h->evaluate(h, 0, 4.0, &ov);
    EXPECT_EQ(out[0], p(3.0));
    // A time already stored is ignored.
    v = {100.0, 100.0};
    h->add(h, 2.0, &vv);
    h->evaluate(h, 2, 4.0, &ov);
    EXPECT_NEAR(out[0], p(4.0), 1e-12);
    h->clear(h);
    EXPECT_EQ(h->order(h), 0u);
    h->destroy(h);
    EXPECT_TRUE(
        msp_test::fails_cleanly([](PmAllocator* a) { return ne_lagrange_history_create(3, 2, a); },
                                [](NeLagrangeHistory* x, PmAllocator*) { x->destroy(x); }));
}

// A homotopy spy: G(x, s) = F(x) + (s - 1) F(x0), recording every parameter and reference.
struct SpyShift {
    PmMethodFactory base{};
    std::vector<double> params;
    std::vector<double> refs;  // first entry of each reference point
    struct Homotopy {
        PmHomotopy h;
        PmNonlinearProblem G;
        PmNonlinearProblem* F;
        SpyShift* spy;
        std::vector<double> d;
        double s = 0.0;
    };
    SpyShift() { base = {this, &create, &destroy}; }
    static void* create(PmMethodFactory* self, void* problem) {
        auto* F = static_cast<PmNonlinearProblem*>(problem);
        auto* hm = new Homotopy{};
        hm->F = F;
        hm->spy = static_cast<SpyShift*>(self->state);
        hm->d.assign(F->pattern->m, 0.0);
        hm->G = {hm, F->pattern, &residual, &jacobian, &tolerance, &noop};
        hm->h = {hm, &hm->G, &set_parameter, &set_reference, &destroy_h};
        return &hm->h;
    }
    static void residual(PmNonlinearProblem* p, const PmRealVector* x, PmRealVector* G) {
        auto* hm = static_cast<Homotopy*>(p->state);
        hm->F->residual(hm->F, x, G);
        for (size_t i = 0; i < G->count; ++i) G->data[i] += (hm->s - 1.0) * hm->d[i];
    }
    static void jacobian(PmNonlinearProblem* p, const PmRealVector* x, PmRealVector* J) {
        auto* hm = static_cast<Homotopy*>(p->state);
        hm->F->jacobian(hm->F, x, J);
    }
    static void tolerance(PmNonlinearProblem* p, const PmRealVector* x, PmRealVector* g) {
        auto* hm = static_cast<Homotopy*>(p->state);
        hm->F->tolerance(hm->F, x, g);
    }
    static void noop(PmNonlinearProblem*) {}
    static void set_parameter(PmHomotopy* h, double s) {
        auto* hm = static_cast<Homotopy*>(h->state);
        hm->s = s;
        hm->spy->params.push_back(s);
    }
    static void set_reference(PmHomotopy* h, const PmRealVector* x0) {
        auto* hm = static_cast<Homotopy*>(h->state);
        PmRealVector d{hm->d.size(), hm->d.data()};
        hm->F->residual(hm->F, x0, &d);
        hm->spy->refs.push_back(x0->data[0]);
    }
    static void destroy_h(PmHomotopy* h) { delete static_cast<Homotopy*>(h->state); }
    static void destroy(PmMethodFactory*) {}
};

// An inner method that always fails with a given code and counts its runs.
struct FailingFactory {
    PmMethodFactory base{};
    PmMethodInstance inst{};
    int code;
    int runs = 0;
    explicit FailingFactory(int c) : code(c) {
        base = {this, &create, &destroy};
        inst = {this, &stats, &run, &notify, &noop};
    }
    static void* create(PmMethodFactory* self, void*) {
        return &static_cast<FailingFactory*>(self->state)->inst;
    }
    static PmMethodStatistics stats(PmMethodInstance*) { return {{4, 2, -1, -1, -1}}; }
    static int run(PmMethodInstance* self, PmRealVector*) {
        auto* f = static_cast<FailingFactory*>(self->state);
        ++f->runs;
        return f->code;
    }
    static void notify(PmMethodInstance*, double) {}
    static void noop(PmMethodInstance*) {}
    static void destroy(PmMethodFactory*) {}
};

PmMethodFactory* plain_newton(uint64_t iterations) {
    return ne_newton_factory(pm_default_allocator(), pm_lu_solver_kind(), iterations, 1, 0, 1);
}

int run_once(PmMethodFactory* f, PmNonlinearProblem* p, std::vector<double>& x) {
    PmMethodInstance* inst = pm_method_factory_create(f, p);
    EXPECT_NE(inst, nullptr);
    PmRealVector xv = view(x);
    const int code = inst->run(inst, &xv);
    inst->destroy(inst);
    f->destroy(f);
    return code;
}

LambdaProblem cubic() {
    // x^3 - 2x + 2: Newton from 0 cycles between 0 and 1.
    return LambdaProblem(
        1, 1, [](const double* x, double* F) { F[0] = x[0] * x[0] * x[0] - 2.0 * x[0] + 2.0; },
        [](const double* x, double* J) { J[0] = 3.0 * x[0] * x[0] - 2.0; });
}

TEST(ContinuationSolver, ProblemSolvedAtOnceTakesOneFullStep) {
    LambdaProblem p(
        1, 1, [](const double* x, double* F) { F[0] = 2.0 * x[0] - 3.0; },
        [](const double*, double* J) { J[0] = 2.0; });
    SpyShift spy;
    std::vector<double> x{0.0};
    PmMethodFactory* f = ne_continuation_solver_factory_create(pm_default_allocator(), &spy.base,
                                                               plain_newton(100), 100, 2);
    EXPECT_EQ(run_once(f, p.get(), x), 0);
    EXPECT_NEAR(x[0], 1.5, 1e-12);
    EXPECT_EQ(spy.params, (std::vector<double>{1.0}));
}

TEST(ContinuationSolver, ReachesTheRootWherePlainNewtonCycles) {
    // The real root of x^3 - 2x + 2 by Cardano's formula.
    const double r =
        std::cbrt(-1.0 + std::sqrt(19.0 / 27.0)) + std::cbrt(-1.0 - std::sqrt(19.0 / 27.0));
    {
        LambdaProblem p = cubic();
        std::vector<double> x{0.0};
        EXPECT_NE(run_once(plain_newton(100), p.get(), x), 0);
    }
    LambdaProblem p = cubic();
    SpyShift spy;
    std::vector<double> x{0.0};
    PmMethodFactory* f = ne_continuation_solver_factory_create(pm_default_allocator(), &spy.base,
                                                               plain_newton(100), 100, 2);
    EXPECT_EQ(run_once(f, p.get(), x), 0);
    EXPECT_NEAR(x[0], r, 1e-9);
    EXPECT_GT(spy.params.size(), 1u);
    EXPECT_EQ(spy.params.back(), 1.0);
}

TEST(ContinuationSolver, FollowsThePathWherePlainNewtonDiverges) {
    // atan(x) = 1 from x0 = 10: the full Newton step overshoots further each time.
    LambdaProblem p(
        1, 1, [](const double* x, double* F) { F[0] = std::atan(x[0]) - 1.0; },
        [](const double* x, double* J) { J[0] = 1.0 / (1.0 + x[0] * x[0]); });
    std::vector<double> x{10.0};
    EXPECT_NE(run_once(plain_newton(20), p.get(), x), 0);
    SpyShift spy;
    x = {10.0};
    PmMethodFactory* f = ne_continuation_solver_factory_create(pm_default_allocator(), &spy.base,
                                                               plain_newton(20), 100, 2);
    EXPECT_EQ(run_once(f, p.get(), x), 0);
    EXPECT_NEAR(x[0], std::tan(1.0), 1e-9);
    // Steps grow by 2.5 after a success and shrink by 3 after a failure, never past 1.
    for (size_t i = 1; i < spy.params.size(); ++i) EXPECT_LE(spy.params[i], 1.0);
}

TEST(ContinuationSolver, StepLimitZeroReturnsOneWithoutSolving) {
    LambdaProblem p = cubic();
    SpyShift spy;
    FailingFactory inner(3);
    std::vector<double> x{0.25};
    PmMethodFactory* f =
        ne_continuation_solver_factory_create(pm_default_allocator(), &spy.base, &inner.base, 0, 2);
    EXPECT_EQ(run_once(f, p.get(), x), 1);
    EXPECT_EQ(inner.runs, 0);
    EXPECT_EQ(x[0], 0.25);
}

TEST(ContinuationSolver, NoProgressRestartsOnceFromAPerturbedStart) {
    LambdaProblem p = cubic();
    SpyShift spy;
    FailingFactory inner(3);
    std::vector<double> x{0.5};
    PmMethodFactory* f = ne_continuation_solver_factory_create(pm_default_allocator(), &spy.base,
                                                               &inner.base, 100, 2);
    PmMethodInstance* inst = pm_method_factory_create(f, p.get());
    PmRealVector xv = view(x);
    EXPECT_EQ(inst->run(inst, &xv), 3);
    // s = 1, 1/3, 1/9, ... down to 3^-16 (the last above 1.5e-8), in each of the two passes.
    ASSERT_EQ(inner.runs, 34);
    for (int k = 0; k < 17; ++k) {
        EXPECT_NEAR(spy.params[k], std::pow(3.0, -k), 1e-15 * std::pow(3.0, -k));
        EXPECT_EQ(spy.params[k + 17], spy.params[k]);
    }
    ASSERT_EQ(spy.refs.size(), 2u);
    EXPECT_EQ(spy.refs[0], 0.5);
    EXPECT_EQ(spy.refs[1], 0.5 + std::sqrt(2.220446049250313e-16));
    // The residual failure's rows are kept.
    const PmMethodStatistics st = inst->statistics(inst);
    EXPECT_EQ(st.rows[0], 4);
    EXPECT_EQ(st.rows[1], 2);
    inst->destroy(inst);
    f->destroy(f);
}

TEST(ContinuationSolver, GivesUpAfterMoreThanTenLinearAlgebraFailures) {
    LambdaProblem p = cubic();
    SpyShift spy;
    FailingFactory inner(2);
    std::vector<double> x{0.5};
    PmMethodFactory* f = ne_continuation_solver_factory_create(pm_default_allocator(), &spy.base,
                                                               &inner.base, 100, 2);
    EXPECT_EQ(run_once(f, p.get(), x), 2);
    EXPECT_EQ(inner.runs, 11);
}

TEST(ContinuationSolver, FailedCreationLeavesNothing) {
    LambdaProblem p = cubic();
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) -> PmMethodInstance* {
            SpyShift* spy = new SpyShift;
            PmMethodFactory* inner = ne_newton_factory(a, pm_lu_solver_kind(), 10, 1, 0, 0);
            PmMethodFactory* f = ne_continuation_solver_factory_create(a, &spy->base, inner, 10, 2);
            PmMethodInstance* inst = f ? pm_method_factory_create(f, p.get()) : nullptr;
            if (f) f->destroy(f);
            delete spy;
            return inst;
        },
        [](PmMethodInstance* i, PmAllocator*) { i->destroy(i); }));
}

// Bounded-variable maps.
struct MapCase {
    double a, b;
};

TEST(BoundedMap, MapsAndInversesRoundTripWithTheirSlopes) {
    const double inf = INFINITY;
    const MapCase cases[] = {{-inf, inf}, {1.0, inf}, {-inf, -2.0}, {-1.0, 3.0}};
    const double ys[] = {-7.0, -1.0, -0.3, 0.0, 0.4, 2.0, 9.0};
    for (const auto& c : cases) {
        const NeBoundMap* m = ne_bounded_map_select(c.a, c.b);
        for (double y : ys) {
            double x = 0.0, y2 = 12345.0, slope = 1.0;
            m->map(c.a, c.b, &y, &x);
            EXPECT_TRUE(x > c.a && x < c.b) << c.a << " " << c.b << " " << y;
            m->inverse(c.a, c.b, &x, &y2);
            EXPECT_NEAR(y2, y, 1e-12 * (1.0 + std::fabs(y)));
            // Central differences of the map against its slope.
            const double h = 1e-6;
            double xp = 0.0, xm = 0.0;
            const double yp = y + h, ym = y - h;
            m->map(c.a, c.b, &yp, &xp);
            m->map(c.a, c.b, &ym, &xm);
            m->scale(c.a, c.b, &y, &slope);
            EXPECT_NEAR(slope, (xp - xm) / (2 * h), 1e-7) << c.a << " " << c.b << " " << y;
        }
    }
    // Lower bound only: y = 0 maps to a + pi/2 with slope 1.
    const NeBoundMap* lower = ne_bounded_map_select(1.0, inf);
    double y0 = 0.0, x0 = 0.0, s0 = 3.0;
    lower->map(1.0, inf, &y0, &x0);
    lower->scale(1.0, inf, &y0, &s0);
    EXPECT_EQ(x0, 1.0 + 3.141592653589793 / 2.0);
    EXPECT_EQ(s0, 3.0);
    // On or outside a bound the inverse writes nothing.
    double y = 42.0, on = 1.0, out = 0.5;
    lower->inverse(1.0, inf, &on, &y);
    lower->inverse(1.0, inf, &out, &y);
    EXPECT_EQ(y, 42.0);
    // Far out the arctangent rounds to pi/2, and the plain sums would land on a bound or a
    // rounding step beyond it: the maps stay strictly inside, and NaN passes through.
    const MapCase bounded[] = {{-0.1, inf},   {0.0, inf},  {-inf, -4.7}, {-5.0, -4.7},
                               {0.0, 1e-300}, {1e17, inf}, {-inf, -1e17}};
    for (const auto& c : bounded) {
        const NeBoundMap* m = ne_bounded_map_select(c.a, c.b);
        for (double y : {-1e17, -1e300, -1.0, 0.0, 1.0, 1e17, 1e300}) {
            double x = 0.0;
            m->map(c.a, c.b, &y, &x);
            EXPECT_TRUE(x > c.a && x < c.b) << c.a << " " << c.b << " " << y << " " << x;
        }
        double y = NAN, x = 0.0;
        m->map(c.a, c.b, &y, &x);
        EXPECT_TRUE(std::isnan(x));
    }
    // Bounds whose sum or width overflows still map one-to-one with a finite slope, and so do
    // bounds whose width fits but not pi/2 times it (atan(9) (b - a) overflowed for +-0.8e308).
    const double big = 1.7976931348623157e308;
    const MapCase wide[] = {{-big, big},    {-1e308, 1e308},     {1e308, big},
                            {-big, -1e308}, {-0.8e308, 0.8e308}, {-1.2e308, 0.4e308}};
    for (const auto& c : wide) {
        const NeBoundMap* m = ne_bounded_map_select(c.a, c.b);
        for (double y : {-7.0, -0.3, 0.0, 0.4, 9.0}) {
            double x = 0.0, y2 = 12345.0, slope = 1.0, xp = 0.0, xm = 0.0;
            const double h = 1e-6, yp = y + h, ym = y - h;
            m->map(c.a, c.b, &y, &x);
            EXPECT_TRUE(x > c.a && x < c.b) << c.a << " " << c.b << " " << y << " " << x;
            m->inverse(c.a, c.b, &x, &y2);
            EXPECT_NEAR(y2, y, 1e-12 * (1.0 + std::fabs(y))) << c.a << " " << c.b;
            m->map(c.a, c.b, &yp, &xp);
            m->map(c.a, c.b, &ym, &xm);
            m->scale(c.a, c.b, &y, &slope);
            const double fd = (xp - xm) / (2 * h);
            EXPECT_NEAR(slope, fd, 1e-7 * std::fabs(fd)) << c.a << " " << c.b << " " << y;
        }
    }
    // A NaN bound counts as a finite one.
    EXPECT_EQ(ne_bounded_map_select(NAN, inf), lower);
    EXPECT_EQ(ne_bounded_map_select(-inf, inf)->scale, ne_bounded_map_select(-inf, inf)->scale);
    EXPECT_NE(ne_bounded_map_select(-inf, NAN), ne_bounded_map_select(-inf, inf));
}

TEST(BoundedSolver, SolvesInsideTheBoundsAndPassesFreeVariablesThrough) {
    // x0^2 = 4 and x1 = 3 - x0: with x0 >= 0 from a start on the bound, the positive root.
    LambdaProblem p(2, 2, msp_test::square_and_line, msp_test::square_and_line_jacobian);
    std::vector<double> lo{0.0, -INFINITY}, hi{INFINITY, INFINITY};
    PmRealVector lv = view(lo), hv = view(hi);
    PmMethodFactory* f = ne_bounded_solver_factory_create(
        ne_newton_factory(pm_default_allocator(), pm_lu_solver_kind(), 100, 40, 0, 1), &lv, &hv,
        pm_default_allocator());
    PmMethodInstance* inst = pm_method_factory_create(f, p.get());
    ASSERT_NE(inst, nullptr);
    std::vector<double> x{0.0, -5.0};
    PmRealVector xv = view(x);
    EXPECT_EQ(inst->run(inst, &xv), 0);
    EXPECT_NEAR(x[0], 2.0, 1e-9);
    EXPECT_NEAR(x[1], 1.0, 1e-9);
    // The bounds are read at every run: now x0 <= -1 gives the negative root.
    lo[0] = -INFINITY;
    hi[0] = -1.0;
    x = {5.0, 0.0};
    EXPECT_EQ(inst->run(inst, &xv), 0);
    EXPECT_NEAR(x[0], -2.0, 1e-9);
    EXPECT_NEAR(x[1], 5.0, 1e-9);
    // With no root inside, the iterate runs towards the bound but never past it (far out on
    // the arctangent the bound itself is the nearest double).
    lo[0] = 3.0;
    hi[0] = 4.0;
    x = {3.5, 0.0};
    EXPECT_NE(inst->run(inst, &xv), 0);
    EXPECT_GE(x[0], 3.0);
    EXPECT_LT(x[0], 3.5);
    // Bounds near the largest double: the slope there, about 1e308, overflows the mapped
    // Jacobian of x0^2 - 4, and the run must say so rather than succeed at F0 = -3.
    lo[0] = -1.7976931348623157e308;
    hi[0] = 1.7976931348623157e308;
    x = {1.0, 0.0};
    EXPECT_NE(inst->run(inst, &xv), 0);
    inst->destroy(inst);
    f->destroy(f);
    // With a slope that fits, their overflowing width still leaves the root reachable.
    LambdaProblem line(
        1, 1, [](const double* x, double* F) { F[0] = 0.5 * x[0] - 1.5; },
        [](const double*, double* J) { J[0] = 0.5; });
    f = ne_bounded_solver_factory_create(
        ne_newton_factory(pm_default_allocator(), pm_lu_solver_kind(), 100, 40, 0, 1), &lv, &hv,
        pm_default_allocator());
    inst = pm_method_factory_create(f, line.get());
    ASSERT_NE(inst, nullptr);
    for (double start : {1.0, -1e300, 1e307}) {
        std::vector<double> y{start};
        PmRealVector yv = view(y);
        EXPECT_EQ(inst->run(inst, &yv), 0) << start;
        EXPECT_NEAR(y[0], 3.0, 1e-9) << start;
    }
    inst->destroy(inst);
    f->destroy(f);
}

TEST(BoundedSolver, FailedCreationLeavesNothing) {
    LambdaProblem p = cubic();
    std::vector<double> lo{0.0}, hi{1.0};
    PmRealVector lv = view(lo), hv = view(hi);
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) -> PmMethodInstance* {
            PmMethodFactory* f = ne_bounded_solver_factory_create(
                ne_newton_factory(a, pm_lu_solver_kind(), 10, 1, 0, 0), &lv, &hv, a);
            PmMethodInstance* inst = f ? pm_method_factory_create(f, p.get()) : nullptr;
            if (f) f->destroy(f);
            return inst;
        },
        [](PmMethodInstance* i, PmAllocator*) { i->destroy(i); }));
}

}  // namespace
