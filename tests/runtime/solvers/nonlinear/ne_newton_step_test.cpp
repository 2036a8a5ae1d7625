/*
 * Checks the Newton step that solves a block's unknowns through a parameterised problem, the guard
 * adapter around that step, and the linear instance helpers. TestProblem supplies both the
 * parameterised problem and the implicit problem around it: prepare reads the unknowns out of the
 * block's states, the Newton method solves them, and finish writes the states back. finish also
 * writes the discrete state when the work vector is long enough. Block keeps one integer
 * parameter, three states and one discrete state in arrays the args point at, so results are read
 * straight from them. Each factory is destroyed after every step built from it.
 */
#include "runtime/solvers/nonlinear/ne_newton_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/solvers/nonlinear/ne_newton.h"
#include "runtime/solvers/nonlinear/ne_solver_adapter.h"
#include "tests/runtime/foundation/default_alloc_counter.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

using msp_test::CountingAllocator;

// Unknowns: states 1 and 2 of a block with one integer parameter, three states and one
// discrete state. F(u) = (u0^2 - p0, u1 - u0), or with the dependent form
// (u0 + u1 - 1, 2 u0 + 2 u1 - c), c = state 0 at prepare, whose rows are both masked.
struct TestProblem {
    PmParamProblem param{};
    NeImplicitProblem imp{};
    PmSparsityPattern* pattern = pm_pattern_new_full(2, 2, pm_default_allocator());
    bool dependent = false;
    // Both rows are masked in the dependent form; otherwise row_mask stays null.
    uint8_t mask_data[2] = {1, 1};
    PmBoolVector mask{2, mask_data};
    int destroyed = 0;
    double c = 0.0;  // the dependent form's constant, taken from state 0 by prepare

    explicit TestProblem(bool dep = false) : dependent(dep) {
        param = {this, pattern, 1, residual, jacobian, tolerance, update, param_destroy};
        imp.problem = &param;
        imp.row_mask = dep ? &mask : nullptr;
        imp.data = this;
        imp.prepare = prepare;
        imp.finish = finish;
        imp.sizes = sizes;
        imp.translate = translate;
        imp.destroy = destroy;
    }
    ~TestProblem() { pm_pattern_free(pattern, pm_default_allocator()); }
    static TestProblem* of(PmParamProblem* p) { return static_cast<TestProblem*>(p->state); }
    static void residual(PmParamProblem* P, const PmIntVector* p, const PmRealVector* x,
                         PmRealVector* F) {
        const double* u = x->data;
        if (of(P)->dependent) {
            F->data[0] = u[0] + u[1] - 1.0;
            // Row 1 is twice row 0 apart from c, so the two rows agree only when c = 2.
            F->data[1] = 2.0 * u[0] + 2.0 * u[1] - of(P)->c;
        } else {
            F->data[0] = u[0] * u[0] - p->data[0];
            F->data[1] = u[1] - u[0];
        }
    }
    static void jacobian(PmParamProblem* P, const PmIntVector*, const PmRealVector* x,
                         PmRealVector* J) {
        if (of(P)->dependent) {
            // Column-major over the full pattern: both columns are (1, 2), so J is singular.
            double v[4] = {1.0, 2.0, 1.0, 2.0};
            for (int i = 0; i < 4; ++i) J->data[i] = v[i];
        } else {
            // Column-major: data[0] = dF0/du0 = 2 u0, data[1] = dF1/du0 = -1, data[2] = dF0/du1 =
            // 0, data[3] = dF1/du1 = 1.
            J->data[0] = 2.0 * x->data[0];
            J->data[1] = -1.0;
            J->data[2] = 0.0;
            J->data[3] = 1.0;
        }
    }
    static void tolerance(PmParamProblem*, const PmIntVector*, const PmRealVector*,
                          PmRealVector* g) {
        for (size_t i = 0; i < g->count; ++i) g->data[i] = 1e-12;
    }
    static void update(PmParamProblem*, const PmIntVector* in, const PmRealVector*,
                       PmIntVector* out) {
        pm_int_vector_copy(out, in);
    }
    static void param_destroy(PmParamProblem*) {}
    static void prepare(NeImplicitProblem* self, const NeDaeArgs* args, PmRealVector* u) {
        // Takes c from state 0 and the unknowns from states 1 and 2, so state 0 stays outside the
        // solve.
        static_cast<TestProblem*>(self->data)->c = args->vars.data[0];
        u->data[0] = args->vars.data[1];
        u->data[1] = args->vars.data[2];
    }
    static void finish(NeImplicitProblem*, const NeDaeArgs* args, const PmRealVector* u,
                       PmRealVector* work) {
        // Starts from the block's states so that state 0 is carried over unchanged.
        for (size_t i = 0; i < 3; ++i) work->data[i] = args->vars.data[i];
        work->data[1] = u->data[0];
        work->data[2] = u->data[1];
        if (work->count > 3) work->data[3] = u->data[1] + 100.0;  // the discrete state
    }
    static NeDaeSizes* sizes(NeDaeSizes* out, const NeImplicitProblem*) {
        ne_dae_sizes_init(out);
        // The counts describe the block layout of the header: one integer parameter, three states
        // and one discrete state.
        out->count[1] = 1;
        out->count[5] = 3;
        out->count[6] = 1;
        return out;
    }
    static void translate(PmMethodStatistics* out, const NeImplicitProblem*,
                          const PmMethodStatistics* s) {
        // Shifts each reported row by one and keeps -1 as no row, so row 0 of the method reads as
        // 1.
        for (int i = 0; i < 5; ++i) out->rows[i] = s->rows[i] >= 0 ? s->rows[i] + 1 : -1;
    }
    static void destroy(NeImplicitProblem* self) {
        ++static_cast<TestProblem*>(self->data)->destroyed;
    }
};

struct Block {
    int32_t p[1];
    double x[3];
    double w[1];
    NeDaeArgs args{};
    Block(int32_t p0, double x0, double x1, double x2, double w0) : p{p0}, x{x0, x1, x2}, w{w0} {
        args.int_discrete = {1, p};
        args.vars = {3, x};
        args.real_discrete = {1, w};
    }
};

// Wraps a Newton method with 50 iterations and 10 halvings in the problem adapter. fallback turns
// on the normal-equations path for singular Jacobians.
PmMethodFactory* newton(PmAllocator* a, uint8_t fallback = 0) {
    return ne_problem_adapter_factory_create(
        ne_newton_factory(a, pm_lu_solver_factory(), 50, 10, 0, fallback), a);
}

TEST(NewtonStep, SolvesTheRangeAndWritesBackOnlyOnSuccess) {
    CountingAllocator a;
    PmMethodFactory* f = newton(a.get());
    TestProblem tp;
    // With -1.0 there is no contradiction check;
    // ContradictoryMaskedRowsReturn5WhenTheThresholdIsGiven uses a positive threshold.
    NeNewtonStep* step = ne_newton_step_create(f, &tp.imp, -1.0, a.get());
    ASSERT_NE(step, nullptr);

    Block ok(4, 7.0, 1.0, 1.0, -3.0);
    // The count is taken after creation, so only the solve is measured.
    const long before = a.allocs;
    EXPECT_EQ(step->solve(step, &ok.args), 0);
    EXPECT_EQ(a.allocs, before);  // a solve allocates nothing
    EXPECT_EQ(ok.x[0], 7.0);
    // p0 = 4, so u0 goes from 1 to 2, and u1 follows u0.
    EXPECT_NEAR(ok.x[1], 2.0, 1e-12);
    EXPECT_EQ(ok.x[2], ok.x[1]);
    EXPECT_EQ(ok.p[0], 4);
    EXPECT_EQ(ok.w[0], -3.0);  // a plain step leaves the discrete states alone
    PmMethodStatistics st;
    step->statistics(&st, step);
    // -1 means no failing row after a successful solve.
    EXPECT_EQ(st.rows[0], -1);

    Block bad(-1, 7.0, 3.0, 1.0, -3.0);  // u0^2 = -1 has no root
    // The failure returns 3 and leaves states 1 and 2 at their inputs.
    EXPECT_EQ(step->solve(step, &bad.args), 3);
    EXPECT_EQ(bad.x[1], 3.0);
    EXPECT_EQ(bad.x[2], 1.0);
    step->statistics(&st, step);
    EXPECT_EQ(st.rows[0], 1);  // row 0 of the method, shifted by the problem's translate

    step->destroy(step);
    EXPECT_EQ(tp.destroyed, 0);  // not owned
    f->destroy(f);
    EXPECT_EQ(a.live(), 0);
}

TEST(NewtonStep, ExtendedStepWritesTheDiscreteStatesAndOwnedProblemIsDestroyed) {
    CountingAllocator a;
    PmMethodFactory* f = newton(a.get());
    TestProblem tp;
    NeNewtonStep* ext = ne_newton_step_create_extended(f, &tp.imp, -1.0, a.get());
    Block b(9, 0.0, 1.0, 1.0, -3.0);
    // p0 = 9 gives u0 = u1 = 3, so the discrete state becomes 3 + 100.
    EXPECT_EQ(ext->solve(ext, &b.args), 0);
    EXPECT_NEAR(b.x[1], 3.0, 1e-12);
    EXPECT_EQ(b.w[0], b.x[2] + 100.0);
    ext->destroy(ext);

    // The self_aux step owns the problem: destroying the step calls the problem's destroy once.
    NeNewtonStep* own = ne_newton_step_create_self_aux(f, &tp.imp, -1.0, a.get());
    own->destroy(own);
    EXPECT_EQ(tp.destroyed, 1);
    f->destroy(f);
    EXPECT_EQ(a.live(), 0);
}

TEST(NewtonStep, ContradictoryMaskedRowsReturn5WhenTheThresholdIsGiven) {
    CountingAllocator a;
    PmMethodFactory* f = newton(a.get(), 1);
    TestProblem tp(true);
    NeNewtonStep* checked = ne_newton_step_create(f, &tp.imp, 1e-9, a.get());
    NeNewtonStep* unchecked = ne_newton_step_create(f, &tp.imp, -1.0, a.get());
    ASSERT_NE(checked, nullptr);
    // Row 1 is twice row 0, so F1 - 2 F0 = 2 - c must vanish.
    Block bad(0, 3.0, 5.0, 5.0, 0.0);
    // c = 3 gives 2 - c = -1, beyond 1e-9, so the checked step returns 5 and leaves the states
    // unchanged.
    EXPECT_EQ(checked->solve(checked, &bad.args), 5);
    EXPECT_EQ(bad.x[1], 5.0);
    // Without the threshold, the same mismatch is not reported as 5.
    EXPECT_NE(unchecked->solve(unchecked, &bad.args), 5);
    Block good(0, 2.0, 5.0, 5.0, 0.0);
    // c = 2 makes the rows consistent, and the fallback reaches a point with u0 + u1 = 1.
    EXPECT_EQ(checked->solve(checked, &good.args), 0);
    EXPECT_NEAR(good.x[1] + good.x[2], 1.0, 1e-9);
    checked->destroy(checked);
    unchecked->destroy(unchecked);
    f->destroy(f);
    EXPECT_EQ(a.live(), 0);
}

TEST(NewtonStep, FailedAllocationsLeaveNothing) {
    TestProblem tp(true);
    PmMethodFactory* f = nullptr;
    // Builds the factory and then the step from the same allocator. If the step fails, the factory
    // is destroyed here so nothing stays live.
    auto make = [&](PmAllocator* al) -> NeNewtonStep* {
        f = newton(al, 1);
        if (!f) return nullptr;
        NeNewtonStep* s = ne_newton_step_create(f, &tp.imp, 1e-9, al);
        if (!s) f->destroy(f);
        return s;
    };
    auto destroy = [&](NeNewtonStep* s, PmAllocator*) {
        s->destroy(s);
        f->destroy(f);
    };
    long where = 0;
    EXPECT_TRUE(msp_test::fails_cleanly(make, destroy, &where)) << where;
}

struct Guard {
    // state is this, so check finds its Guard. A nonzero refuse makes the adapter return 3 without
    // solving.
    NeSolverGuard base{&check, this};
    int32_t refuse = 0;
    int calls = 0;
    static int32_t check(NeSolverGuard* g, const NeDaeArgs*, const PmBoolVector*,
                         const PmBoolVector*) {
        auto* self = static_cast<Guard*>(g->state);
        ++self->calls;
        return self->refuse;
    }
};

TEST(SolverAdapter, GuardRefusalGives3AndOtherwiseTheStepSolves) {
    TestProblem tp;
    msp_test::DefaultAllocCounter d;
    PmMethodFactory* f = newton(pm_default_allocator());
    NeNewtonStep* step = ne_newton_step_create(f, &tp.imp, -1.0, pm_default_allocator());
    Guard g;
    // The adapter borrows the step and the guard; the test destroys the step and the factory
    // itself, after the adapter.
    NeModeSolver* s = ne_solver_adapter_create(step, &g.base);
    ASSERT_NE(s, nullptr);
    Block b(4, 0.0, 1.0, 1.0, 0.0);
    g.refuse = 1;
    EXPECT_EQ(s->solve(s, &b.args, nullptr, nullptr), 3);
    EXPECT_EQ(b.x[1], 1.0);
    g.refuse = 0;
    EXPECT_EQ(s->solve(s, &b.args, nullptr, nullptr), 0);
    EXPECT_NEAR(b.x[1], 2.0, 1e-12);
    // The guard runs once per solve, refusals included.
    EXPECT_EQ(g.calls, 2);
    Block bad(-1, 0.0, 3.0, 1.0, 0.0);
    // p0 = -1 has no root, so the step itself fails with 3.
    EXPECT_EQ(s->solve(s, &bad.args, nullptr, nullptr), 3);
    PmMethodStatistics st;
    s->statistics(&st, s);
    EXPECT_EQ(st.rows[0], 1);  // the step's translated rows
    s->destroy(s);
    step->destroy(step);
    f->destroy(f);
    EXPECT_EQ(d.live(), 0);
}

TEST(LinearInstance, FactorSolveAndZeroOnFailure) {
    CountingAllocator a;
    PmSparsityPattern* P = pm_pattern_new_full(2, 2, a.get());
    NeLinearInstance* h = ne_linear_instance_create(pm_lu_solver_factory(), P, a.get());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->rows, 2u);
    EXPECT_EQ(h->nnz, 4u);
    // [2 1; 1 3] x = [3; 5] -> x = (0.8, 1.4)
    double v[4] = {2.0, 1.0, 1.0, 3.0}, b[2] = {3.0, 5.0}, x[2] = {9.0, 9.0};
    PmRealVector vv{4, v}, bv{2, b}, xv{2, x};
    // Returns 1 on success. The values are column-major, which here equals row-major because the
    // matrix is symmetric.
    EXPECT_EQ(ne_linear_factor_solve(h, &xv, &vv, &bv), 1);
    EXPECT_NEAR(x[0], 0.8, 1e-15);
    EXPECT_NEAR(x[1], 1.4, 1e-15);
    double s[4] = {1.0, 2.0, 1.0, 2.0};
    PmRealVector sv{4, s};
    // Singular values: the call returns something other than 1 and zeroes x.
    EXPECT_NE(ne_linear_factor_solve(h, &xv, &sv, &bv), 1);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(x[1], 0.0);

    PmLinearSolver* fac =
        ne_linear_instance_create_factored(pm_lu_solver_factory(), P, &vv, a.get());
    ASSERT_NE(fac, nullptr);
    EXPECT_EQ(fac->solve(fac, v, x, b), 1);
    EXPECT_NEAR(x[1], 1.4, 1e-15);
    pm_linear_solver_destroy(fac);
    // A singular matrix makes the factored builder return NULL.
    EXPECT_EQ(ne_linear_instance_create_factored(pm_lu_solver_factory(), P, &sv, a.get()), nullptr);

    ne_linear_instance_free(h, a.get());
    // A null instance is accepted.
    ne_linear_instance_free_if(nullptr, a.get());
    pm_pattern_free(P, a.get());
    EXPECT_EQ(a.live(), 0);
}

}  // namespace
