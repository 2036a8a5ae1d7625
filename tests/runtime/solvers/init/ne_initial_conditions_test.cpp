// The initial-conditions set-up: priorities to classes, the form it picks and the Newton step
// it builds, run through the system's update operations on small DAEs known by hand.
#include "runtime/solvers/init/ne_initial_conditions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/foundation/linsolve/pm_leading_block.h"
#include "runtime/solvers/init/ne_init_system.h"
#include "runtime/solvers/nonlinear/ne_solver_factories.h"
#include "tests/runtime/solvers/init/init_fixture.h"

namespace {

using msp_test::DaeModel;
using msp_test::DaeSystem;
using msp_test::modules_config;

struct Args {
    NeDaeArgs* a;
    explicit Args(NeSystem* s) : a(ne_system_zero_args(s, pm_default_allocator())) {}
    ~Args() { ne_dae_args_free(a, pm_default_allocator()); }
};

// The set-up's problem and step on a zero start; the solve's code, the block holds the result.
int initialise(DaeSystem& sys, NeDaeArgs* args,
               const int32_t* table = NE_INIT_CLASS_TABLE_IDENTITY) {
    const NeSolverConfig c = modules_config();
    NeImplicitProblem* P = ne_initial_solver_create(sys.get(), args, table, &c, 1e-9);
    EXPECT_NE(P, nullptr);
    NeNewtonStep* step = ne_initial_newton_step_create(sys.get(), &c, P);
    EXPECT_NE(step, nullptr);
    const int code = ne_system_update_and_solve(sys.get(), step, args);
    step->destroy(step);
    P->destroy(P);
    return code;
}

TEST(InitialConditions, ClassFlags) {
    const NeSolverConfig plain = modules_config();
    NeSolverConfig override_cfg = plain;
    override_cfg.class_override = 1;
    struct Case {
        std::vector<int32_t> vars, targets;
        bool override_flag, class3, class2;
    };
    const Case cases[] = {
        {{3, 0}, {}, false, true, false},  {{0, 1}, {}, false, false, false},
        {{0, 0}, {2}, false, false, true}, {{2, 3}, {}, false, true, true},
        {{0, 0}, {}, true, true, false},   // the first size-word-3 variables get priority 3
        {{0, 0}, {2}, true, true, false},  // and every target expression 1
    };
    for (const auto& c : cases) {
        DaeModel s = msp_test::rc_circuit();
        s.var_priority = c.vars;
        s.nt = c.targets.size();
        s.target_priority = c.targets;
        s.c = [](const double*, double* r) { r[0] = 0.0; };
        s.dcdx = [](const double*, double* J) { J[0] = J[1] = 0.0; };
        DaeSystem sys(s);
        Args a(sys.get());
        bool c3 = false, c2 = false;
        ne_variable_class_flags(sys.get(), a.a, &c3, &c2, c.override_flag ? &override_cfg : &plain);
        EXPECT_EQ(c3, c.class3) << c.vars[0] << c.vars[1] << c.override_flag;
        EXPECT_EQ(c2, c.class2) << c.vars[0] << c.vars[1] << c.override_flag;
    }
}

TEST(InitialConditions, TargetRecordBitChoosesTheTableEntries) {
    // Entry 3 (priority 3, bit clear) holds the target, entry 11 (bit set) weighs it.
    int32_t table[12] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 2};
    for (uint8_t bit : {0, 1}) {
        DaeModel s = msp_test::rc_circuit();
        s.var_priority = {0, 0};
        s.nt = 1;
        s.target_priority = {3};
        s.target_bit0 = {bit};
        s.c = [](const double* x, double* r) { r[0] = x[0] - 0.5; };
        s.dcdx = [](const double*, double* J) { J[0] = 1.0, J[1] = 0.0; };
        DaeSystem sys(s);
        Args a(sys.get());
        const NeSolverConfig c = modules_config();
        NeImplicitProblem* P = ne_initial_solver_create(sys.get(), a.a, table, &c, 1e-9);
        ASSERT_NE(P, nullptr);
        // Plain form: 2n unknowns; least squares adds one multiplier per row.
        EXPECT_EQ(P->problem->pattern->n, bit ? 4u + 4u : 4u) << int(bit);
        P->destroy(P);
        // Either way the target is met: the held one exactly, the weighted one as nothing
        // else competes with it.
        EXPECT_EQ(initialise(sys, a.a, table), 0);
        EXPECT_NEAR(a.a->vars.data[0], 0.5, 1e-9);
        EXPECT_NEAR(a.a->vars.data[1], 0.875, 1e-9);
    }
}

TEST(InitialConditions, CircuitHeldAndWeightedTargets) {
    DaeSystem held(msp_test::rc_circuit());
    Args a(held.get());
    ASSERT_EQ(initialise(held, a.a), 0);
    EXPECT_NEAR(a.a->vars.data[0], 0.5, 1e-10);
    EXPECT_NEAR(a.a->vars.data[1], 0.875, 1e-10);
    // Both voltages weighted towards 0.5 under the node equation vC - 4 vn + 3 = 0: the
    // projection of (0.5, 0.5) onto that line.
    DaeModel s = msp_test::rc_circuit();
    s.var_priority = {2, 2};
    DaeSystem weighted(s);
    Args b(weighted.get());
    ASSERT_EQ(initialise(weighted, b.a), 0);
    EXPECT_NEAR(b.a->vars.data[0], 0.5 - 1.5 / 17.0, 1e-9);
    EXPECT_NEAR(b.a->vars.data[1], 0.5 + 6.0 / 17.0, 1e-9);
}

TEST(InitialConditions, PendulumInIndexOneForm) {
    // The constraint row is nonlinear: flagged, it stays out of the consistency check (which
    // linearises at the zero point).
    DaeModel s = msp_test::pendulum();
    s.eq_flag66 = {0, 0, 0, 0, 1};
    DaeSystem sys(s);
    Args a(sys.get());
    ASSERT_EQ(initialise(sys, a.a), 0);
    const double* x = a.a->vars.data;
    EXPECT_NEAR(x[0], 0.6, 1e-10);
    EXPECT_NEAR(x[1], -0.8, 1e-10);
    EXPECT_NEAR(x[2], 0.8, 1e-10);
    EXPECT_NEAR(x[3], 0.6, 1e-10);
    // lambda (px^2 + py^2) = u^2 + v^2 - g py.
    EXPECT_NEAR(x[4], 1.0 + 9.81 * 0.8, 1e-9);
}

// x0' = -x0 + z, 0 = g(z), x0 held at 1.
DaeModel algebraic_node(double (*g)(double), double (*dg)(double)) {
    DaeModel s;
    s.n = 2;
    s.nd = 1;
    s.mass_entries = {{0, 0}};
    s.mass_values = {1.0};
    s.f = [g](const double* x, double* f) {
        f[0] = -x[0] + x[1];
        f[1] = g(x[1]);
    };
    s.dfdx = [dg](const double* x, double* J) {
        J[0] = -1.0, J[1] = 1.0;
        J[2] = 0.0, J[3] = dg(x[1]);
    };
    s.targets = {1.0, 0.0};
    s.var_priority = {3, 0};
    return s;
}

// 0 = sinh(z) - 1. From z = 110 Newton creeps down by about one per iteration, beyond the
// pair's 100 iterations.
DaeModel sinh_node() {
    return algebraic_node([](double z) { return std::sinh(z) - 1.0; },
                          [](double z) { return std::cosh(z); });
}

TEST(InitialConditions, StartThatNeedsContinuation) {
    const double z = std::log(1.0 + std::sqrt(2.0));  // asinh(1)
    // The Newton pair alone does not get there from the start.
    {
        DaeSystem sys(sinh_node());
        Args a(sys.get());
        a.a->vars.data[1] = 110.0;
        const NeSolverConfig c = modules_config();
        NeImplicitProblem* P =
            ne_initial_solver_create(sys.get(), a.a, NE_INIT_CLASS_TABLE_IDENTITY, &c, 1e-9);
        PmMethodFactory* f = pm_adapter_factory_new(
            ne_newton_pair_factory_solve_skip(pm_block_lu_solver_kind(), 2, pm_default_allocator()),
            pm_default_allocator());
        NeNewtonStep* step = ne_newton_step_create(f, P, -1.0, pm_default_allocator());
        f->destroy(f);
        EXPECT_NE(step->solve(step, a.a), 0);
        EXPECT_EQ(a.a->vars.data[1], 110.0);  // a failed step leaves the block
        step->destroy(step);
        P->destroy(P);
    }
    DaeSystem sys(sinh_node());
    Args a(sys.get());
    a.a->vars.data[1] = 110.0;
    ASSERT_EQ(initialise(sys, a.a), 0);
    EXPECT_NEAR(a.a->vars.data[0], 1.0, 1e-10);
    EXPECT_NEAR(a.a->vars.data[1], z, 1e-9);
}

TEST(InitialConditions, ContradictoryHeldTargetsAreRefusedBeforeSolving) {
    // vn held at 0.5 as a variable and at 0.2 by a target expression free of rates.
    DaeModel s = msp_test::rc_circuit();
    s.var_priority = {0, 3};
    s.nt = 1;
    s.target_priority = {3};
    s.c = [](const double* x, double* r) { r[0] = x[1] - 0.2; };
    s.dcdx = [](const double*, double* J) { J[0] = 0.0, J[1] = 1.0; };
    DaeSystem sys(s);
    Args a(sys.get());
    EXPECT_EQ(initialise(sys, a.a), 5);
    EXPECT_EQ(a.a->vars.data[1], 0.0);
}

// The RC circuit with a switch in the capacitor branch, closed by the integer argument that
// method 64 sets (1). Open, the node would follow the source alone (1 - vn = 0), against the
// node held at 0.5. The consistency check linearises with zero integer arguments, so the
// equations that switch with them (flagged by method 13, their Jacobian constant in x) must
// stay out of it; the closed circuit is consistent with vC = -1.
TEST(InitialConditions, EquationsThatSwitchStayOutOfTheConsistencyCheck) {
    DaeModel s = msp_test::rc_circuit();
    s.int_args = {1};
    s.f_int = [](const double* x, const int32_t* m, double* f) {
        const double branch = m[0] != 0 ? (x[1] - x[0]) / 3.0 : 0.0;
        f[0] = branch;
        f[1] = (1.0 - x[1]) - branch;
    };
    s.dfdx_int = [](const double*, const int32_t* m, double* J) {
        const double g = m[0] != 0 ? 1.0 / 3.0 : 0.0;
        J[0] = -g, J[1] = g;
        J[2] = g, J[3] = -1.0 - g;
    };
    s.eq_flag13 = {1, 1};
    s.targets = {0.0, 0.5};
    s.var_priority = {0, 3};
    DaeSystem sys(s);
    Args a(sys.get());
    ASSERT_EQ(initialise(sys, a.a), 0);
    EXPECT_NEAR(a.a->vars.data[0], -1.0, 1e-10);
    EXPECT_NEAR(a.a->vars.data[1], 0.5, 1e-10);
    EXPECT_EQ(a.a->int_discrete.data[0], 1);
}

TEST(InitialConditions, DiscreteStatesHeldAtTheirStartValues) {
    // One real discrete state that only its target constrains: w = its start value.
    DaeModel s = msp_test::rc_circuit();
    s.mw = 1;
    s.w_priority = {3};
    s.w_start = {4.25};
    DaeSystem sys(s);
    Args a(sys.get());
    const NeSolverConfig c = modules_config();
    NeImplicitProblem* P =
        ne_initial_solver_create(sys.get(), a.a, NE_INIT_CLASS_TABLE_IDENTITY, &c, 1e-9);
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->problem->pattern->n, 2u * 2u + 1u);  // the plain form: 2n + p
    P->destroy(P);
    ASSERT_EQ(initialise(sys, a.a), 0);
    EXPECT_NEAR(a.a->real_discrete.data[0], 4.25, 1e-12);
    EXPECT_NEAR(a.a->vars.data[1], 0.875, 1e-10);
}

// x0' = -x0 + z, 0 = atan(z) - 1/2, with x0 and a discrete state held: the plain form, 2n + p
// unknowns. From z = 3 or 10 a full Newton step overshoots and raises the residual; the solve
// still meets every equation, the algebraic one included (z = tan(1/2)).
TEST(InitialConditions, PlainFormWithDiscreteStatesMeetsEveryEquation) {
    for (double z0 : {3.0, 10.0}) {
        DaeModel s = algebraic_node([](double z) { return std::atan(z) - 0.5; },
                                    [](double z) { return 1.0 / (1.0 + z * z); });
        s.eq_flag66 = {0, 1};
        s.mw = 1;
        s.w_priority = {3};
        s.w_start = {4.25};
        DaeSystem sys(s);
        Args a(sys.get());
        a.a->vars.data[1] = z0;
        ASSERT_EQ(initialise(sys, a.a), 0) << z0;
        EXPECT_NEAR(a.a->vars.data[0], 1.0, 1e-12) << z0;
        EXPECT_NEAR(a.a->vars.data[1], std::tan(0.5), 1e-9) << z0;
        EXPECT_EQ(a.a->real_discrete.data[0], 4.25) << z0;
    }
}

TEST(InitialConditions, BoundedVariableSolvedInsideItsBounds) {
    // x^2 = 4 for the node of a circuit-like pair: with vn >= 0 the positive root.
    DaeModel s;
    s.n = 2;
    s.nd = 1;
    s.mass_entries = {{0, 0}};
    s.mass_values = {1.0};
    s.f = [](const double* x, double* f) {
        f[0] = x[1] - x[0];
        f[1] = x[1] * x[1] - 4.0;
    };
    s.dfdx = [](const double* x, double* J) {
        J[0] = -1.0, J[1] = 1.0;
        J[2] = 0.0, J[3] = 2.0 * x[1];
    };
    s.targets = {0.0, 0.0};
    s.var_priority = {3, 0};
    s.lower = {-INFINITY, 0.0};
    s.eq_flag66 = {0, 1};  // nonlinear: out of the consistency check
    DaeSystem sys(s);
    Args a(sys.get());
    a.a->vars.data[1] = -3.0;  // a start outside the bound is used as it is
    ASSERT_EQ(initialise(sys, a.a), 0);
    EXPECT_NEAR(a.a->vars.data[1], 2.0, 1e-9);
}

}  // namespace

namespace {

TEST(NewtonStepBuilders, EachSolvesTheCircuitProblem) {
    using Builder = NeNewtonStep* (*)(const NeSolverConfig*, NeImplicitProblem*,
                                      const PmLinearSolverKind*, bool, PmAllocator*);
    const Builder builders[] = {
        ne_newton_step_create_for_config, ne_newton_step_create_for_config_sqrt,
        ne_newton_step_create_one_index_map, ne_newton_step_create_two_index_maps};
    for (int b = 0; b <= 4; ++b) {
        DaeSystem sys(msp_test::rc_circuit());
        Args a(sys.get());
        const NeSolverConfig c = modules_config();
        NeImplicitProblem* P =
            ne_initial_solver_create(sys.get(), a.a, NE_INIT_CLASS_TABLE_IDENTITY, &c, 1e-9);
        ASSERT_NE(P, nullptr);
        NeNewtonStep* step =
            b < 4 ? builders[b](&c, P, pm_lu_solver_kind(), false, pm_default_allocator())
                  : ne_newton_step_create_unit(P, pm_lu_solver_kind(), pm_default_allocator());
        ASSERT_NE(step, nullptr) << b;
        // The circuit is linear: one Newton step from anywhere lands on the solution.
        EXPECT_EQ(step->solve(step, a.a), 0) << b;
        EXPECT_NEAR(a.a->vars.data[0], 0.5, 1e-10) << b;
        EXPECT_NEAR(a.a->vars.data[1], 0.875, 1e-10) << b;
        step->destroy(step);
        P->destroy(P);
    }
}

}  // namespace
