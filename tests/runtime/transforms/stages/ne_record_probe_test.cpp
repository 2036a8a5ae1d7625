/*
 * Tests the record probe, which is built from a flag vector over four record values and an
 * evaluator. It keeps only the flagged rows that depend on exactly one unclaimed variable, and it
 * calls destroy on the evaluator it was built from. Afterwards, apply evaluates the source and
 * recovers each matched variable in the target, clearing the others and copying the discrete
 * states and modes. Variables that stay unmatched can be printed by name.
 */
#include "runtime/transforms/stages/ne_record_probe.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

// Record values over three variables:
//   v0 = 2 x1 + 1   claims x1
//   v1 = x0 + x2    two variables: no claim
//   v2 = 3 x1       x1 already claimed
//   v3 = 5 x0       not flagged, so not probed
struct FakeValues {
    NePatternEvaluator e{};
    double x[3] = {0, 0, 0}, d[1] = {0};
    int32_t m[1] = {0};
    NeDaeArgs zero{};
    int destroyed = 0;
    // Returned by evaluate, so a test could make the evaluation report failure.
    int32_t status = 0;
    FakeValues() {
        zero.vars = {3, x};
        zero.real_discrete = {1, d};
        zero.modes = {1, m};
        e.state = this;
        // Writes all four record values at once, including the unflagged v3.
        e.evaluate = [](const NeDaeArgs* a, void* r, void* st) -> int32_t {
            const double* x = a->vars.data;
            double* v = static_cast<PmRealVector*>(r)->data;
            v[0] = 2.0 * x[1] + 1.0, v[1] = x[0] + x[2], v[2] = 3.0 * x[1], v[3] = 5.0 * x[0];
            return static_cast<FakeValues*>(st)->status;
        };
        e.input_block = [](const NePatternEvaluator* self) -> const NeDaeArgs* {
            return &static_cast<FakeValues*>(self->state)->zero;
        };
        e.destroy = [](NePatternEvaluator* self) {
            ++static_cast<FakeValues*>(self->state)->destroyed;
        };
    }
};

// The last row is unflagged, so v3 is never matched even though only x0 appears in it.
uint8_t g_flags[4] = {1, 1, 1, 0};
const PmBoolVector kFlags{4, g_flags};

TEST(RecordProbe, InvertsTheOneToOneValuesAndCopiesDiscreteStatesAndModes) {
    msp_test::CountingAllocator alloc;
    FakeValues create, eval;
    NeRecordProbe* p =
        ne_record_probe_create(&kFlags, &create.e, pm_lu_solver_factory(), alloc.get());
    ASSERT_NE(p, nullptr);
    // Creation has already destroyed the evaluator it was handed.
    EXPECT_EQ(create.destroyed, 1);
    const PmBoolVector* vars = p->state->matched_vars;
    // Only x1 is matched: v0 claims it, v1 uses two variables and v2 finds it taken.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vars->data), 3), std::string("\0\1\0", 3));
    const PmBoolVector* rows = p->state->matched_rows;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rows->data), 4),
              std::string("\1\0\0\0", 4));

    // Source with x1 = 3 (v0 = 7); the target's other variables are cleared.
    double sx[3] = {9, 3, 9}, sd[1] = {0.75}, tx[3] = {4, 4, 4}, td[1] = {0};
    int32_t sm[1] = {2}, tm[1] = {0};
    NeDaeArgs source{}, target{};
    source.vars = {3, sx}, source.real_discrete = {1, sd}, source.modes = {1, sm};
    target.vars = {3, tx}, target.real_discrete = {1, td}, target.modes = {1, tm};
    // The source gives v0 = 2*3 + 1 = 7, and inverting it gives x1 = (7 - 1) / 2 = 3 in the
    // target.
    p->apply(p, &target, &eval.e, &source);
    EXPECT_EQ(tx[0], 0.0);
    EXPECT_EQ(tx[1], 3.0);
    EXPECT_EQ(tx[2], 0.0);
    EXPECT_EQ(td[0], 0.75);
    EXPECT_EQ(tm[0], 2);

    testing::internal::CaptureStdout();
    NeVariableRecord records[3] = {};
    records[0].name = "a", records[1].name = "b", records[2].name = "c";
    // x0 and x2 were never matched, so their names "a" and "c" are printed in index order.
    ne_record_probe_report_unmatched(vars, records);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "AC initialization unmatched variable: a\nAC initialization unmatched variable: c\n");
    p->destroy(p);
    // Destroying the probe returns every allocation it made.
    EXPECT_EQ(alloc.live(), 0);
}

TEST(RecordProbe, AllocationFailuresLeaveNothing) {
    FakeValues v;
    long where = 0;
    // Failure is injected at allocation points, and where is streamed into the failure message if
    // one does not fail cleanly.
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) {
            return ne_record_probe_create(&kFlags, &v.e, pm_lu_solver_factory(), a);
        },
        [](NeRecordProbe* p, PmAllocator*) { p->destroy(p); }, &where))
        << where;
}

}  // namespace
