// Initial-condition systems over small DAEs whose consistent states are known by hand.
#include "runtime/solvers/init/ne_init_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"
#include "runtime/solvers/init/ne_initial_conditions.h"
#include "runtime/solvers/nonlinear/ne_solver_factories.h"
#include "tests/runtime/solvers/init/init_fixture.h"

namespace {

using msp_test::DaeModel;
using msp_test::DaeSystem;
using msp_test::modules_config;

struct Built {
    DaeSystem sys;
    NeImplicitProblem* problem = nullptr;
    NeDaeArgs* args = nullptr;
    explicit Built(DaeModel model, const int32_t* table = NE_INIT_CLASS_TABLE_IDENTITY)
        : sys(std::move(model)) {
        const NeSolverConfig c = modules_config();
        args = ne_system_zero_args(sys.get(), pm_default_allocator());
        problem = ne_initial_solver_create(sys.get(), args, table, &c, 1e-9);
    }
    ~Built() {
        if (problem) problem->destroy(problem);
        ne_dae_args_free(args, pm_default_allocator());
    }
    size_t rows() const { return problem->problem->pattern->m; }
    size_t unknowns() const { return problem->problem->pattern->n; }
};

// Runs the continuation over the Newton pair on the problem from the block's values; u holds
// the unknowns afterwards.
int solve_unknowns(Built& b, std::vector<double>& u) {
    NeImplicitProblem* P = b.problem;
    u.assign(b.unknowns(), 0.0);
    PmRealVector uv{u.size(), u.data()};
    P->prepare(P, b.args, &uv);
    PmMethodFactory* f = pm_adapter_factory_new(
        ne_continuation_newton_factory(pm_lu_solver_kind(), 100, pm_default_allocator()),
        pm_default_allocator());
    PmParamMethodInstance* inst = pm_param_method_factory_create(f, P->problem);
    std::vector<int32_t> p(P->problem->param_count);
    PmIntVector pv{p.size(), p.data()};
    const int code = inst->run(inst, &pv, &uv);
    inst->destroy(inst);
    f->destroy(f);
    return code;
}

TEST(InitSystem, RowCountsAndForms) {
    DaeModel none = msp_test::rc_circuit();
    none.var_priority = {0, 1};
    Built plain(none);
    ASSERT_NE(plain.problem, nullptr);
    EXPECT_EQ(plain.rows(), 4u);  // 2n: no held target
    EXPECT_EQ(plain.unknowns(), 4u);
    Built held(msp_test::rc_circuit());
    EXPECT_EQ(held.rows(), 5u);
    EXPECT_EQ(held.unknowns(), 4u);
    // One class-2 variable selects the least-squares form: a multiplier per row.
    DaeModel weighted = msp_test::rc_circuit();
    weighted.var_priority = {3, 2};
    Built ls(weighted);
    EXPECT_EQ(ls.unknowns(), 4u + 5u);
    EXPECT_EQ(ls.rows(), 5u + 4u);
    EXPECT_EQ(ne_init_problem_lower(ls.problem)->count, 9u);
}

TEST(InitSystem, CircuitPlainFormGivesTheConsistentState) {
    Built b(msp_test::rc_circuit());
    std::vector<double> u;
    ASSERT_EQ(solve_unknowns(b, u), 0);
    // Node: (1 - vn)/1 = (vn - 0.5)/3, so vn = 0.875; C vC' = (vn - vC)/3.
    // Plain order with one differential variable: [vC', vn, vC, vn'].
    EXPECT_NEAR(u[0], (0.875 - 0.5) / 6.0, 1e-12);
    EXPECT_NEAR(u[1], 0.875, 1e-12);
    EXPECT_NEAR(u[2], 0.5, 1e-12);
    // extract: x then w.
    std::vector<double> out(2);
    PmRealVector ov{2, out.data()};
    PmRealVector uv{u.size(), u.data()};
    b.problem->finish(b.problem, b.args, &uv, &ov);
    EXPECT_EQ(out[0], u[2]);
    EXPECT_EQ(out[1], u[1]);

    // A real discrete state follows the variables; it sits after the 2n rates and variables.
    DaeModel with_w = msp_test::rc_circuit();
    with_w.mw = 1;
    with_w.w_priority = {3};
    Built c(with_w);
    ASSERT_NE(c.problem, nullptr);
    double z[5] = {10, 11, 12, 13, 14}, x[3] = {};
    PmRealVector zv{5, z}, xv{3, x};
    c.problem->finish(c.problem, c.args, &zv, &xv);
    EXPECT_EQ(std::vector<double>(x, x + 3), (std::vector<double>{12, 11, 14}));
}

TEST(InitSystem, RowMaskFollowsFlagsAndMassRows) {
    struct Case {
        uint8_t mass_constant, index_reduction, flag_row1;
        std::vector<uint8_t> mask;  // plain order: DAE 0, DAE 1, target, g 0, g 1
    };
    const Case cases[] = {{1, 0, 0, {1, 1, 1, 1, 1}},
                          {0, 0, 0, {0, 1, 1, 1, 1}},
                          {1, 1, 0, {1, 1, 1, 0, 0}},
                          {1, 0, 1, {1, 0, 1, 1, 1}}};
    for (const auto& c : cases) {
        DaeModel s = msp_test::rc_circuit();
        s.mass_constant = c.mass_constant;
        s.index_reduction = c.index_reduction;
        s.eq_flag66 = {0, c.flag_row1};
        Built b(s);
        ASSERT_NE(b.problem->row_mask, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(b.problem->row_mask->data, b.problem->row_mask->data + 5),
                  c.mask);
    }
}

TEST(InitSystem, BoundsOnlyOnTheVariables) {
    DaeModel s = msp_test::rc_circuit();
    s.lower = {-1.0, 0.25};
    s.upper = {INFINITY, 2.0};
    Built b(s);
    std::vector<double> u(4);
    PmRealVector uv{4, u.data()};
    b.problem->prepare(b.problem, b.args, &uv);
    const PmRealVector* lo = ne_init_problem_lower(b.problem);
    const PmRealVector* hi = ne_init_problem_upper(b.problem);
    // Plain order [vC', vn, vC, vn']: vn at 1, vC at 2.
    const double l[] = {-INFINITY, 0.25, -1.0, -INFINITY};
    const double h[] = {INFINITY, 2.0, INFINITY, INFINITY};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(lo->data[i], l[i]) << i;
        EXPECT_EQ(hi->data[i], h[i]) << i;
    }
}

TEST(InitSystem, StatisticsRowsMapIntoTheDaeBlock) {
    Built b(msp_test::rc_circuit());
    const PmMethodStatistics in = {{4, 1, 2, 0, -1}};
    PmMethodStatistics out;
    b.problem->translate(&out, b.problem, &in);
    EXPECT_EQ(out.rows[0], 1);
    EXPECT_EQ(out.rows[1], 0);
    for (int i = 2; i < 5; ++i) EXPECT_EQ(out.rows[i], -1);
}

// The Jacobian against central differences of the residual at a point away from the solution.
void expect_jacobian_matches_differences(Built& b) {
    PmParamProblem* P = b.problem->problem;
    const PmSparsityPattern* pat = P->pattern;
    const size_t n = pat->n, m = pat->m;
    std::vector<double> z(n), J(pm_pattern_nnz(pat)), Fp(m), Fm(m);
    for (size_t i = 0; i < n; ++i) z[i] = 0.3 + 0.17 * static_cast<double>(i % 7) - 0.05 * i;
    // Multipliers 0: the stationarity rows are then exactly differentiable.
    const size_t N = 2 * 5;
    for (size_t i = N; i < n; ++i) z[i] = 0.0;
    std::vector<int32_t> p(P->param_count);
    PmIntVector pv{p.size(), p.data()};
    PmRealVector zv{n, z.data()}, Jv{J.size(), J.data()}, Fpv{m, Fp.data()}, Fmv{m, Fm.data()};
    P->jacobian(P, &pv, &zv, &Jv);
    std::vector<double> dense(m * n, 0.0);
    for (size_t j = 0; j < n; ++j)
        for (int32_t k = pat->jc[j]; k < pat->jc[j + 1]; ++k) dense[pat->ir[k] * n + j] = J[k];
    for (size_t j = 0; j < n; ++j) {
        const double h = 1e-6, z0 = z[j];
        z[j] = z0 + h;
        P->residual(P, &pv, &zv, &Fpv);
        z[j] = z0 - h;
        P->residual(P, &pv, &zv, &Fmv);
        z[j] = z0;
        for (size_t i = 0; i < m; ++i)
            EXPECT_NEAR(dense[i * n + j], (Fp[i] - Fm[i]) / (2 * h), 1e-6) << i << "," << j;
    }
}

TEST(InitSystem, JacobianMatchesFiniteDifferencesInBothForms) {
    Built plain(msp_test::pendulum());
    expect_jacobian_matches_differences(plain);
    DaeModel s = msp_test::pendulum();
    s.var_priority = {3, 3, 2, 2, 0};
    Built ls(s);
    ASSERT_GT(ls.unknowns(), 10u);  // the multipliers follow [xdot | x]
    EXPECT_EQ(ls.unknowns(), ls.rows());
    expect_jacobian_matches_differences(ls);
}

TEST(InitSystem, HeldTargetExpressionWithRates) {
    // Circuit without variable targets; a held target on the rate, vC' = 0.05, and an unheld
    // one on the node. Then vn - vC = 6 vC' = 0.3 and 1 - vn = 0.3 / 3: vn = 0.9, vC = 0.6.
    DaeModel s = msp_test::rc_circuit();
    s.var_priority = {0, 0};
    s.nt = 2;
    s.c = [](const double* x, double* c) {
        c[0] = x[1] - 0.5;
        c[1] = -0.05;
    };
    s.dcdx = [](const double*, double* J) {
        J[0] = 0.0, J[1] = 1.0;
        J[2] = 0.0, J[3] = 0.0;
    };
    s.dcdxdot = {0.0, 0.0, 1.0, 0.0};
    s.free_of_xdot = {1, 0};
    s.target_priority = {0, 3};
    Built b(s);
    ASSERT_NE(b.problem, nullptr);
    EXPECT_EQ(b.rows(), 5u);
    EXPECT_EQ(b.problem->row_mask->data[2], 0);  // the rate target is not checked
    std::vector<double> u;
    ASSERT_EQ(solve_unknowns(b, u), 0);
    EXPECT_NEAR(u[0], 0.05, 1e-10);
    EXPECT_NEAR(u[1], 0.9, 1e-10);
    EXPECT_NEAR(u[2], 0.6, 1e-10);
}

}  // namespace
