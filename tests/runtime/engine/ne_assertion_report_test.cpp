/*
 * Checks how assertion records, each with a status, become diagnostics. Triggered errors become
 * one summary node in the diagnostic tree, with one child per error. Triggered warnings print a
 * line to standard output and add no node. Each record's message joins its prefix, its block path
 * as a link and one line per location, and protected locations print a fixed text. The report
 * functions return 0 when they put a node in the tree and 1 otherwise, and optional once-flags
 * stop a runtime warning from repeating until its assertion holds again.
 */
#include "runtime/engine/ne_assertion_report.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/engine/ne_diag_tree.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/foundation/comma_locale.h"

namespace {

// Builds a record with every other field zeroed; first is where the record's locations start in
// the shared location table, and count is how many of them it has.
NeAssertionRecord record(const char* block, uint64_t count, uint64_t first, uint8_t warning,
                         const char* prefix, const char* id) {
    NeAssertionRecord r{};
    r.block_path = block;
    r.location_count = count;
    r.first_location = first;
    r.warning = warning;
    r.message_prefix = prefix;
    r.message_id = id;
    return r;
}

// Location 0 is shown; location 1 is protected. The start line exceeds 32 bits
// and prints as its low 32 bits.
const NeLocationRecord kLocations[2] = {{"/m/f.ssc", (1ull << 32) + 3, 5, 4, 9, 0, 0},
                                        {"/m/g.ssc", 1, 1, 1, 1, 1, 0}};

const std::string kLinkA =
    "<a href=\"host:opentoline('/m/f.ssc', 3, 5)\">In between line: 3, column: 5 and line: 4, "
    "column: 9 in file: /m/f.ssc</a>";
const std::string kMessageA =
    "Too hot. The assertion comes from:\nBlock path: <a "
    "href=\"host:open_and_hilite_system('m/A')\">m/A</a>\nAssert location: \n    o " +
    kLinkA + "\n    o (location information is protected)\n";
// Record B has no locations, yet its message still ends with one protected-location line; its
// empty prefix leaves no leading space before "The assertion comes from".
const std::string kMessageB =
    "The assertion comes from:\nBlock path: <a "
    "href=\"host:open_and_hilite_system('m/B')\">m/B</a>\nAssert location: \n    o (location "
    "information is protected)\n";

// Builds a tree on a counting allocator; TearDown destroys it and then requires no live block, so
// every node and text the report functions allocate must be released with the tree.
class AssertionReport : public ::testing::Test {
protected:
    void SetUp() override { tree = ne_diag_tree_create(alloc.get()); }
    void TearDown() override {
        tree->destroy(tree);
        EXPECT_EQ(alloc.live(), 0);
    }
    const NeDiagNode* root() { return &tree->priv->root_view; }
    msp_test::CountingAllocator alloc;
    NeDiagTree* tree = nullptr;
};

TEST_F(AssertionReport, ErrorsBecomeOneSummaryNodeWithOneChildEach) {
    const NeAssertionRecord recs[3] = {record("m/A", 2, 0, 0, "Too hot.", "m:hot"),
                                       record("m/X", 0, 0, 0, "", "m:x"),
                                       record("m/B", 0, 0, 0, "", "m:cold")};
    // Status 0 marks a triggered assertion, so records 0 and 2 become the two children; record 1,
    // with status 1, adds nothing.
    int32_t st[3] = {0, 1, 0};
    PmIntVector status{3, st};
    EXPECT_EQ(ne_assertion_report_parameters(&status, recs, kLocations, 0.0, tree), 0);
    const NeDiagNode* top = root();
    // The summary node's key is the format that joined the header and the pointer to the causes.
    EXPECT_STREQ(top->key, "%s %s");
    EXPECT_STREQ(top->text,
                 "At parameter initialization, one or more assertions are triggered. See causes "
                 "for specific information.");
    ASSERT_EQ(ne_diag_node_child_count(top), 2u);
    const NeDiagNode* a = ne_diag_node_child(top, 0);
    const NeDiagNode* b = ne_diag_node_child(top, 1);
    EXPECT_STREQ(a->key, "m:hot");
    EXPECT_EQ(a->text, kMessageA);
    EXPECT_EQ(a->id, 0);
    EXPECT_STREQ(b->key, "m:cold");
    EXPECT_EQ(b->text, kMessageB);
}

TEST_F(AssertionReport, TimeHeaderAndNothingTriggered) {
    const NeAssertionRecord recs[1] = {record("m/B", 0, 0, 0, "", "m:cold")};
    int32_t st[1] = {0};
    PmIntVector status{1, st};
    EXPECT_EQ(ne_assertion_report_initial(&status, recs, kLocations, 1.5, tree), 0);
    EXPECT_STREQ(root()->text,
                 "At time 1.500000, one or more assertions are triggered. See causes for specific "
                 "information.");
    // Nothing triggered, or nothing to check: no node, result 1.
    st[0] = 2;
    // The reset empties the tree so that the child count below sees only this call, made with
    // status 2, which is not a trigger either.
    tree->reset(tree);
    EXPECT_EQ(ne_assertion_report_initial(&status, recs, kLocations, 1.5, tree), 1);
    EXPECT_EQ(ne_diag_node_child_count(root()), 0u);
    // An empty status vector with no data and no once-flags gives nothing to check: the result is
    // 1 and nothing is printed.
    PmIntVector empty{0, nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(ne_assertion_report_runtime(&empty, recs, kLocations, 0.0, nullptr, tree), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A host that set its user's locale (a decimal comma) gets the same time.
TEST_F(AssertionReport, TheTimeIgnoresTheHostLocale) {
    char header[100];
    {
        msp_test::CommaLocale comma;
        ASSERT_TRUE(comma.active());
        // The header formats 1.5 with a decimal point even while the comma locale is active.
        ne_assertion_header_time(header, sizeof header, 1.5);
    }
    EXPECT_STREQ(header, "At time 1.500000, one or more assertions are triggered.");
}

TEST_F(AssertionReport, RuntimeWarningsPrintOnceUntilTheAssertionHoldsAgain) {
    const NeAssertionRecord recs[1] = {record("m/B", 0, 0, 1, "", "m:w")};
    int32_t st[1] = {0};
    PmIntVector status{1, st};
    // One flag per record: the runtime report sets it to 1 when the warning prints, and clears it
    // to 0 on a call where the status is 1.
    uint8_t once_data[1] = {0};
    PmBoolVector once{1, once_data};
    const std::string line =
        "Warning: At time 2.000000, one or more assertions are triggered. " + kMessageB + "\n";
    auto run = [&] {
        testing::internal::CaptureStdout();
        EXPECT_EQ(ne_assertion_report_runtime(&status, recs, kLocations, 2.0, &once, tree), 1);
        return testing::internal::GetCapturedStdout();
    };
    EXPECT_EQ(run(), line);
    EXPECT_EQ(once_data[0], 1);
    EXPECT_EQ(run(), "");  // still triggered: already reported
    st[0] = 1;
    EXPECT_EQ(run(), "");  // holds: flag cleared
    EXPECT_EQ(once_data[0], 0);
    st[0] = 0;
    EXPECT_EQ(run(), line);  // triggered again: reported again
    // Without flags every trigger prints; warnings add nothing to the tree.
    testing::internal::CaptureStdout();
    // The initial report takes no once-flags, so the warning prints on both calls, and each call
    // returns 1 since no node is added.
    EXPECT_EQ(ne_assertion_report_initial(&status, recs, kLocations, 2.0, tree), 1);
    EXPECT_EQ(ne_assertion_report_initial(&status, recs, kLocations, 2.0, tree), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line + line);
    EXPECT_EQ(ne_diag_node_child_count(root()), 0u);
}

TEST_F(AssertionReport, LongTextsAreCutAtTheBufferSize) {
    std::string prefix(20000, 'p');
    const NeAssertionRecord recs[1] = {record("m/B", 0, 0, 1, prefix.c_str(), "m:w")};
    int32_t st[1] = {0};
    PmIntVector status{1, st};
    testing::internal::CaptureStdout();
    EXPECT_EQ(ne_assertion_report_initial(&status, recs, kLocations, 0.0, tree), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    // "Warning: ", header, space, the message cut to 16,383 characters, line break.
    const std::string header = "At time 0.000000, one or more assertions are triggered.";
    // The 9 counts "Warning: ", and NE_ASSERTION_TEXT_SIZE - 1 is the message left after the
    // 20,000-character prefix is cut. The cut applies to the message alone, not to the header or
    // the whole line.
    EXPECT_EQ(out.size(), 9 + header.size() + 1 + (NE_ASSERTION_TEXT_SIZE - 1) + 1);
}

}  // namespace
