#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_stiffness_indicator.h"
#include "runtime/engine/ne_stiffness_settings.h"
#include "tests/runtime/foundation/default_alloc_counter.h"

namespace {

struct OracleCase {
    int n, k;
    std::vector<double> jacobian;  // dense, column-major
    int chosen;                    // -1: no column qualifies
    std::vector<int> flags;
};

const OracleCase kCases[] = {
#include "tests/runtime/engine/stiffness_oracle.inc"
};

// A system whose dF/dx is the nonzero part of a dense matrix.
struct DenseJacobianSystem {
    NeSystem sys{};
    std::vector<int32_t> jc, ir;
    std::vector<double> values;

    DenseJacobianSystem(int n, int k, const std::vector<double>& dense) {
        jc.push_back(0);
        for (int c = 0; c < n; ++c) {
            for (int r = 0; r < n; ++r)
                if (dense[c * n + r] != 0.0) ir.push_back(r), values.push_back(dense[c * n + r]);
            jc.push_back(static_cast<int32_t>(ir.size()));
        }
        sys.w1_variables = n;
        sys.w2_equations = n;
        sys.w3_differential = k;
        sys.w25_dfdx_nnz = ir.size();
        ne_system_record_init_defaults(&sys);
        sys.method[NE_M17_DFDX_PATTERN] = pattern;
        sys.method[NE_M18_DFDX_VALUES] = fill_values;
        sys.w416_private = this;
    }
    static int32_t pattern(NeSystem* s, const NeDaeArgs*, void* r) {
        auto* self = static_cast<DenseJacobianSystem*>(s->w416_private);
        auto* p = static_cast<PmSparsityPattern*>(r);
        std::copy(self->jc.begin(), self->jc.end(), p->jc);
        std::copy(self->ir.begin(), self->ir.end(), p->ir);
        return 0;
    }
    static int32_t fill_values(NeSystem* s, const NeDaeArgs*, void* r) {
        auto* self = static_cast<DenseJacobianSystem*>(s->w416_private);
        std::copy(self->values.begin(), self->values.end(), static_cast<PmRealVector*>(r)->data);
        return 0;
    }
};

// Keeps the process-wide settings as they were, and every block accounted for.
class Stiffness : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings record is made on first use and kept: make it before counting.
        ne_stiffness_settings_get(&saved);
        counter.emplace();
        tree = ne_diag_tree_create(pm_default_allocator());
    }
    void TearDown() override {
        tree->destroy(tree);
        ne_stiffness_settings_set(&saved);
        EXPECT_EQ(counter->live(), 0);
        EXPECT_FALSE(counter->foreign_release());
        counter.reset();
    }
    // Runs the indicator; result entries start at 7 so unwritten results show.
    std::vector<int> run(DenseJacobianSystem& d, const char** text = nullptr) {
        NeStiffnessIndicator* ind = ne_stiffness_indicator_create(&d.sys);
        EXPECT_NE(ind, nullptr);
        std::vector<int32_t> out(d.sys.w1_variables, 7);
        PmIntVector result{out.size(), out.data()};
        const char* t = ind->compute(ind, nullptr, &result, tree);
        if (text != nullptr) *text = t;
        ind->destroy(ind);
        return {out.begin(), out.end()};
    }
    NeStiffnessSettings saved{};
    std::optional<msp_test::DefaultAllocCounter> counter;
    NeDiagTree* tree = nullptr;
};

TEST_F(Stiffness, IndicatorMatchesTheDenseOracle) {
    for (const OracleCase& c : kCases) {
        DenseJacobianSystem d(c.n, c.k, c.jacobian);
        const char* text = "unset";
        const std::vector<int> out = run(d, &text);
        EXPECT_EQ(text, nullptr);
        if (c.chosen < 0)
            EXPECT_EQ(out, std::vector<int>(c.n, 7));  // not written
        else
            EXPECT_EQ(out, c.flags) << "case with n = " << c.n;
    }
}

TEST_F(Stiffness, ThresholdComesFromTheSettingsAndTiesKeepTheFirstColumn) {
    // Identity blocks: z = e_c, so d_c = -1 for both columns.
    const OracleCase& c = kCases[3];
    DenseJacobianSystem d(c.n, c.k, c.jacobian);
    EXPECT_EQ(run(d), std::vector<int>(4, 7));
    NeStiffnessSettings s;
    ne_stiffness_settings_get(&s);
    s.threshold = -0.5;
    ne_stiffness_settings_set(&s);
    // Column 0 qualifies, column 1 only ties: y = row 0 of A12, r = (1, 0).
    EXPECT_EQ(run(d), (std::vector<int>{0, 0, 1, 0}));
}

TEST_F(Stiffness, NoDifferentialVariablesWritesNothingAndSingularBlockGivesMessage50) {
    DenseJacobianSystem regular(2, 0, {1.0, 0.0, 0.0, 1.0});
    const char* text = "unset";
    EXPECT_EQ(run(regular, &text), std::vector<int>(2, 7));
    EXPECT_EQ(text, nullptr);
    DenseJacobianSystem singular(2, 0, {1.0, 1.0, 1.0, 1.0});
    EXPECT_EQ(run(singular, &text), std::vector<int>(2, 7));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Stiffness calculation failed.");
    EXPECT_STREQ(tree->priv->root_view.text, "Stiffness calculation failed.");
    // Without algebraic variables every z is zero: nothing qualifies.
    DenseJacobianSystem all_differential(2, 2, {-1.0, 0.0, 0.0, -1.0});
    EXPECT_EQ(run(all_differential, &text), std::vector<int>(2, 7));
    EXPECT_EQ(text, nullptr);
}

// The same coupling at scales where the squares of r overflow or vanish flags what it flags in
// range: |r_j| against 1e-5 of the norm, not of Inf or of 0.
TEST_F(Stiffness, FlagsDoNotDependOnTheScaleOfTheCoupling) {
    struct Case {
        double a12[2], a22, a21[2];  // A22 = a22 I; one differential variable
        std::vector<int> flags;
    };
    const Case cases[] = {
        {{1.0, 1.0}, 1.0, {1e6, 1e6}, {0, 1, 1}},           // r = (1, 1)
        {{1.0, 1.0}, 1e-200, {1e-190, 1e-190}, {0, 1, 1}},  // r = (1e200, 1e200)
        {{1e-150, 1e-160}, 1.0, {1e156, 0.0}, {0, 1, 0}},   // r = (1e-150, 1e-160)
        {{1e-200, 1e-210}, 1.0, {1e206, 0.0}, {0, 1, 0}},   // r = (1e-200, 1e-210)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        // Column-major: column 0 is (-1, A21), columns 1 and 2 hold A12 over A22.
        DenseJacobianSystem d(
            3, 1, {-1.0, c.a21[0], c.a21[1], c.a12[0], c.a22, 0.0, c.a12[1], 0.0, c.a22});
        EXPECT_EQ(run(d), c.flags);
    }
}

TEST_F(Stiffness, CreateRefusesBadSystems) {
    DenseJacobianSystem d(2, 3, {1.0, 0.0, 0.0, 1.0});
    EXPECT_EQ(ne_stiffness_indicator_create(&d.sys), nullptr);
    EXPECT_EQ(ne_stiffness_indicator_create(nullptr), nullptr);
    d.sys.w3_differential = 1;
    d.sys.method[NE_M18_DFDX_VALUES] = nullptr;
    EXPECT_EQ(ne_stiffness_indicator_create(&d.sys), nullptr);
}

TEST(StiffnessSettings, DefaultsAndTheDueTest) {
    NeStiffnessSettings saved;
    ne_stiffness_settings_get(&saved);
    NeStiffnessSettings s;
    ne_stiffness_settings_get(&s);
    EXPECT_EQ(s.enabled, 0);
    EXPECT_EQ(s.carried, -1);
    EXPECT_EQ(s.from_time, 0.0);
    EXPECT_EQ(s.at_time, 0.0);
    EXPECT_EQ(s.threshold, -100000.0);
    EXPECT_EQ(s.relative_tolerance, 1e-5);
    for (double t : {0.0, 1.0, 5.0}) EXPECT_EQ(ne_stiffness_check_due(t), 0);  // never due

    s.enabled = 1;
    s.from_time = 1.0;
    s.at_time = 0.0;
    ne_stiffness_settings_set(&s);
    EXPECT_EQ(ne_stiffness_check_due(0.5), 0);
    EXPECT_EQ(ne_stiffness_check_due(1.25), 1);  // fixes the instant
    EXPECT_EQ(ne_stiffness_settings_instance()->at_time, 1.25);
    EXPECT_EQ(ne_stiffness_check_due(1.5), 0);
    EXPECT_EQ(ne_stiffness_check_due(1.25), 1);
    ne_stiffness_settings_set(&saved);
}

}  // namespace
