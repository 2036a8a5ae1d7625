/*
 * Checks the generated-network record from four sides. A compile-time table proves that the NE_G*
 * method identifiers run from 0 to NE_NETWORK_METHOD_COUNT - 1 in order, and that the number
 * inside each name matches its value. Reference counting is traced through a counting allocator,
 * to show that the record is freed through the allocator it was created with and only by the last
 * release. The argument-size block is derived from the counts array, the input width and two
 * constant entries, and the default state copy is checked against a short result and an empty one.
 */
#include "runtime/engine/ne_generated_network.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "runtime/foundation/sparse/pm_pattern.h"

namespace {

// Every method name paired with its text: entry j must be method j, and the number written
// in its name must be j, so that a name can be trusted to say the slot it reaches.
struct NamedMethod {
    int value;
    const char* name;
};
// Stringizing the identifier makes the name text and the value come from the same token, so
// neither can drift from the other.
#define NAMED(id) \
    NamedMethod { id, #id }
// Order matters: entry j is compared with slot j, so an inserted or reordered method fails the
// static_assert below.
constexpr NamedMethod kNamedMethods[] = {
    NAMED(NE_G0_MASS_PATTERN),
    NAMED(NE_G1_MASS_VALUES),
    NAMED(NE_G2_MASS_NONCONST_FLAGS),
    NAMED(NE_G3_MASS_DX_PATTERN),
    NAMED(NE_G4_MASS_DX_VALUES),
    NAMED(NE_G5_MASS_DD_PATTERN),
    NAMED(NE_G6_MASS_DD_VALUES),
    NAMED(NE_G7_MASS_DU_PATTERN),
    NAMED(NE_G8_MASS_DU_VALUES),
    NAMED(NE_G9_MASS_DT_PATTERN),
    NAMED(NE_G10_MASS_DT_VALUES),
    NAMED(NE_G11_MASS_DPARAM_PATTERN),
    NAMED(NE_G12_MASS_DPARAM_VALUES),
    NAMED(NE_G13_DFDX_CONST_PATTERN),
    NAMED(NE_G14_DFDX_CONST_VALUES),
    NAMED(NE_G15_DFDU_CONST_PATTERN),
    NAMED(NE_G16_DFDU_CONST_VALUES),
    NAMED(NE_G17_DFDT_CONST_PATTERN),
    NAMED(NE_G18_DFDT_CONST_VALUES),
    NAMED(NE_G19_RESIDUAL_REST),
    NAMED(NE_G20_EQUATION_FLAGS_A),
    NAMED(NE_G21_EQUATION_FLAGS_B),
    NAMED(NE_G22_EQUATION_FLAGS_C),
    NAMED(NE_G23_EQUATION_FLAGS_D),
    NAMED(NE_G24_DFDX_VAR_PATTERN),
    NAMED(NE_G25_DFDX_VAR_VALUES),
    NAMED(NE_G26_DFDU_VAR_PATTERN),
    NAMED(NE_G27_DFDU_VAR_VALUES),
    NAMED(NE_G28_DFDT_VAR_PATTERN),
    NAMED(NE_G29_DFDT_VAR_VALUES),
    NAMED(NE_G30_DFDD_PATTERN),
    NAMED(NE_G31_DFDD_VALUES),
    NAMED(NE_G32_DFDX_DPARAM_PATTERN),
    NAMED(NE_G33_DFDX_DPARAM_VALUES),
    NAMED(NE_G34_DF_DELAYED_PATTERN),
    NAMED(NE_G35_DF_DELAYED_VALUES),
    NAMED(NE_G36_DFDU_EXT_PATTERN),
    NAMED(NE_G37_DFDX_EXT_PATTERN),
    NAMED(NE_G38_DF_EXTRA_PATTERN),
    NAMED(NE_G39_DF_EXTRA_VALUES),
    NAMED(NE_G40_EQUATION_FLAGS_E),
    NAMED(NE_G41_START_VALUES),
    NAMED(NE_G42_TARGET_RESIDUALS),
    NAMED(NE_G43_TARGET_CLASSES),
    NAMED(NE_G44_TARGET_FLAGS_A),
    NAMED(NE_G45_TARGET_FLAGS_NO_XDOT),
    NAMED(NE_G46_TARGET_DX_VALUES),
    NAMED(NE_G47_TARGET_DX_PATTERN),
    NAMED(NE_G48_TARGET_DD_VALUES),
    NAMED(NE_G49_TARGET_DD_PATTERN),
    NAMED(NE_G50_TARGET_DU_PATTERN),
    NAMED(NE_G51_TARGET_DXDOT_PATTERN),
    NAMED(NE_G52_TARGET_DXDOT_VALUES),
    NAMED(NE_G53_TARGET_DXDOT_DX_PATTERN),
    NAMED(NE_G54_TARGET_DXDOT_DX_VALUES),
    NAMED(NE_G55_TARGET_DXDOT_DD_PATTERN),
    NAMED(NE_G56_TARGET_DXDOT_DD_VALUES),
    NAMED(NE_G57_Y_INPUTS_PATTERN),
    NAMED(NE_G58_Y_VARS_A_PATTERN),
    NAMED(NE_G59_Y_BLOCKS_PATTERN),
    NAMED(NE_G60_Y_VARS_B_PATTERN),
    NAMED(NE_G61_OUTPUTS),
    NAMED(NE_G62_DYDX_PATTERN),
    NAMED(NE_G63_DYDX_VALUES),
    NAMED(NE_G64_DYDU_PATTERN),
    NAMED(NE_G65_DYDU_VALUES),
    NAMED(NE_G66_DYDT_PATTERN),
    NAMED(NE_G67_DYDT_VALUES),
    NAMED(NE_G68_INT_ARGS),
    NAMED(NE_G69_ZERO_CROSSINGS),
    NAMED(NE_G70_REAL_EXTRAS),
    NAMED(NE_G71_INT_EXTRAS),
    NAMED(NE_G72_DISCRETE_VALUES_A),
    NAMED(NE_G73_MODE_VALUES_A),
    NAMED(NE_G74_DISCRETE_VALUES_B),
    NAMED(NE_G75_MODE_VALUES_B),
    NAMED(NE_G76_DISCRETE_MASK_A),
    NAMED(NE_G77_MODE_MASK_A),
    NAMED(NE_G78_DISCRETE_MASK_B),
    NAMED(NE_G79_MODE_MASK_B),
    NAMED(NE_G80_SAMPLE_OFFSETS),
    NAMED(NE_G81_SAMPLE_PERIODS),
    NAMED(NE_G82_START_REAL_DISCRETE),
    NAMED(NE_G83_START_MODES),
    NAMED(NE_G84_OBSERVABLES),
    NAMED(NE_G85_RUNTIME_ASSERTIONS),
    NAMED(NE_G86_PARAMETER_ASSERTIONS),
    NAMED(NE_G87_INITIAL_ASSERTIONS),
    NAMED(NE_G88_DELAYED_CURRENT),
    NAMED(NE_G89_DELAYED_TO_RECORD),
    NAMED(NE_G90_DELAY_TIMES),
    NAMED(NE_G91_DELAY_MAXIMA),
    NAMED(NE_G92_DELAY_DX_PATTERN),
    NAMED(NE_G93_DELAY_DX_VALUES),
    NAMED(NE_G94_DELAY_DU_PATTERN),
    NAMED(NE_G95_DELAY_DU_VALUES),
    NAMED(NE_G96_DELAY_DT_PATTERN),
    NAMED(NE_G97_DELAY_DT_VALUES),
    NAMED(NE_G98_OBSERVABLES_CONSTANT),
    NAMED(NE_G99_OBSERVABLES_RECORD),
    NAMED(NE_G100_OBSERVABLES_UNCALLED),
    NAMED(NE_G101_OBSERVABLE_FLAGS),
    NAMED(NE_G102_DERIVED_INTS_A),
    NAMED(NE_G103_DERIVED_INTS_B),
    NAMED(NE_G104_DERIVED_INTS_C),
    NAMED(NE_G105_DERIVED_REALS),
    NAMED(NE_G106_CONST_A_VALUES),
    NAMED(NE_G107_CONST_B_VALUES),
    NAMED(NE_G108_CONST_C_VALUES),
    NAMED(NE_G109_CONST_D_VALUES),
    NAMED(NE_G110_CONST_A_PATTERN),
    NAMED(NE_G111_CONST_B_PATTERN),
    NAMED(NE_G112_CONST_C_PATTERN),
    NAMED(NE_G113_CONST_D_PATTERN),
    NAMED(NE_G114_VARIABLE_TOLERANCES),
    NAMED(NE_G115_EQUATION_TOLERANCES),
    NAMED(NE_G116_FIXED_VARIABLES),
    NAMED(NE_G117_SELECTED_VARIABLES),
    NAMED(NE_G118_LOWER_BOUNDS),
    NAMED(NE_G119_UPPER_BOUNDS),
};
#undef NAMED

// Skips the four prefix characters without checking them, then reads decimal digits. It gives the
// number only when at least one digit is followed by '_', else -1. For "NE_G12_MASS_DPARAM_VALUES"
// the digits 1 and 2 give 12; for a name with no digit after the prefix the loop reads nothing and
// the result is -1.
constexpr int number_in_name(const char* name) {
    int n = 0;
    const char* p = name + 4;  // after "NE_G"
    for (; *p >= '0' && *p <= '9'; ++p) n = n * 10 + (*p - '0');
    return *p == '_' && p != name + 4 ? n : -1;
}

// The size check comes first, so the loop never reads past the table. With it, value j at every
// index j means each slot appears exactly once.
constexpr bool names_match_slots() {
    if (std::size(kNamedMethods) != NE_NETWORK_METHOD_COUNT) return false;
    for (int j = 0; j < NE_NETWORK_METHOD_COUNT; ++j)
        if (kNamedMethods[j].value != j || number_in_name(kNamedMethods[j].name) != j) return false;
    return true;
}
static_assert(names_match_slots(), "method names cover 0..119 once, each holding its number");

// The record frees itself through a by-value copy of its allocator, so the test allocator
// keeps its count outside the allocator record.
int g_live = 0;
// Hands back zeroed memory, passing count and size in calloc's own order.
void* counting_allocate(PmAllocator*, size_t size, size_t count) {
    ++g_live;
    return calloc(count, size);
}
void counting_release(PmAllocator*, void* p) {
    --g_live;
    free(p);
}

TEST(GeneratedNetwork, ReleaseFreesThroughTheStoredAllocatorOnlyAtTheLastReference) {
    PmAllocator a{counting_allocate, counting_release};
    // The counter is global, so it is reset before creating the record so that it counts only this
    // test's allocations.
    g_live = 0;
    NeGeneratedNetwork* g = ne_generated_network_new(&a);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->ref_count, 1u);
    // The copy is a further reference to the same record, not a second record.
    EXPECT_EQ(g->copy(g, 1), g);  // the flag is ignored
    EXPECT_EQ(g->ref_count, 2u);
    EXPECT_EQ(ne_generated_network_add_ref_if_set(g), g);
    g->release(g);
    g->release(g);
    // After three references (creation, copy, add_ref) and two releases, one allocation is still
    // live, so nothing was freed early.
    EXPECT_EQ(g_live, 1);
    ne_generated_network_release_if_set(g);
    EXPECT_EQ(g_live, 0);
    // Both _if_set forms accept null: release does nothing and add_ref returns null.
    ne_generated_network_release_if_set(nullptr);
    EXPECT_EQ(ne_generated_network_add_ref_if_set(nullptr), nullptr);
}

TEST(GeneratedNetwork, ArgumentSizesFollowTheCountsAndTheInputWidth) {
    NeGeneratedNetwork g{};
    const NeIoVariable in[2] = {{"a", 2, 3, "1", "a"}, {"b", 1, 1, "m", "b"}};
    g.input_count = 2;
    g.inputs = in;
    // counts[i] holds 100 + (i + 4), so each expected size names the count it came from: 110 is
    // counts[6] and 125 is counts[21].
    for (int k = 4; k <= 34; ++k) g.counts[k - 4] = 100 + k;
    const NeDaeSizesExt s = ne_generated_network_arg_sizes(&g);
    // Entries 2 and 11 are the constant 1, and entries 3 and 4 both carry the input width 7. The
    // rest are counts numbered, by value minus 100, 10, 9, 4, 5, 25, 11, 12, 26, then 27 through
    // 34.
    const std::vector<size_t> expected = {110, 109, 1,   7,   7,   104, 105, 125, 111, 112,
                                          126, 1,   127, 128, 129, 130, 131, 132, 133, 134};
    EXPECT_EQ(std::vector<size_t>(s.count, s.count + 20), expected);
    EXPECT_EQ(ne_generated_network_width(in, 2), 7u);
}

TEST(GeneratedNetwork, AnEmptyNetworkHasOnlyTheTimeAndStartTimeEntries) {
    NeGeneratedNetwork g{};
    const NeDaeSizesExt s = ne_generated_network_arg_sizes(&g);
    // Indices 2 and 11 hold 1 even when every count is zero.
    for (int k = 0; k < 20; ++k) EXPECT_EQ(s.count[k], (k == 2 || k == 11) ? 1u : 0u) << k;
}

TEST(GeneratedNetwork, CopyStatesCopiesAsManyRealsAsTheResultCounts) {
    NeGeneratedNetwork g{};
    double x[3] = {1, 2, 3};
    NeDaeArgsExt args{};
    // With three variables and a two-entry result, only the first two reals are copied, so out[1]
    // receives x[1] = 2.
    args.vars = {3, x};
    double out[2] = {0, 0};
    PmRealVector r{2, out};
    EXPECT_EQ(ne_generated_network_copy_states(&g, &args, &r, 0), 0);
    EXPECT_EQ(out[1], 2.0);
    // A zero-count result with no data still returns 0.
    PmRealVector empty{0, nullptr};
    EXPECT_EQ(ne_generated_network_copy_states(&g, &args, &empty, 0), 0);
}

}  // namespace
