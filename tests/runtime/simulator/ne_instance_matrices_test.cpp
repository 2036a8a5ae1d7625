// Matrices A and B, the linear model and the linearised outputs of the two-state network.
#include <gtest/gtest.h>

#include "tests/runtime/simulator/ne_instance_fixture.h"

namespace {

using namespace instance_test;

// Host layout: the states, then four columns per input signal; the derivative
// rows over the packed state's identity rows.
TEST(InstanceMatrices, MatrixBOfTheInstanceInHostOrder) {
    script().reset();
    Built b;
    b.instance_ports();
    NeInstanceSizes z;
    b.inst->op17_sizes(&z, b.inst);
    ASSERT_EQ(z.matrix_b_nnz, 6u);
    double values[6];
    *b.d->matrix_b_values(b.d) = {6, values};
    ASSERT_EQ(ne_simulator_call(b.inst, 12, b.d, b.tree), 0);
    ASSERT_EQ(ne_simulator_call(b.inst, 10, b.d, b.tree), 0);
    const std::vector<std::vector<double>> want = {
        {-1, 0, 1, 0, 0, 0}, {1, -2, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}};
    EXPECT_EQ(dense(*b.d->matrix_b_pattern(b.d), values), want);
    *b.d->matrix_b_values(b.d) = {5, values};
    EXPECT_EQ(ne_simulator_call(b.inst, 10, b.d, b.tree), -1);
}

// The output block's ports: four columns for the signal, then the packed state.
TEST(InstanceMatrices, MatrixBOfAnOutputBlockKeepsItsRows) {
    const struct {
        int32_t second_block;
        int64_t block;
        std::vector<std::vector<double>> want;
    } cases[] = {
        {0, 0, {{0, 0, 0, 0, 1, 0}, {0.5, 0, 0, 0, 0, 1}}},
        {1, 1, {{0.5, 0, 0, 0, 0, 1}}},
    };
    for (const auto& c : cases) {
        script().reset();
        script().partition[1] = c.second_block;
        Built b(c.block);
        double values[8];
        *b.d->matrix_b_values(b.d) = {8, values};
        ASSERT_EQ(ne_simulator_call(b.out, 12, b.d, b.tree), 0);
        ASSERT_EQ(ne_simulator_call(b.out, 10, b.d, b.tree), 0);
        EXPECT_EQ(dense(*b.d->matrix_b_pattern(b.d), values), c.want) << c.block;
        // A buffer one short is refused before anything is written.
        NeInstanceSizes z;
        b.out->op17_sizes(&z, b.out);
        ASSERT_GT(z.matrix_b_nnz, 0u);
        values[0] = -7.0;
        *b.d->matrix_b_values(b.d) = {z.matrix_b_nnz - 1, values};
        EXPECT_EQ(ne_simulator_call(b.out, 10, b.d, b.tree), -1) << c.block;
        EXPECT_EQ(values[0], -7.0);
        EXPECT_STREQ(b.tree->priv->root_view.text,
                     "The matrix B buffer handed to the simulator is missing or too short.");
    }
}

// Matrix A over the host-hook Jacobian: the instance's derivative rows over the
// packed state, input columns (value, first derivative) in host order; an output
// block's rows with the input-derivative column and the packed state.
TEST(InstanceMatrices, MatrixAOverTheHookJacobian) {
    script().reset();
    script().hook6 = true;
    Built b;
    double values[16];
    *b.d->matrix_a_values(b.d) = {16, values};
    NeInstanceSizes z;
    b.inst->op17_sizes(&z, b.inst);
    EXPECT_EQ(z.matrix_a_nnz, 10u);
    ASSERT_EQ(ne_simulator_call(b.inst, 11, b.d, b.tree), 0);
    ASSERT_EQ(ne_simulator_call(b.inst, 9, b.d, b.tree), 0);
    const std::vector<std::vector<double>> want_instance = {
        {-1, 0, 1, 0, 0, 0}, {1, -2, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}};
    EXPECT_EQ(dense(*b.d->matrix_a_pattern(b.d), values), want_instance);
    ASSERT_EQ(ne_simulator_call(b.out, 11, b.d, b.tree), 0);
    ASSERT_EQ(ne_simulator_call(b.out, 9, b.d, b.tree), 0);
    const std::vector<std::vector<double>> want_block = {{0, 0, 0, 0, 1, 0}, {0.5, 0, 0, 0, 0, 1}};
    EXPECT_EQ(dense(*b.d->matrix_a_pattern(b.d), values), want_block);
    // Buffers one short, or missing, are refused by both before anything is written.
    for (NeSimInstance* h : {b.inst, b.out}) {
        NeInstanceSizes zh;
        h->op17_sizes(&zh, h);
        ASSERT_GT(zh.matrix_a_nnz, 0u);
        values[0] = -7.0;
        for (const NeSimView v : {NeSimView{zh.matrix_a_nnz - 1, values}, NeSimView{16, nullptr}}) {
            *b.d->matrix_a_values(b.d) = v;
            EXPECT_EQ(ne_simulator_call(h, 9, b.d, b.tree), -1);
            EXPECT_EQ(values[0], -7.0);
        }
    }
}

// With a real discrete value and a mode, the block's packed state is four wide: the
// state columns carry the Jacobian, the discrete value's and the mode's stay empty.
TEST(InstanceMatrices, MatrixAOfAnOutputBlockLeavesDiscreteColumnsEmpty) {
    script().reset();
    script().hook6 = true;
    NeSolver* s = twostate::solver_create();
    s->w2_discrete_states = 1;
    s->w10_modes = 1;
    Built b(0, s);
    double values[16];
    *b.d->matrix_a_values(b.d) = {16, values};
    ASSERT_EQ(ne_simulator_call(b.out, 11, b.d, b.tree), 0);
    ASSERT_EQ(ne_simulator_call(b.out, 9, b.d, b.tree), 0);
    const std::vector<std::vector<double>> want = {{0, 0, 0, 0, 1, 0, 0, 0},
                                                   {0.5, 0, 0, 0, 0, 1, 0, 0}};
    EXPECT_EQ(dense(*b.d->matrix_a_pattern(b.d), values), want);
}

// M = diag(2, 4), f0 = (2, 4): A = M^-1 J_x, B = M^-1 J_u, c = (1, 1); the
// derivatives come from the model and operations 6, 7, 8 and 15 are absent.
TEST(LinearModel, InstanceFormInvertsTheMassMatrix) {
    script().reset();
    script().explicit_linear = true;
    script().mass[0] = 2.0;
    script().mass[1] = 4.0;
    script().f0[0] = 2.0;
    script().f0[1] = 4.0;
    Built b;
    b.instance_ports();
    NeLinearModel* m = b.inst->op21_linear_model(b.inst);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(b.inst->op7_derivatives, nullptr);
    EXPECT_EQ(b.inst->op6_mass_values, nullptr);
    EXPECT_FALSE(m->a_empty);
    EXPECT_FALSE(m->b_empty);
    // x = (1, 2), u = 3: dx = (-0.5 * 1 + 1.5 + 1, 0.25 * 1 - 0.5 * 2 + 1).
    b.x[0] = 1.0;
    b.x[1] = 2.0;
    b.in[0] = 3.0;
    double dx[2];
    *b.d->derivatives(b.d) = {2, dx};
    ASSERT_EQ(ne_simulator_call(b.inst, 6, b.d, b.tree), 0);
    EXPECT_DOUBLE_EQ(dx[0], 2.0);
    EXPECT_DOUBLE_EQ(dx[1], 0.25);
    // The model reads every state: a short or missing states buffer is refused too.
    const struct {
        NeSimView dx, x;
    } bad[] = {{{1, dx}, {2, b.x}},
               {{2, nullptr}, {2, b.x}},
               {{2, dx}, {1, b.x}},
               {{2, dx}, {2, nullptr}}};
    for (const auto& c : bad) {
        *b.d->derivatives(b.d) = c.dx;
        *b.d->states(b.d) = c.x;
        dx[0] = -7.0;
        EXPECT_EQ(ne_simulator_call(b.inst, 6, b.d, b.tree), -1) << &c - bad;
        EXPECT_EQ(dx[0], -7.0) << &c - bad;
    }
    EXPECT_STREQ(b.tree->priv->root_view.text,
                 "The buffers handed to the simulator are missing or too short.");
}

// The output form: C, D and y0 restricted to the block; slot 3 is absent and the
// outputs come from the model.
TEST(LinearModel, OutputFormKeepsTheBlocksRows) {
    script().reset();
    script().explicit_linear = true;
    script().partition[1] = 1;
    Built b(1);
    EXPECT_EQ(b.out->op3_outputs, nullptr);
    NeLinearModel* m = b.out->op21_linear_model(b.out);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->c.count, 1u);
    b.in[0] = 4.0;
    b.in[4] = 1.0;
    b.in[5] = 2.0;
    double y = 0.0;
    *b.d->outputs(b.d) = {1, &y};
    ASSERT_EQ(ne_simulator_call(b.out, 2, b.d, b.tree), 0);
    // y2 = x2 + u / 2 (the fixture's output 13 at zero gives y0 = 0).
    EXPECT_EQ(y, 2.0 + 2.0);
    // Offsets that stop before the packed state's port: the states read 0.
    *b.d->input_offsets(b.d) = {1, b.starts};
    ASSERT_EQ(ne_simulator_call(b.out, 2, b.d, b.tree), 0);
    EXPECT_EQ(y, 2.0);
}

// Flags 4 set and 5 clear: the last full evaluation corrected to first order by
// the Jacobians (the fixture's output 6 is the constant f0, so the correction
// alone moves the result); otherwise a full evaluation.
TEST(LinearizedOutput, CorrectsTheLastFullEvaluation) {
    script().reset();
    script().f0[0] = 10.0;
    script().f0[1] = 20.0;
    NeSolver* s = twostate::solver_create();
    s->f10_output6_corrections = 1;
    Built b(0, s);
    b.instance_ports();
    double dx[2];
    *b.d->derivatives(b.d) = {2, dx};
    ASSERT_EQ(ne_simulator_call(b.inst, 7, b.d, b.tree), 0);  // full
    EXPECT_EQ(dx[0], 10.0);
    b.x[0] = 1.0;
    b.in[0] = 2.0;
    *b.d->flag[4](b.d) = 1;
    ASSERT_EQ(ne_simulator_call(b.inst, 7, b.d, b.tree), 0);  // corrected
    // f0 + J_x (1, 0) + J_u (2) = (10 - 1 + 2, 20 + 1).
    EXPECT_EQ(dx[0], 11.0);
    EXPECT_EQ(dx[1], 21.0);
    *b.d->flag[5](b.d) = 1;
    ASSERT_EQ(ne_simulator_call(b.inst, 7, b.d, b.tree), 0);  // full again
    EXPECT_EQ(dx[0], 10.0);
    msp_test::DefaultAllocCounter counter;
    *b.d->flag[5](b.d) = 0;
    ASSERT_EQ(ne_simulator_call(b.inst, 7, b.d, b.tree), 0);
    EXPECT_EQ(counter.allocations(), 0);
}

// Mass values whose Jacobians are both empty: the correction is the remembered values
// themselves, whatever the states and inputs, and the Jacobian values are never evaluated.
TEST(LinearizedOutput, EmptyJacobiansCorrectToTheRememberedValues) {
    script().reset();
    NeSolver* s = twostate::solver_create();
    s->f11_output1_corrections = 1;
    static int jacobian_evaluations;
    jacobian_evaluations = 0;
    s->output[NE_SOLVER_OUT2_MASS_DX_PATTERN] = s->output[NE_SOLVER_OUT4_MASS_DU_PATTERN] =
        [](NeSolver*, const NeDaeArgs*, void* r, NeDiagTree*) {
            auto* p = static_cast<PmSparsityPattern*>(r);
            for (size_t j = 0; j <= p->n; ++j) p->jc[j] = 0;
            return static_cast<const char*>(nullptr);
        };
    s->output[NE_SOLVER_OUT3_MASS_DX_VALUES] = s->output[NE_SOLVER_OUT5_MASS_DU_VALUES] =
        [](NeSolver*, const NeDaeArgs*, void*, NeDiagTree*) {
            ++jacobian_evaluations;
            return "not to be evaluated";
        };
    Built b(0, s);
    b.instance_ports();
    double m[2];
    *b.d->mass_values(b.d) = {2, m};
    ASSERT_EQ(ne_simulator_call(b.inst, 5, b.d, b.tree), 0);  // full
    EXPECT_EQ(m[1], 1.0);
    script().mass[1] = 3.0;  // seen by full evaluations only
    b.x[0] = 5.0;
    b.in[0] = 2.0;
    *b.d->flag[4](b.d) = 1;
    ASSERT_EQ(ne_simulator_call(b.inst, 5, b.d, b.tree), 0);  // corrected
    EXPECT_EQ(m[1], 1.0);
    *b.d->flag[5](b.d) = 1;
    ASSERT_EQ(ne_simulator_call(b.inst, 5, b.d, b.tree), 0);  // full again
    EXPECT_EQ(m[1], 3.0);
    EXPECT_EQ(jacobian_evaluations, 0);
}

}  // namespace
