#include "runtime/transforms/stages/ne_ss_reg.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/transforms/stages/linear_system.h"
#include "tests/runtime/transforms/stages/method_values.h"
#include "tests/runtime/transforms/stages/reg_oracle.inc"

namespace {

using msp_test::CountingAllocator;
using msp_test::LinearSpec;

// The singular network of gen_reg_oracle.py (column-major matrices); c2 is the constant
// of the redundant equation.
LinearSpec singular_spec(double c2) {
    LinearSpec L;
    L.n = 3, L.k = 1, L.p = 1;
    L.M = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    // Columns are x, y0, y1: rows 1 and 2 have y parts (2, 4) and (1, 2), one twice the other, so
    // the algebraic block is singular.
    L.Jx = {-1, 0, 0, 1, 2, 1, 2, 4, 2};
    L.Ju = {0, -2, -1};
    L.Jt = {0.1, 0.6, 0.3};
    // c2 is tried at 1, which the oracle pairs, and at 5, which it does not.
    L.c = {0, 2, c2};
    L.RegK = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    L.RegL = {0, 0.25, 0};
    L.RegM = {0, 2, 0};
    L.RegN = {0, 3, 0};
    L.f72 = L.f73 = {0, 1, 1};
    L.f14 = {0, 1, 1};
    L.f16 = {0, 1, 0};
    L.tol89 = {1e-3, 2e-3, 4e-3};
    L.tol90 = {1e-4, 1e-5, 1e-6};
    return L;
}

using msp_test::Dense;
using msp_test::dense_of;
using msp_test::vector_of;

template <size_t N>
void expect_near(const std::vector<double>& got, const double (&want)[N], const char* what) {
    // Asserting the size first keeps the loop inside both arrays.
    ASSERT_EQ(got.size(), N) << what;
    for (size_t i = 0; i < N; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << what << " " << i;
}

// References to fixed-size arrays keep each oracle's length in its type, so expect_near's N is
// deduced as 3 or 9.
struct Oracle {
    const double (&e)[3];
    const double (&residual)[3];
    const double (&jx)[9];
    const double (&ju)[3];
    const double (&jt)[3];
    const double (&tol)[3];
};
const Oracle kPaired{kPaired_e, kPaired_residual, kPaired_jx, kPaired_ju, kPaired_jt, kPaired_tol};
const Oracle kUnpaired{kUnpaired_e,  kUnpaired_residual, kUnpaired_jx,
                       kUnpaired_ju, kUnpaired_jt,       kUnpaired_tol};

// The regularised methods at x = (0.3, -1.2, 0.7), u = 0.9, t = 0.5.
void expect_regularised(NeSystem* s, const Oracle& o, PmAllocator* a) {
    NeDaeArgs* args = ne_system_zero_args(s, a);
    const double x[3] = {0.3, -1.2, 0.7};
    std::copy(x, x + 3, args->vars.data);
    args->inputs.data[0] = 0.9;
    args->time.data[0] = 0.5;
    expect_near(vector_of(s, args, NE_M12_RESIDUAL, a), o.residual, "residual");
    // The dense matrix's column-major values are compared with the nine oracle entries.
    expect_near(dense_of(s, args, NE_M18_DFDX_VALUES, a).v, o.jx, "J_x");
    expect_near(dense_of(s, args, NE_M23_DFDU_VALUES, a).v, o.ju, "J_u");
    expect_near(dense_of(s, args, NE_M26_DFDT_VALUES, a).v, o.jt, "J_t");
    expect_near(vector_of(s, args, NE_M90_EQUATION_TOLERANCES, a), o.tol, "tolerances");
    ne_dae_args_free(args, a);
}

// Valid only when s is a stage and not the wrapped record it may return.
NeRegStageData* stage(NeSystem* s) { return static_cast<NeRegStageData*>(s->w416_private); }

// A term with fixed E, B, C, F_t and I (those of the paired oracle), owned by the test.
struct StubTerm {
    NeRegTerm term{};
    PmAllocator* a;
    PmSparsityPattern *e, *b, *c, *f, *i;
    int destroyed = 0;
    int parameter_changes = 0;
    std::vector<const NeDaeArgs*> updates;

    // The cast requires term to stay the first member, so a pointer to it is also a pointer to the
    // stub.
    static StubTerm* of(NeRegTerm* t) { return reinterpret_cast<StubTerm*>(t); }
    explicit StubTerm(PmAllocator* al, uint8_t dynamic) : a(al) {
        // B: row 2 = (0, 1, -0.5); C, F, I: row 2 = 0.25, 2, 3.
        e = pm_pattern_new_identity(3, a);
        b = pm_pattern_new(2, 3, 3, a);
        // Column starts 0, 0, 1, 2: column 0 is empty and columns 1 and 2 each hold one entry in
        // row 2, giving B's row 2 = (0, 1, -0.5).
        const int32_t bjc[4] = {0, 0, 1, 2}, bir[2] = {2, 2};
        std::copy(bjc, bjc + 4, b->jc);
        std::copy(bir, bir + 2, b->ir);
        c = column2(), f = column2(), i = column2();
        term.e_pattern = e, term.b_pattern = b, term.c_pattern = c, term.f_pattern = f;
        term.i_pattern = i;
        term.e_values = values({1, 1, 0});
        term.b_values = values({1, -0.5});
        term.c_values = values({0.25});
        term.f_values = values({2});
        term.i_values = values({3});
        // Marks the same columns 1 and 2 that hold B's entries.
        term.b_columns = pm_bool_vector_new(3, a);
        term.b_columns->data[1] = term.b_columns->data[2] = 1;
        term.applies = 1;
        term.dynamic = dynamic;
        // Keeps the block pointer so a test can check which block reached the term.
        term.update = [](NeRegTerm* t, const NeDaeArgs* args) { of(t)->updates.push_back(args); };
        term.parameters_changed = [](NeRegTerm* t) {
            ++of(t)->parameter_changes;
            // The stage's set_parameters returns this value, which the test checks is 7.
            return int32_t{7};
        };
        // Only counted: the stub's destructor frees the arrays, so the live count shows the stage
        // left them alone.
        term.destroy = [](NeRegTerm* t) { ++of(t)->destroyed; };
    }
    ~StubTerm() {
        for (PmSparsityPattern* p : {e, b, c, f, i}) pm_pattern_free(p, a);
        for (PmRealVector* v :
             {term.e_values, term.b_values, term.c_values, term.f_values, term.i_values})
            pm_real_vector_free(v, a);
        pm_bool_vector_free(term.b_columns, a);
    }
    PmSparsityPattern* column2() {
        PmSparsityPattern* p = pm_pattern_new(1, 3, 1, a);
        p->ir[0] = 2;
        return p;
    }
    PmRealVector* values(std::vector<double> v) {
        PmRealVector* r = pm_real_vector_new(v.size(), a);
        std::copy(v.begin(), v.end(), r->data);
        return r;
    }
};

TEST(NeSsReg, StubTermGivesTheRegularisedResidualJacobiansAndTolerances) {
    CountingAllocator alloc;
    PmAllocator* a = alloc.get();
    {
        StubTerm stub(a, 0);
        LinearSpec spec = singular_spec(1.0);
        spec.f13 = {0, 0, 0};
        // Row 0 alone is flagged for 66, so B's columns show up as the additions.
        spec.f66 = {1, 0, 0};
        NeSystem* w = msp_test::linear_system_create(spec, a);
        NeSolverConfig config{};
        NeSystem* s = ne_ss_reg_system_wrap(ne_system_add_ref(w), &stub.term, &config, true, a);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s, w);
        expect_regularised(s, kPaired, a);

        // Residual at the zero block: E F(0) + I.
        NeDaeArgs* zero = ne_system_zero_args(s, a);
        const std::vector<double> r0 = vector_of(s, zero, NE_M12_RESIDUAL, a);
        // F(0) is the constant (0, 2, 1); E's diagonal (1, 1, 0) gives (0, 2, 0), plus I = (0, 0,
        // 3).
        EXPECT_EQ(r0, (std::vector<double>{0.0, 2.0, 3.0}));

        // Flags: B's columns (1 and 2) join methods 13 and 66; method 14 keeps them.
        EXPECT_EQ((vector_of<PmBoolVector>(s, zero, NE_M13_EQUATION_FLAGS_A, a)),
                  (std::vector<double>{0, 1, 1}));
        // Row 0 from the spec and rows 1 and 2 from B.
        EXPECT_EQ((vector_of<PmBoolVector>(s, zero, NE_M66_NONCONST_DFDX, a)),
                  (std::vector<double>{1, 1, 1}));
        EXPECT_EQ((vector_of<PmBoolVector>(s, zero, NE_M14_EQUATION_FLAGS_B, a)),
                  (std::vector<double>{0, 1, 1}));
        EXPECT_EQ((vector_of<PmBoolVector>(s, zero, NE_M73_SELECTED_VARIABLES, a)),
                  (std::vector<double>{0, 0, 0}));

        // Methods 8 and 9 are empty; the Jacobian sizes follow the new patterns.
        EXPECT_EQ(s->w51_mass_dparam_nnz, 0u);
        auto* p8 = static_cast<PmSparsityPattern*>(
            s->w400_eval_into_new(s, zero, a, NE_M8_MASS_DPARAM_PATTERN));
        EXPECT_EQ(pm_pattern_nnz(p8), 0u);
        s->free[NE_M8_MASS_DPARAM_PATTERN](p8, a);
        EXPECT_EQ(vector_of(s, zero, NE_M9_MASS_DPARAM_VALUES, a).size(), 0u);
        // The wrapped Jacobian has seven nonzeros and B's two entries fall on them.
        EXPECT_EQ(s->w25_dfdx_nnz, 7u);
        // The input column (0, -2, -1) has two nonzeros.
        EXPECT_EQ(s->w27_dfdu_nnz, 2u);
        EXPECT_EQ(s->w26_dfdx_ext_nnz, 2u);  // wrapped 21 is empty: B's pattern alone
        EXPECT_EQ(s->w54_const_a_nnz, w->w54_const_a_nnz);
        EXPECT_EQ(s->f7_no_post_update, 1);

        // Operations: a constant term is not updated after a step; parameters reach it.
        EXPECT_EQ(s->op403_post_update(s, zero), 0);
        EXPECT_TRUE(stub.updates.empty());
        EXPECT_EQ(s->op404_set_parameters(s, nullptr), 7);
        EXPECT_EQ(stub.parameter_changes, 1);
        EXPECT_EQ(s->op408_inner_system(s, 0), w);
        ne_dae_args_free(zero, a);
        ne_system_release(s, a);
        // Releasing the stage destroys the term exactly once and returns w's reference.
        EXPECT_EQ(stub.destroyed, 1);
        EXPECT_EQ(w->w0_ref_count, 1);
        ne_system_release(w, a);
    }
    EXPECT_EQ(alloc.live(), 0);
}

TEST(NeSsReg, DynamicTermIsUpdatedAfterEachStepAndClearsMethod14WhenUncovered) {
    CountingAllocator alloc;
    PmAllocator* a = alloc.get();
    {
        StubTerm stub(a, 1);
        NeSystem* w = msp_test::linear_system_create(singular_spec(1.0), a);
        NeSolverConfig config{};
        // No add_ref: the stage takes over w, so releasing s frees it.
        NeSystem* s = ne_ss_reg_system_wrap(w, &stub.term, &config, false, a);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->f7_no_post_update, 0);
        NeDaeArgs* zero = ne_system_zero_args(s, a);
        EXPECT_EQ(s->op403_post_update(s, zero), 0);
        ASSERT_EQ(stub.updates.size(), 1u);
        EXPECT_EQ(stub.updates[0], zero);
        // A dynamic term leaves method 14 with no rows.
        EXPECT_EQ((vector_of<PmBoolVector>(s, zero, NE_M14_EQUATION_FLAGS_B, a)),
                  (std::vector<double>{0, 0, 0}));
        ne_dae_args_free(zero, a);
        ne_system_release(s, a);
    }
    EXPECT_EQ(alloc.live(), 0);
}

struct Built {
    CountingAllocator alloc;
    NeSolverConfig config{};
    NeSystem* w = nullptr;
    NeSystem* s = nullptr;
    explicit Built(const LinearSpec& spec, double tolerance = 1e-6) {
        config.tolerance = tolerance;
        w = msp_test::linear_system_create(spec, alloc.get());
        // The create call takes over the added reference; the fixture releases its own after the
        // stage.
        s = ne_ss_reg_system_create(ne_system_add_ref(w), &config, alloc.get());
    }
    ~Built() {
        ne_system_release(s, alloc.get());
        ne_system_release(w, alloc.get());
        EXPECT_EQ(alloc.live(), 0);
    }
    NeRegTerm* term() { return stage(s)->term; }
};

TEST(NeSsReg, RedundantEquationIsPairedWithTheUndeterminedDirection) {
    Built b(singular_spec(1.0));
    ASSERT_NE(b.s, nullptr);
    ASSERT_NE(b.s, b.w);
    NeRegTerm* t = b.term();
    EXPECT_EQ(t->applies, 1);
    // Masks 72 and 73 are equal in the spec, so the term is a constant copy.
    EXPECT_EQ(t->dynamic, 0);  // equal masks: the constant copy
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(t->e_values->data[i], kPaired_e[i]);
    expect_regularised(b.s, kPaired, b.alloc.get());

    // The regularised algebraic block is regular: y follows from the two equations.
    NeDaeArgs* zero = ne_system_zero_args(b.s, b.alloc.get());
    const Dense J = dense_of(b.s, zero, NE_M18_DFDX_VALUES, b.alloc.get());
    const double det = J(1, 1) * J(2, 2) - J(1, 2) * J(2, 1);
    // The original y block (2, 4; 1, 2) has determinant 0; with row 2 replaced by (1, -0.5) it is
    // 2*(-0.5) - 4*1 = -5.
    EXPECT_NEAR(det, 2.0 * -0.5 - 4.0 * 1.0, 1e-12);
    ne_dae_args_free(zero, b.alloc.get());

    // A rebuild pairs the same way over the same wrapped system.
    NeSystem* again = b.s->op406_rebuild(b.s);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, b.s);
    EXPECT_EQ(again->op408_inner_system(again, 0), b.w);
    expect_regularised(again, kPaired, b.alloc.get());
    ne_system_release(again, b.alloc.get());
}

TEST(NeSsReg, EquationWithLargeCombinedResidualIsNeverPaired) {
    Built b(singular_spec(5.0));
    ASSERT_NE(b.s, b.w);  // the pairing has entries, but none is taken
    EXPECT_EQ(b.term()->applies, 1);
    expect_regularised(b.s, kUnpaired, b.alloc.get());
    // E left at ones means no equation was replaced.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(b.term()->e_values->data[i], 1.0);
}

TEST(NeSsReg, StageThatDoesNotApplyReturnsTheSameRecord) {
    struct Case {
        const char* name;
        void (*change)(LinearSpec&);
    };
    const Case cases[] = {
        {"size words 54 to 57 all zero",
         [](LinearSpec& L) { L.RegK = L.RegL = L.RegM = L.RegN = {}; }},
        {"no undetermined direction reaches K", [](LinearSpec& L) { L.RegK = {}; }},
        {"no undetermined variable selected",
         [](LinearSpec& L) {
             L.f72 = L.f73 = {0, 0, 0};
         }},
        {"no redundant candidate equation",
         [](LinearSpec& L) {
             L.f13 = {0, 1, 1};
             L.f16 = {};
         }},
    };
    for (const Case& c : cases) {
        LinearSpec spec = singular_spec(1.0);
        c.change(spec);
        Built b(spec);
        // The stage hands back the wrapped record with the reference it took over, so the count is
        // 2: that one plus the fixture's.
        EXPECT_EQ(b.s, b.w) << c.name;
        EXPECT_EQ(b.w->w0_ref_count, 2) << c.name;
    }
}

TEST(NeSsReg, DynamicMasksKeepTheTermLive) {
    LinearSpec spec = singular_spec(1.0);
    // Mask 72 now differs from 73, so the term must be re-evaluated at each refresh.
    spec.f72 = {0, 0, 1};  // y1 retested at every refresh
    Built b(spec);
    ASSERT_NE(b.s, b.w);
    EXPECT_EQ(b.term()->dynamic, 1);
    EXPECT_EQ(b.s->f7_no_post_update, 0);
    expect_regularised(b.s, kPaired, b.alloc.get());
    // After a post-update the pairing is re-evaluated and the same.
    NeDaeArgs* zero = ne_system_zero_args(b.s, b.alloc.get());
    EXPECT_EQ(b.s->op404_set_parameters(b.s, nullptr), 0);
    EXPECT_EQ(b.s->op403_post_update(b.s, zero), 0);
    ne_dae_args_free(zero, b.alloc.get());
    expect_regularised(b.s, kPaired, b.alloc.get());
}

}  // namespace
