// The stiffness diagnostic's report over a standard record of eight equations, each owned by
// its own block with one source location.
#include "runtime/transforms/stages/ne_stiffness_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/engine/ne_equation_locations.h"
#include "runtime/engine/ne_host_hooks.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/simulator/ne_solver_record_create.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/foundation/comma_locale.h"
#include "tests/runtime/transforms/stages/linear_system.h"

namespace {

// Eight equations, each given its own block path so that a located equation can be recognised in
// the report by its quoted block name.
constexpr size_t kEquations = 8;
const char* const kBlocks[kEquations] = {"net/e0", "net/e1", "net/e2", "net/e3",
                                         "net/e4", "net/e5", "net/e6", "net/e7"};

// Returns 0 for any options; it is installed as the system's options check so record creation goes
// ahead.
int32_t accept_options(NeSystem*, const NeSolverOptions*) { return 0; }
// A fixed indicator value: -1234.5 appears in the header as -1.23450000e+03.
int32_t stiffness_value(NeSystem*, const NeDaeArgs*, double* value) {
    *value = -1234.5;
    return 0;
}
// Seven of the eight equations flagged: all but equation 3.
const char* seven_flagged(NeSolver*, const NeDaeArgs*, void* result, NeDiagTree*) {
    auto* flags = static_cast<PmIntVector*>(result);
    for (size_t i = 0; i < flags->count; ++i) flags->data[i] = i != 3;
    return nullptr;
}
// Its text is expected back from the report writer unchanged, with nothing written.
const char* indicator_fails(NeSolver*, const NeDaeArgs*, void*, NeDiagTree*) {
    return "indicator failed";
}

// Saves the host hooks so TearDown can restore them. The counting allocator lets TearDown check
// that every allocation was released.
struct Report : testing::Test {
    msp_test::CountingAllocator alloc;
    NeHostHooks saved = *ne_host_hooks();
    std::vector<NeEquationRecord> equations = std::vector<NeEquationRecord>(kEquations);
    std::vector<NeLocationRecord> locations = std::vector<NeLocationRecord>(kEquations);
    NeSolver* r = nullptr;
    NeDiagTree* tree = ne_diag_tree_create(alloc.get());
    double x[kEquations] = {}, t[1] = {0.25};
    NeDaeArgs args{};
    // Filled with 'x' so a test can see that a failed write left the buffer untouched (text[0] is
    // still 'x').
    std::vector<char> text = std::vector<char>(2 * NE_STIFFNESS_REPORT_PART, 'x');
    PmCharVector out{text.size(), text.data()};

    void SetUp() override {
        NeHostHooks hooks = saved;
        hooks.h7_stiffness_value = stiffness_value;
        // Installed before the record is created, so the report finds the fixed value through the
        // host hooks.
        ne_host_hooks_install(&hooks);
        msp_test::LinearSpec L;
        L.n = L.k = kEquations;
        L.M.assign(kEquations * kEquations, 0.0);
        L.Jx.assign(kEquations * kEquations, 0.0);
        for (size_t i = 0; i < kEquations; ++i) {
            L.M[i * kEquations + i] = 1.0;
            // Identity mass and a diagonal Jacobian of -1 down to -8, one independent equation per
            // row.
            L.Jx[i * kEquations + i] = -1.0 - static_cast<double>(i);
            equations[i].name = "e";
            equations[i].block_path = kBlocks[i];
            equations[i].location_count = 1;
            // Equation i owns one location, locations[i], whose end line is 10 + i.
            equations[i].first_location = i;
            locations[i].file_path = "net.src";
            locations[i].end_line = 10 + i;
        }
        NeSystem* base = msp_test::linear_system_create(L, alloc.get());
        // The equation and location tables are attached to the base system before the record is
        // built from it.
        base->w62_equations = equations.data();
        base->w72_equation_locations = locations.data();
        base->op407_options_check = accept_options;
        const NeSolverConfig config = ne_solver_config_template();
        NeSystem* system = nullptr;
        ne_solver_record_create(&r, &system, base, nullptr, 0, &config, true,
                                pm_lu_solver_factory(), true, nullptr, 0, nullptr, nullptr,
                                alloc.get());
        ASSERT_NE(r, nullptr);
        // Replaces the computed flags, so each test chooses which equations are flagged.
        r->output[NE_SOLVER_OUT34_STIFFNESS_FLAGS] = seven_flagged;
        args.vars = {kEquations, x};
        args.time = {1, t};
    }
    void TearDown() override {
        ne_host_hooks_install(&saved);
        if (r) ne_solver_release(r);
        tree->destroy(tree);
        EXPECT_EQ(alloc.live(), 0);
    }
    // Builds the expected location text from a set of slot indices, with -1 for an empty slot. The
    // buffer starts zeroed so it reads as a terminated string.
    std::string locations_of(const int32_t (&indices)[NE_EQUATION_LOCATION_SLOTS]) {
        std::vector<char> buffer(NE_STIFFNESS_REPORT_PART, '\0');
        PmCharVector v{buffer.size(), buffer.data()};
        ne_format_equation_locations(&v, equations.data(), locations.data(), indices);
        return buffer.data();
    }
};

// t = 0.25 is printed as 2.50000000e-01 and the hook's -1234.5 as -1.23450000e+03.
const std::string kHeader =
    "Check stiffness at t =  2.50000000e-01 Stiffness indicator = -1.23450000e+03\n";

TEST_F(Report, WithoutDetailOnlyTheHeader) {
    testing::internal::CaptureStdout();
    // Detail level 0: nothing goes to stdout and the text holds the header alone.
    EXPECT_EQ(ne_stiffness_report_write(&out, r, &args, tree, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(std::string(text.data()), kHeader);
}

// A host that set its user's locale (a decimal comma) gets the same header.
TEST_F(Report, TheHeaderIgnoresTheHostLocale) {
    const char* written = nullptr;
    {
        // The comma locale is active only inside this scope, and the write happens within it.
        msp_test::CommaLocale comma;
        ASSERT_TRUE(comma.active());
        written = ne_stiffness_report_write(&out, r, &args, tree, 0);
    }
    EXPECT_EQ(written, nullptr);
    EXPECT_EQ(std::string(text.data()), kHeader);
}

// Seven flagged equations: the first five are located, the other two counted in a warning.
TEST_F(Report, DetailLocatesTheFirstFiveFlaggedEquations) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(ne_stiffness_report_write(&out, r, &args, tree, 1), nullptr);
    // Flags on 0, 1, 2, 4, 5, 6 and 7: the first five (0, 1, 2, 4, 5) are located, and 6 and 7
    // make up the two omitted.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: 2 equation(s) are omitted.\n\n");
    const std::string report = text.data();
    const std::string located = locations_of({0, 1, 2, 4, 5});
    EXPECT_EQ(report, kHeader + located);
    EXPECT_NE(located.find("'net/e5'"), std::string::npos);
    EXPECT_NE(located.find("net.src"), std::string::npos);
    for (const char* absent : {"'net/e3'", "'net/e6'", "'net/e7'"})
        EXPECT_EQ(located.find(absent), std::string::npos) << absent;
}

// Fewer than five flags: the empty slots locate nothing, and nothing is omitted.
TEST_F(Report, FewFlagsNoWarning) {
    // Only equation 6 is flagged, so four slots stay empty (-1).
    r->output[NE_SOLVER_OUT34_STIFFNESS_FLAGS] = [](NeSolver*, const NeDaeArgs*, void* result,
                                                    NeDiagTree*) -> const char* {
        auto* flags = static_cast<PmIntVector*>(result);
        for (size_t i = 0; i < flags->count; ++i) flags->data[i] = i == 6;
        return nullptr;
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(ne_stiffness_report_write(&out, r, &args, tree, 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(std::string(text.data()), kHeader + locations_of({6, -1, -1, -1, -1}));
}

// A failing value or indicator returns its text and writes no report.
TEST_F(Report, FailuresComeBackUnchanged) {
    NeHostHooks without = saved;
    without.h7_stiffness_value = nullptr;
    // Without the value hook the writer returns message 51 and leaves text[0] as 'x'.
    ne_host_hooks_install(&without);
    EXPECT_STREQ(ne_stiffness_report_write(&out, r, &args, tree, 1), ne_message(51));
    EXPECT_EQ(text[0], 'x');
    NeHostHooks with = saved;
    with.h7_stiffness_value = stiffness_value;
    ne_host_hooks_install(&with);
    // With the value hook restored, the indicator's own failure text comes back instead.
    r->output[NE_SOLVER_OUT34_STIFFNESS_FLAGS] = indicator_fails;
    EXPECT_STREQ(ne_stiffness_report_write(&out, r, &args, tree, 1), "indicator failed");
    EXPECT_EQ(text[0], 'x');
}

}  // namespace
