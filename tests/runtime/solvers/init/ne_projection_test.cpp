#include "runtime/solvers/init/ne_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/solvers/init/ne_projection_held_rates.h"
#include "runtime/transforms/stages/ne_ss_ir.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/transforms/stages/linear_system.h"

namespace {

using msp_test::CountingAllocator;

// A constant matrix function from a dense row-major table (non-zeros stored).
PmMatrixExpr* constant(size_t m, size_t n, const std::vector<double>& rows, const NeDaeArgs* args,
                       PmAllocator* a) {
    size_t nnz = 0;
    for (double v : rows) nnz += v != 0.0;
    PmSparsityPattern* p = pm_pattern_new(nnz, m, n, a);
    PmRealVector* v = pm_real_vector_new(nnz, a);
    if (p == nullptr || v == nullptr) {
        if (p) pm_pattern_free(p, a);
        if (v) pm_real_vector_free(v, a);
        return nullptr;
    }
    int32_t e = 0;
    for (size_t j = 0; j < n; ++j) {
        for (size_t i = 0; i < m; ++i)
            if (rows[i * n + j] != 0.0) {
                p->ir[e] = static_cast<int32_t>(i);
                v->data[e++] = rows[i * n + j];
            }
        p->jc[j + 1] = e;
    }
    return pm_matfun_constant_owned(p, v, args, a);
}

std::string text(const char* t) { return t != nullptr ? t : "(none)"; }

struct Fixture {
    CountingAllocator alloc;
    NeDaeSizes sizes{};
    NeDaeArgs* args = nullptr;
    Fixture() { args = ne_dae_args_create(&sizes, alloc.get()); }
    ~Fixture() {
        ne_dae_args_free(args, alloc.get());
        EXPECT_EQ(alloc.live(), 0);
    }
    PmAllocator* a() { return alloc.get(); }
};

// Rows 0 and 1 independent, row 2 their sum: rank 2, null space of A spanned by (1, 1, -1).
const std::vector<double> kRedundant = {1, 0, 1, 0, 1, 1, 1, 1, 2};

TEST(NeProjection, MinimumNormCorrectionOverARedundantConstraint) {
    Fixture f;
    NeProjectionSolver* s = ne_orthogonal_projection_create(
        constant(3, 3, kRedundant, f.args, f.a()), 1e-10, false, f.a());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->update(s, f.args), nullptr);

    double zero[3] = {0, 0, 0};
    PmRealVector r0{3, zero};
    EXPECT_EQ(s->check(s, f.args, &r0), nullptr);
    double rv[3] = {1, 2, 3};  // consistent: r2 = r0 + r1
    PmRealVector r{3, rv};
    double xv[3] = {10, 20, 30};
    PmRealVector x{3, xv};
    EXPECT_EQ(s->solve(s, &x, &r), nullptr);
    const double d[3] = {xv[0] - 10, xv[1] - 20, xv[2] - 30};
    // A delta = r, and delta is orthogonal to null(A).
    EXPECT_NEAR(d[0] + d[2], 1.0, 1e-12);
    EXPECT_NEAR(d[1] + d[2], 2.0, 1e-12);
    EXPECT_NEAR(d[0] + d[1] - d[2], 0.0, 1e-12);
    // pinv(A) r by hand: delta = (0, 1, 1).
    EXPECT_NEAR(d[0], 0.0, 1e-12);
    EXPECT_NEAR(d[1], 1.0, 1e-12);
    EXPECT_NEAR(d[2], 1.0, 1e-12);

    rv[2] = 4.0;  // inconsistent
    EXPECT_EQ(text(s->check(s, f.args, &r)), "Constraints are inconsistent.");
    EXPECT_EQ(text(s->solve(s, &x, &r)), "Constraints are inconsistent.");
    s->destroy(s);

    // A residual on independent constraints only: the states, not the constraints.
    NeProjectionSolver* id = ne_orthogonal_projection_create(
        constant(2, 2, {1, 0, 0, 1}, f.args, f.a()), 1e-10, true, f.a());
    EXPECT_EQ(id->update(id, f.args), nullptr);
    PmRealVector r2{2, rv};
    EXPECT_EQ(text(id->check(id, f.args, &r2)), "States are inconsistent.");
    id->destroy(id);

    NeProjectionSolver* full = ne_orthogonal_projection_create(
        constant(3, 3, kRedundant, f.args, f.a()), 1e-10, true, f.a());
    EXPECT_EQ(text(full->update(full, f.args)), "Orthogonal projection is singular.");
    full->destroy(full);
}

TEST(NeProjection, SecondSetRowsSpannedByTheFirstAreDropped) {
    Fixture f;
    const std::vector<double> A = {1, 0, 1, 0, 1, 1};
    // Row 0 repeats A's row 0; row 1 pins the third state.
    NeProjectionSolver* s = ne_projection_create(constant(2, 3, A, f.args, f.a()),
                                                 constant(2, 3, {1, 0, 1, 0, 0, 1}, f.args, f.a()),
                                                 1e-10, false, f.a());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->update(s, f.args), nullptr);
    double rv[2] = {1, 2}, xv[3] = {0, 0, 0};
    PmRealVector r{2, rv}, x{3, xv};
    double zero[2] = {0, 0};
    PmRealVector r0{2, zero};
    EXPECT_EQ(s->check(s, f.args, &r0), nullptr);
    EXPECT_EQ(s->solve(s, &x, &r), nullptr);
    EXPECT_NEAR(xv[0], 1.0, 1e-12);
    EXPECT_NEAR(xv[1], 2.0, 1e-12);
    EXPECT_NEAR(xv[2], 0.0, 1e-12);
    s->destroy(s);

    // Without entries in B the solver is the one over A alone.
    NeProjectionSolver* plain =
        ne_projection_create(constant(2, 3, A, f.args, f.a()),
                             constant(2, 3, {0, 0, 0, 0, 0, 0}, f.args, f.a()), 1e-10, true, f.a());
    NeProjectionSolver* basic =
        ne_orthogonal_projection_create(constant(2, 3, A, f.args, f.a()), 1e-10, false, f.a());
    plain->update(plain, f.args);
    basic->update(basic, f.args);
    double x1[3] = {0, 0, 0}, x2[3] = {0, 0, 0};
    PmRealVector v1{3, x1}, v2{3, x2};
    plain->solve(plain, &v1, &r);
    basic->solve(basic, &v2, &r);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(x1[i], x2[i]);
    plain->destroy(plain);
    basic->destroy(basic);
}

// Over the index-reduced system of x0 + x1/2 - u1 + t/4 = 0 (with two more variables):
//   x0' = x1 + 2 x2,  2 x1' = -x0 + x3,  0 = -3 x1 + x3 + u0,  0 = x0 + x1/2 - u1 + t/4.
// Without held rates the second constraint set is empty.
msp_test::LinearSpec projected_spec() {
    msp_test::LinearSpec L;
    L.n = 4, L.k = 2, L.p = 2, L.o = 0;
    L.M = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    L.Jx = {0, -1, 0, 1, 1, 0, -3, 0.5, 2, 0, 0, 0, 0, 1, 1, 0};
    L.Ju = {0, 0, 1, 0, 0, 0, 0, -1};
    L.Jt = {0, 0, 0, 0.25};
    return L;
}

struct Projected {
    CountingAllocator alloc;
    NeSystem* ir = nullptr;
    NeDaeArgs* args = nullptr;
    NeDynamicStateProjector* projector = nullptr;
    explicit Projected(bool always, bool held_rates = false,
                       const msp_test::LinearSpec& L = projected_spec(),
                       NePatternEvaluator* (*constraint)(NeSystem*, PmAllocator*) = nullptr) {
        PmAllocator* a = alloc.get();
        NeSolverConfig config{};
        ir = ne_ss_ir_system_create(msp_test::linear_system_create(L, a), &config, nullptr, a);
        args = ne_system_zero_args(ir, a);
        PmMatrixExpr* B = nullptr;
        if (held_rates) {
            B = ne_projection_held_rates_create(ir, a);
        } else {
            PmSparsityPattern* empty = pm_pattern_new_empty(4, 4, a);
            B = pm_matfun_constant_owned(empty, pm_real_vector_new(0, a), args, a);
        }
        projector = ne_dynamic_state_projector_create(
            constraint ? constraint(ir, a) : ne_pattern_evaluator_create(ir, NE_M42_G_RESIDUAL, a),
            ne_method_evaluator_create(ir, NE_M44_DGDX_VALUES, NE_M43_DGDX_PATTERN, a), B, always,
            ir->f6_dynamic_index_reduction != 0, 1e-9, 2, a);
    }
    ~Projected() {
        projector->destroy(projector);
        ne_dae_args_free(args, alloc.get());
        ne_system_release(ir, alloc.get());
        EXPECT_EQ(alloc.live(), 0);
    }
    // The constraint x0 + x1/2 - u1 + t/4 off by 0.5 at x = (1, 2, 3, 4).
    void set_inconsistent() {
        const double x[4] = {1, 2, 3, 4};
        std::copy(x, x + 4, args->vars.data);
        args->inputs.data[1] = 2.0;
        args->time.data[0] = 2.0;
    }
};

TEST(NeDynamicStateProjector, ProjectsTheDifferentialStatesOntoTheConstraint) {
    Projected p(false);
    ASSERT_NE(p.projector, nullptr);
    p.set_inconsistent();  // c = 1 + 1 - 2 + 0.5 = 0.5
    EXPECT_EQ(text(p.projector->check(p.projector, p.args)), "Dynamic states are not consistent.");
    EXPECT_EQ(p.projector->solve(p.projector, p.args), nullptr);
    // delta = -c A' / (A A') with A = (1, 1/2): (-0.4, -0.2); algebraic variables untouched.
    EXPECT_NEAR(p.args->vars.data[0], 0.6, 1e-14);
    EXPECT_NEAR(p.args->vars.data[1], 1.8, 1e-14);
    EXPECT_EQ(p.args->vars.data[2], 3.0);
    EXPECT_EQ(p.args->vars.data[3], 4.0);
    EXPECT_EQ(p.projector->check(p.projector, p.args), nullptr);

    // Within the tolerance nothing moves.
    const double before = p.args->vars.data[0];
    p.args->vars.data[0] += 1e-12;
    EXPECT_EQ(p.projector->solve(p.projector, p.args), nullptr);
    EXPECT_EQ(p.args->vars.data[0], before + 1e-12);
}

TEST(NeDynamicStateProjector, AlwaysFlagProjectsEvenWhenConsistent) {
    Projected p(true);
    p.args->vars.data[0] = 1e-12;  // c = 1e-12, within the tolerance
    EXPECT_EQ(p.projector->solve(p.projector, p.args), nullptr);
    EXPECT_NEAR(p.args->vars.data[0] + 0.5 * p.args->vars.data[1], 0.0, 1e-20);
    EXPECT_NE(p.args->vars.data[0], 1e-12);
}

// Method 42 with the residual it writes but a failing status.
int32_t g_constraint_status = 0;
NePatternEvaluator* failing_constraint(NeSystem* ir, PmAllocator* a) {
    struct Failing {
        NePatternEvaluator e;
        NePatternEvaluator* inner;
        PmAllocator* a;
    };
    auto* f = pm_alloc<Failing>(a, 1);
    f->inner = ne_pattern_evaluator_create(ir, NE_M42_G_RESIDUAL, a);
    f->a = a;
    f->e.state = f;
    f->e.evaluate = [](const NeDaeArgs* args, void* r, void* state) -> int32_t {
        NePatternEvaluator* in = static_cast<Failing*>(state)->inner;
        in->evaluate(args, r, in->state);
        return g_constraint_status;
    };
    f->e.input_block = nullptr;
    f->e.destroy = [](NePatternEvaluator* self) {
        auto* me = reinterpret_cast<Failing*>(self);
        me->inner->destroy(me->inner);
        me->a->release(me->a, me);
    };
    return &f->e;
}

// A residual that is NaN, infinite or cannot be evaluated is never consistent, and the
// projection that cannot correct it leaves every state as it was.
TEST(NeDynamicStateProjector, AFailedProjectionLeavesTheStates) {
    struct Case {
        const char* name;
        bool always;
        double u1;       // NaN makes c(x) NaN, an infinity infinite
        int32_t status;  // of method 42
        double offset;   // added to x0 (0: consistent)
    };
    const Case cases[] = {
        {"NaN residual", false, NAN, 0, 0.0},
        {"NaN residual, always", true, NAN, 0, 0.0},
        {"infinite residual", false, INFINITY, 0, 0.0},
        {"infinite residual, always", true, -INFINITY, 0, 0.0},
        {"failed evaluation, consistent values", false, 2.0, 1, -0.5},
        {"failed evaluation, always", true, 2.0, 1, -0.5},
        {"failed evaluation, inconsistent values", false, 2.0, 1, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_constraint_status = c.status;
        Projected p(c.always, false, projected_spec(), failing_constraint);
        ASSERT_NE(p.projector, nullptr);
        p.set_inconsistent();  // c = 0.5 at u1 = 2
        p.args->inputs.data[1] = c.u1;
        p.args->vars.data[0] += c.offset;
        const double before[4] = {p.args->vars.data[0], 2, 3, 4};
        EXPECT_EQ(text(p.projector->check(p.projector, p.args)),
                  "Dynamic states are not consistent.");
        EXPECT_EQ(text(p.projector->solve(p.projector, p.args)),
                  "Failed to satisfy dynamic state constraints.");
        for (int i = 0; i < 4; ++i) EXPECT_EQ(p.args->vars.data[i], before[i]) << i;
    }
    g_constraint_status = 0;
}

// Held rates: rows of M' S J, S the first mask. After index reduction M has rows
// (1, 0, 0, 0), (0, 2, 0, 0) and the constraint's (1, 1/2, 0, 0), whose own Jacobian row is
// cleared, so B's rows over (x0, x1) are x0' = x1 + 2 x2 seen by x0: (0, 1), and
// 2 x1' = -x0 + x3 seen by x1: (-2, 0). With A = (1, 1/2) only one of them can be held:
// the larger is offered first and kept, the other is cleared.
TEST(NeDynamicStateProjector, HeldRatesKeepTheRatesTheConstraintLeavesFree) {
    struct Case {
        const char* name;
        std::vector<uint8_t> f66, f15;
        double x0, x1;  // after the projection
    };
    const Case cases[] = {
        // Row (-2, 0) is offered first (larger norm): x0 is held, x1 takes the correction.
        {"both rows", {}, {}, 1.0, 1.0},
        // x1's equation has a varying Jacobian and no method-15 flag: only x0's row is held.
        {"first mask", {0, 1, 0, 0}, {}, 0.5, 2.0},
        // Method 15 marks x0's equation: its row goes first and is kept.
        {"second mask first", {}, {1, 0, 0, 0}, 0.5, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        msp_test::LinearSpec L = projected_spec();
        L.f66 = c.f66;
        L.f15 = c.f15;
        Projected p(false, true, L);
        ASSERT_NE(p.projector, nullptr);
        p.set_inconsistent();
        EXPECT_EQ(p.projector->solve(p.projector, p.args), nullptr);
        EXPECT_EQ(p.projector->check(p.projector, p.args), nullptr);
        EXPECT_NEAR(p.args->vars.data[0], c.x0, 1e-14);
        EXPECT_NEAR(p.args->vars.data[1], c.x1, 1e-14);
        EXPECT_NEAR(p.args->vars.data[0] + 0.5 * p.args->vars.data[1] - 2.0 + 0.5, 0.0, 1e-14);
        EXPECT_EQ(p.args->vars.data[2], 3.0);
        EXPECT_EQ(p.args->vars.data[3], 4.0);
    }
}

// Rows that repeat a constraint row or an earlier held row hold no values.
TEST(NeDynamicStateProjector, HeldRatesDropRedundantRows) {
    CountingAllocator alloc;
    PmAllocator* a = alloc.get();
    msp_test::LinearSpec L = projected_spec();
    // x0' = x0 + x1/2: its row repeats the constraint's.
    L.Jx = {1, -1, 0, 1, 0.5, 0, -3, 0.5, 0, 0, 0, 0, 0, 1, 1, 0};
    NeSolverConfig config{};
    NeSystem* ir =
        ne_ss_ir_system_create(msp_test::linear_system_create(L, a), &config, nullptr, a);
    PmMatrixExpr* B = ne_projection_held_rates_create(ir, a);
    ASSERT_NE(B, nullptr);
    NeDaeArgs* args = ne_system_zero_args(ir, a);
    PmRealVector* v = pm_real_vector_new(pm_pattern_nnz(B->pattern), a);
    pm_expr_evaluate(B, args, v);
    // Row per stored value; only x1's row (-2, 0, 0, 2) is held.
    std::vector<double> rows[4];
    for (size_t j = 0; j < B->pattern->n; ++j)
        for (int32_t k = B->pattern->jc[j]; k < B->pattern->jc[j + 1]; ++k)
            if (v->data[k] != 0.0) rows[B->pattern->ir[k]].push_back(v->data[k]);
    EXPECT_TRUE(rows[0].empty());
    EXPECT_EQ(rows[1], (std::vector<double>{-2.0, 2.0}));
    EXPECT_TRUE(rows[2].empty());
    EXPECT_TRUE(rows[3].empty());
    pm_real_vector_free(v, a);
    pm_expr_destroy(B);
    ne_dae_args_free(args, a);
    ne_system_release(ir, a);
    EXPECT_EQ(alloc.live(), 0);
}

TEST(NeDynamicStateProjector, HeldRatesFailCleanlyWhenMemoryRunsOut) {
    CountingAllocator system_alloc;
    NeSolverConfig config{};
    NeSystem* ir =
        ne_ss_ir_system_create(msp_test::linear_system_create(projected_spec(), system_alloc.get()),
                               &config, nullptr, system_alloc.get());
    long where = -1;
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) { return ne_projection_held_rates_create(ir, a); },
        [](PmMatrixExpr* B, PmAllocator*) { pm_expr_destroy(B); }, &where))
        << where;
    ne_system_release(ir, system_alloc.get());
}

TEST(NeProjection, FailsCleanlyWhenMemoryRunsOut) {
    CountingAllocator args_alloc;
    NeDaeSizes sizes{};
    NeDaeArgs* args = ne_dae_args_create(&sizes, args_alloc.get());
    long where = -1;
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) {
            return ne_projection_create(constant(2, 3, {1, 0, 1, 0, 1, 1}, args, a),
                                        constant(2, 3, {1, 0, 1, 0, 0, 1}, args, a), 1e-10, false,
                                        a);
        },
        [](NeProjectionSolver* s, PmAllocator*) { s->destroy(s); }, &where))
        << where;
    ne_dae_args_free(args, args_alloc.get());
}

TEST(NeDynamicStateProjector, VariableMasks) {
    CountingAllocator alloc;
    msp_test::LinearSpec L;
    L.n = 4, L.k = 1;
    L.M = std::vector<double>(16, 0.0);
    L.Jx = std::vector<double>(16, 0.0);
    L.f15 = {1, 0, 0, 1};
    L.f66 = {1, 1, 0, 1};
    L.f13 = {0, 0, 1, 0};
    NeSystem* s = msp_test::linear_system_create(L, alloc.get());
    NeIrVariableMasks m = ne_ir_variable_masks_get(s, alloc.get());
    ASSERT_NE(m.first, nullptr);
    EXPECT_EQ(std::vector<int>(m.first->data, m.first->data + 4), (std::vector<int>{1, 0, 0, 1}));
    EXPECT_EQ(std::vector<int>(m.second->data, m.second->data + 4), (std::vector<int>{1, 0, 0, 1}));
    pm_bool_vector_free(m.first, alloc.get());
    pm_bool_vector_free(m.second, alloc.get());
    ne_system_release(s, alloc.get());
    EXPECT_EQ(alloc.live(), 0);
}

}  // namespace
