/*
 * Checks the stage that finds hidden constraints among a wrapped linear system's algebraic rows
 * and differentiates them into the mass matrix. Each test builds an inner system from a
 * LinearSpec, wraps it with ne_ss_ir_system_create and compares the stage's evaluated methods with
 * values worked out by hand from the spec's equations. The Stage fixture owns the allocator, the
 * inner record, the stage and an argument block, and releases them in reverse order so that a zero
 * live count proves nothing leaked. The last test drives the analysis object directly, without a
 * stage around it.
 */
#include "runtime/transforms/stages/ne_ss_ir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/engine/ne_snapshot.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/transforms/stages/linear_system.h"
#include "tests/runtime/transforms/stages/method_values.h"

namespace {

using msp_test::CountingAllocator;
using msp_test::LinearSpec;

// x0' = x1 + 2 y0;  2 x1' = -x0 + y1;  0 = y1 - 3 x1 + u0;  0 = x0 + x1/2 - u1 + t/4.
// The last equation holds no algebraic variable: it is the hidden constraint, and its
// derivative x0' + x1'/2 = u1' - 1/4 gives the differential variables a mass row.
LinearSpec constrained_spec() {
    LinearSpec L;
    L.n = 4, L.k = 2, L.p = 2, L.o = 1;
    L.M = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Entries are read column by column: the first four (0, -1, 0, 1) are x0's coefficients in
    // rows 0 to 3, matching -x0 in row 1 and x0 in row 3.
    L.Jx = {0, -1, 0, 1, 1, 0, -3, 0.5, 2, 0, 0, 0, 0, 1, 1, 0};
    L.Ju = {0, 0, 1, 0, 0, 0, 0, -1};
    // Only row 3 depends on time, with slope 1/4; differentiating it turns that slope into the
    // constant -1/4 seen in the residual below.
    L.Jt = {0, 0, 0, 0.25};
    L.Cx = {1, 0, 0, 0};
    return L;
}

// x' = y0;  0 = y0 + y1 - u;  0 = 2 y0 + 2 y1 + x: the algebraic rows are dependent and
// their difference is the hidden constraint x + 2u = 0, so x' = -2 u'.
LinearSpec dependent_spec() {
    LinearSpec L;
    L.n = 3, L.k = 1, L.p = 1, L.o = 0;
    L.M = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    L.Jx = {0, 0, 1, 1, 1, 2, 0, 1, 2};
    L.Ju = {0, -1, 0};
    return L;
}

using msp_test::Dense;
using msp_test::dense_of;
using msp_test::vector_of;

// Forwards to vector_of with int elements, so flag vectors of either type compare directly against
// int lists.
template <class V>
std::vector<int> ints_of(NeSystem* s, const NeDaeArgs* args, int k, PmAllocator* a) {
    return vector_of<V, int>(s, args, k, a);
}

struct Stage {
    CountingAllocator alloc;
    NeSolverConfig config{};
    NeSystem* inner = nullptr;
    NeSystem* s = nullptr;
    NeDaeArgs* args = nullptr;
    explicit Stage(const LinearSpec& spec, NeIrReport* report = nullptr,
                   const NeVariableRecord* variables = nullptr, bool refresh_always = false) {
        // A value of 1 makes the analysis refresh at every post-update; 0 refreshes only on
        // change, as the moving-Jacobian test checks.
        config.fixed_iteration = refresh_always ? 1 : 0;
        inner = msp_test::linear_system_create(spec, alloc.get());
        // Attached to the inner record so a report can name the variables of each constraint
        // group.
        inner->w64_variables = variables;
        // The create call takes over one reference: add_ref keeps the fixture's own, which the
        // destructor releases after the stage.
        s = ne_ss_ir_system_create(ne_system_add_ref(inner), &config, report, alloc.get());
        // When the stage is built, the block is sized for it, so inputs carry u followed by u'.
        if (s != nullptr) args = ne_system_zero_args(s, alloc.get());
    }
    // Arguments first, then the stage, then the inner record; the live count must then be zero.
    ~Stage() {
        if (args) ne_dae_args_free(args, alloc.get());
        ne_system_release(s, alloc.get());
        ne_system_release(inner, alloc.get());
        EXPECT_EQ(alloc.live(), 0);
    }
    // Reads the stage's private data, so it is valid only when s is the stage and not the inner
    // record.
    NeIrAnalysis* analysis() { return static_cast<NeIrData*>(s->w416_private)->analysis; }
};

TEST(NeSsIr, HiddenConstraintIsDifferentiatedIntoTheMassMatrix) {
    Stage st(constrained_spec());
    ASSERT_NE(st.s, nullptr);
    ASSERT_NE(st.s, st.inner);
    NeSystem* s = st.s;
    PmAllocator* a = st.alloc.get();
    // Two inputs plus their two derivatives.
    EXPECT_EQ(s->w4_inputs, 4u);
    EXPECT_EQ(s->f5_input_derivatives, 1);
    EXPECT_EQ(s->f6_dynamic_index_reduction, 0);
    // Constant because no row is flagged, so the analysis is frozen.
    EXPECT_EQ(s->f2_mass_constant, 1);
    // Four nonzeros: 1 and 2 on the diagonal plus the constraint row's 1 and 0.5.
    EXPECT_EQ(s->w24_mass_nnz, 4u);
    EXPECT_EQ(s->op408_inner_system(s, 0), st.inner);

    // u = (0.5, 2), u' = (7, 3), t = 2; x = (1, 2, 3, 4).
    const double u[4] = {0.5, 2.0, 7.0, 3.0}, x[4] = {1, 2, 3, 4};
    // The inputs block is ordered u0, u1, u0', u1'.
    std::copy(u, u + 4, st.args->inputs.data);
    std::copy(x, x + 4, st.args->vars.data);
    st.args->time.data[0] = 2.0;

    const Dense M = dense_of(s, st.args, NE_M1_MASS_VALUES, a);
    const double m_expected[4][4] = {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, 0}, {1, 0.5, 0, 0}};
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j) EXPECT_EQ(M(i, j), m_expected[i][j]) << i << "," << j;

    // Rows 0 to 2 as the inner residual; row 3 replaced by u1' - 1/4.
    const std::vector<double> F = vector_of(s, st.args, NE_M12_RESIDUAL, a);
    // Row 0 is x1 + 2 y0 = 2 + 2*3 = 8.
    EXPECT_EQ(F[0], 2.0 + 2 * 3.0);
    EXPECT_EQ(F[1], -1.0 + 4.0);
    EXPECT_EQ(F[2], 4.0 - 6.0 + 0.5);
    EXPECT_EQ(F[3], 3.0 - 0.25);

    // dF/dx loses the differentiated row; dF/du is [F_u (row 3 cleared) | W].
    const Dense Jx = dense_of(s, st.args, NE_M18_DFDX_VALUES, a);
    for (size_t j = 0; j < 4; ++j) EXPECT_EQ(Jx(3, j), 0.0);
    EXPECT_EQ(Jx(2, 1), -3.0);
    const Dense Ju = dense_of(s, st.args, NE_M23_DFDU_VALUES, a);
    ASSERT_EQ(Ju.n, 4u);
    // Row 2 keeps its u0 coefficient; row 3 loses its -1 on u1 and gains 1 on u1' in the appended
    // derivative columns.
    EXPECT_EQ(Ju(2, 0), 1.0);
    EXPECT_EQ(Ju(3, 1), 0.0);
    EXPECT_EQ(Ju(3, 3), 1.0);
    EXPECT_EQ(Ju(3, 2), 0.0);
    const Dense Jt = dense_of(s, st.args, NE_M26_DFDT_VALUES, a);
    // The t/4 term became a constant after differentiation, so no time slope remains.
    EXPECT_EQ(Jt(3, 0), 0.0);

    // Only u1's derivative enters.
    EXPECT_EQ((ints_of<PmIntVector>(s, st.args, NE_M65_INPUT_FLAGS, a)),
              (std::vector<int>{0, 1, 0, 0}));

    // The constraint itself: C F and its Jacobian L.
    const std::vector<double> g = vector_of(s, st.args, NE_M42_G_RESIDUAL, a);
    // The undifferentiated row 3: x0 + x1/2 - u1 + t/4 = 1 + 1 - 2 + 0.5 = 0.5.
    EXPECT_EQ(g[3], 1.0 + 1.0 - 2.0 + 0.5);
    EXPECT_EQ(g[0] + g[1] + g[2], 0.0);
    const Dense L = dense_of(s, st.args, NE_M44_DGDX_VALUES, a);
    EXPECT_EQ(L(3, 0), 1.0);
    EXPECT_EQ(L(3, 1), 0.5);
    // Only x0 and x1 appear in the constraint.
    EXPECT_EQ(s->w41_dgdx_nnz, 2u);

    // The frozen analysis keeps the inner flags.
    EXPECT_EQ((ints_of<PmBoolVector>(s, st.args, NE_M66_NONCONST_DFDX, a)),
              (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ((ints_of<PmBoolVector>(s, st.args, NE_M72_FIXED_VARIABLES, a)),
              (std::vector<int>{0, 0, 0, 0}));
}

TEST(NeSsIr, DependentAlgebraicRowsGiveTheirCombination) {
    Stage st(dependent_spec());
    ASSERT_NE(st.s, nullptr);
    ASSERT_NE(st.s, st.inner);
    PmAllocator* a = st.alloc.get();
    // No flagged rows, so the analysis is frozen.
    NeIrAnalysis* an = st.analysis();
    EXPECT_EQ(an->dynamic, 0);
    // C J_a vanishes on the differentiated row, L = C J_d there.
    size_t row = 3;
    // Which of the two dependent rows carries the combination is not fixed; the loop finds it, and
    // row stays 3 if none is marked, which the assertion rejects.
    for (size_t i = 0; i < 3; ++i)
        if (an->differentiated->data[i]) row = i;
    ASSERT_LT(row, 3u);
    EXPECT_EQ(pm_bool_vector_count_nonzero(an->differentiated), 1u);

    st.args->inputs.data[0] = 0.5;  // u
    st.args->inputs.data[1] = 3.0;  // u'
    // x = -2u = -1 satisfies x + 2u = 0.
    st.args->vars.data[0] = -1.0;   // x = -2u: the constraint holds
    const Dense M = dense_of(st.s, st.args, NE_M1_MASS_VALUES, a);
    const std::vector<double> F = vector_of(st.s, st.args, NE_M12_RESIDUAL, a);
    ASSERT_NE(M(row, 0), 0.0);
    // Dividing the row's residual by its mass entry gives x' = -2 * 3 = -6.
    EXPECT_NEAR(F[row] / M(row, 0), -2.0 * 3.0, 1e-14);  // x' = -2 u'
    const std::vector<double> g = vector_of(st.s, st.args, NE_M42_G_RESIDUAL, a);
    for (double gi : g) EXPECT_NEAR(gi, 0.0, 1e-14);
    // With x = 0, x + 2u = 1, so the constraint row must show a clear residual.
    st.args->vars.data[0] = 0.0;
    const std::vector<double> g2 = vector_of(st.s, st.args, NE_M42_G_RESIDUAL, a);
    EXPECT_GT(std::fabs(g2[row]), 0.1);
}

TEST(NeSsIr, WithoutHiddenConstraintTheInnerSystemIsReturned) {
    LinearSpec L;
    L.n = 2, L.k = 1, L.p = 1;
    L.M = {1, 0, 0, 0};
    // Column by column the entries give row 0 = -x + y and row 1 = x + y.
    L.Jx = {-1, 1, 1, 1};  // 0 = x + y: y is determined by its own row
    L.Ju = {1, 0};
    CountingAllocator alloc;
    NeSystem* inner = msp_test::linear_system_create(L, alloc.get());
    NeSolverConfig config{};
    // Passed without add_ref: the returned record is the inner one, its count stays 1, and one
    // release frees it.
    NeSystem* s = ne_ss_ir_system_create(inner, &config, nullptr, alloc.get());
    EXPECT_EQ(s, inner);
    EXPECT_EQ(inner->w0_ref_count, 1);
    ne_system_release(s, alloc.get());
    EXPECT_EQ(alloc.live(), 0);

    // No algebraic equation at all.
    LinearSpec O;
    // A single differential equation and no algebraic row.
    O.n = 1, O.k = 1, O.p = 0;
    O.M = {1};
    O.Jx = {-1};
    NeSystem* ode = msp_test::linear_system_create(O, alloc.get());
    EXPECT_EQ(ne_ss_ir_system_create(ode, &config, nullptr, alloc.get()), ode);
    ne_system_release(ode, alloc.get());
    EXPECT_EQ(alloc.live(), 0);
}

TEST(NeSsIr, FlaggedRowsMakeADynamicAnalysis) {
    LinearSpec L = constrained_spec();
    // Flagging the constraint row makes the analysis follow the Jacobian.
    L.f16 = {0, 0, 0, 1};
    Stage st(L);
    ASSERT_NE(st.s, nullptr);
    NeSystem* s = st.s;
    EXPECT_EQ(st.analysis()->dynamic, 1);
    EXPECT_EQ(s->f6_dynamic_index_reduction, 1);
    EXPECT_EQ(s->f2_mass_constant, 0);
    EXPECT_EQ(s->f7_no_post_update, 0);
    // The constraint rows join methods 66, 67 and 69.
    for (NeSystemMethodId k : {NE_M66_NONCONST_DFDX, NE_M67_NONCONST_DFDU, NE_M69_EQUATION_FLAGS_E})
        EXPECT_EQ((ints_of<PmBoolVector>(s, st.args, k, st.alloc.get())),
                  (std::vector<int>{0, 0, 0, 1}))
            << k;
    // Index 3 is u1'; after the post-update row 3 still reads u1' - 1/4.
    st.args->inputs.data[3] = 3.0;
    EXPECT_EQ(s->op403_post_update(s, st.args), 0);
    const std::vector<double> F = vector_of(s, st.args, NE_M12_RESIDUAL, st.alloc.get());
    EXPECT_EQ(F[3], 3.0 - 0.25);

    // The analysis follows a Jacobian that moves: refreshed at every post-update, the
    // constraint's mass-matrix row (1, 1/2) doubles with the Jacobian; refreshed on change,
    // it keeps its values while neither modes nor discrete states change.
    for (bool always : {true, false}) {
        SCOPED_TRACE(always);
        Stage moving(L, nullptr, nullptr, always);
        ASSERT_NE(moving.s, nullptr);
        NeSystem* m = moving.s;
        EXPECT_EQ(m->op403_post_update(m, moving.args), 0);
        // The scale is changed after the first refresh, so the mass read before the next
        // post-update still shows (1, 0.5).
        msp_test::linear_spec(moving.inner).dfdx_scale = 2.0;
        const Dense before = dense_of(m, moving.args, NE_M1_MASS_VALUES, moving.alloc.get());
        EXPECT_EQ(before(3, 0), 1.0);
        EXPECT_EQ(before(3, 1), 0.5);
        EXPECT_EQ(m->op403_post_update(m, moving.args), 0);
        const Dense after = dense_of(m, moving.args, NE_M1_MASS_VALUES, moving.alloc.get());
        // Refreshing every time picks up the doubled Jacobian: (2, 1); refreshing on change keeps
        // (1, 0.5).
        EXPECT_EQ(after(3, 0), always ? 2.0 : 1.0);
        EXPECT_EQ(after(3, 1), always ? 1.0 : 0.5);
    }
}

TEST(NeSsIr, ReportsOneGroupPerConstraintWithItsVariables) {
    // One object serves as both report and group: start_group opens an empty name list and returns
    // itself, and add_variable appends to the newest list.
    struct Collect : NeIrReport, NeIrReportGroup {
        std::vector<std::vector<std::string>> groups;
        Collect() {
            start_group = [](NeIrReport* r) -> NeIrReportGroup* {
                auto* c = static_cast<Collect*>(r);
                c->groups.emplace_back();
                return c;
            };
            add_variable = [](NeIrReportGroup* g, const NeVariableRecord* v) {
                static_cast<Collect*>(g)->groups.back().push_back(v->name);
            };
        }
    } collect;
    NeVariableRecord vars[4]{};
    const char* names[4] = {"x0", "x1", "y0", "y1"};
    for (int i = 0; i < 4; ++i) vars[i].name = names[i];
    for (bool flagged : {false, true}) {
        collect.groups.clear();
        LinearSpec L = constrained_spec();
        // Row 2 has an algebraic variable, so flagging it adds no constraint group.
        if (flagged) L.f16 = {0, 0, 1, 0};  // a flagged row that constrains nothing
        Stage st(L, &collect, vars);
        ASSERT_NE(st.s, nullptr);
        ASSERT_EQ(collect.groups.size(), 1u) << flagged;
        // The one constraint x0 + x1/2 - u1 + t/4 involves only x0 and x1.
        EXPECT_EQ(collect.groups[0], (std::vector<std::string>{"x0", "x1"}));
    }
}

TEST(NeSsIr, ArgumentConversionDropsTheInputDerivatives) {
    Stage st(constrained_spec());
    NeDaeArgs* target = ne_system_zero_args(st.inner, st.alloc.get());
    // Inputs become u = (1, 2) and u' = (3, 4).
    for (int i = 0; i < 4; ++i) st.args->inputs.data[i] = i + 1.0;
    st.args->vars.data[2] = 9.0;
    st.s->op409_argument_conversion(st.s, target, st.args, 0);
    EXPECT_EQ(target->inputs.count, 2u);
    // The inner block has only two inputs, so u1 = 2 arrives and the derivatives are left out.
    EXPECT_EQ(target->inputs.data[1], 2.0);
    EXPECT_EQ(target->vars.data[2], 9.0);
    ne_dae_args_free(target, st.alloc.get());

    // Snapshots nest; a rebuild holds its own reference.
    NeSnapshot* snap = st.s->op414_snapshot_take(st.s);
    ASSERT_NE(snap, nullptr);
    ne_snapshot_free(snap);
    // The rebuilt record has its own reference and is released apart from the fixture's stage.
    NeSystem* again = st.s->op406_rebuild(st.s);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->w24_mass_nnz, 4u);
    ne_system_release(again, st.alloc.get());
}

// C J_a is zero on the differentiated rows and L = C J_d; a general analysis follows the
// Jacobian, a frozen one never changes.
TEST(NeIrAnalysis, GeneralFollowsTheJacobianAndFrozenStaysPut) {
    // Runs once with a flagged row (general analysis) and once without (frozen).
    for (bool general : {true, false}) {
        CountingAllocator alloc;
        PmAllocator* a = alloc.get();
        NeSystem* inner = msp_test::linear_system_create(dependent_spec(), a);
        PmBoolVector *candidate = nullptr, *flagged = nullptr;
        ASSERT_TRUE(ne_ss_ir_masks(inner, &candidate, &flagged, a));
        // Row 0 holds x' and is no candidate; both algebraic rows are.
        EXPECT_EQ(candidate->data[0], 0);
        EXPECT_EQ(candidate->data[1] + candidate->data[2], 2);
        if (general) flagged->data[2] = 1;
        NeIrAnalysis* an = ne_ir_analysis_create(inner, candidate, flagged, true, a);
        ASSERT_NE(an, nullptr);
        EXPECT_EQ(an->dynamic, general ? 1 : 0);
        ASSERT_EQ(an->applies, 1);
        NeDaeSizes sizes = an->sizes(an);
        NeDaeArgs* args = ne_dae_args_create(&sizes, a);
        an->update(an, args);

        // Expands a compressed-column pattern (jc column starts, ir row indices) with its values
        // into a column-major dense matrix.
        auto dense = [](const PmSparsityPattern* p, const PmRealVector* v) {
            Dense d{p->m, p->n, std::vector<double>(p->m * p->n, 0.0)};
            for (size_t j = 0; j < p->n; ++j)
                for (int32_t e = p->jc[j]; e < p->jc[j + 1]; ++e)
                    d.v[j * p->m + p->ir[e]] = v->data[e];
            return d;
        };
        // For each differentiated row i, (C J)(i, j) must vanish on the algebraic columns 1 and 2
        // and equal L on column 0.
        auto check = [&] {
            const Dense C = dense(an->c_pattern, an->c_values);
            const Dense L = dense(an->l_pattern, an->l_values);
            const Dense J = dense_of(inner, args, NE_M18_DFDX_VALUES, a);
            for (size_t i = 0; i < 3; ++i) {
                if (!an->differentiated->data[i]) continue;
                for (size_t j = 0; j < 3; ++j) {
                    double cj = 0.0;
                    for (size_t q = 0; q < 3; ++q) cj += C(i, q) * J(q, j);
                    if (j >= 1)
                        EXPECT_NEAR(cj, 0.0, 1e-14) << i << "," << j;  // C J_a
                    else
                        EXPECT_NEAR(L(i, j), cj, 1e-14);  // L = C J_d
                }
            }
            return C;
        };
        const Dense C = check();
        if (general) {
            // Row 2's algebraic part becomes 3 times row 1's: C's combination follows.
            std::vector<double>& jx = msp_test::linear_spec(inner).Jx;
            // Indices 5 and 8 are row 2 of columns 1 and 2, so row 2's y part becomes (3, 3),
            // three times row 1's (1, 1).
            jx[5] = jx[8] = 3.0;
            an->update(an, args);
            EXPECT_EQ(pm_bool_vector_count_nonzero(an->differentiated), 1u);
            check();
        }

        // With the Jacobian gone the general analysis differentiates nothing.
        msp_test::linear_spec(inner).dfdx_scale = 0.0;
        an->update(an, args);
        const size_t left = pm_bool_vector_count_nonzero(an->differentiated);
        if (general) {
            // The general analysis drops its row and clears C; the frozen one keeps both
            // unchanged.
            EXPECT_EQ(left, 0u);
            for (size_t e = 0; e < an->c_values->count; ++e) EXPECT_EQ(an->c_values->data[e], 0.0);
        } else {
            EXPECT_EQ(left, 1u);
            EXPECT_EQ(dense(an->c_pattern, an->c_values).v, C.v);
        }
        ne_dae_args_free(args, a);
        an->destroy(an);
        ne_system_release(inner, a);
        EXPECT_EQ(alloc.live(), 0);
    }
}

}  // namespace
