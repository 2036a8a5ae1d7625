/*
 * Checks which inputs ne_input_feedthrough_mask_create marks as feeding through. Each case builds
 * the toy system through a counting allocator, then fills in only the pattern method slots and
 * nonzero-count words the case needs. It then builds the mask, reads its single entry, and frees
 * the mask and the system. In the first test, checking that no allocation is left live shows both
 * frees return everything.
 */
#include "runtime/transforms/stages/ne_input_feedthrough.h"

#include <gtest/gtest.h>

#include "tests/runtime/engine/toy_system.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

// One entry in column 0 at row 0 (a differential equation) or row 1 (the algebraic one).
int32_t entry_row0(NeSystem*, const NeDaeArgs*, void* r) {
    // The result is a one-column compressed-column pattern: jc holds column starts and ir holds
    // row indices, so jc = {0, 1} means one entry, at row ir[0].
    auto* p = static_cast<PmSparsityPattern*>(r);
    p->jc[0] = 0, p->jc[1] = 1, p->ir[0] = 0;
    return 0;
}
int32_t entry_row1(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    p->jc[0] = 0, p->jc[1] = 1, p->ir[0] = 1;
    return 0;
}

TEST(InputFeedthroughMask, InputsReachingAlgebraicEquationsOutputsOrTargets) {
    struct Case {
        const char* what;
        NeSystemMethod m24;  // equations x inputs
        NeSystemMethod m38;  // outputs x inputs
        NeSystemMethod m53;  // targets x inputs
        // all is passed straight to the mask builder as its second argument; discrete keeps the
        // toy system's discrete states and modes when true.
        bool all, discrete;
        uint8_t expected;
    } cases[] = {
        {"differential equation only", entry_row0, nullptr, nullptr, false, false, 0},
        {"algebraic equation", entry_row1, nullptr, nullptr, false, false, 1},
        {"output", nullptr, entry_row0, nullptr, false, false, 1},
        {"target", nullptr, nullptr, entry_row0, false, false, 1},
        {"all requested", nullptr, nullptr, nullptr, true, false, 1},
        {"discrete states", nullptr, nullptr, nullptr, false, true, 1},
    };
    for (const Case& c : cases) {
        msp_test::CountingAllocator alloc;
        int destroyed = 0;
        NeSystem* s = msp_test::toy_system_create(alloc.get(), &destroyed);
        // Clearing both discrete states and modes means the discrete case cannot mark the input,
        // so only the installed patterns decide the result.
        if (!c.discrete) s->w6_discrete_states = s->w8_modes = 0;
        // The nonzero-count word is set to 1 to match the single entry the installed method
        // writes.
        if (c.m24) s->method[NE_M24_DFDU_EXT_PATTERN] = c.m24, s->w28_dfdu_ext_nnz = 1;
        if (c.m38) s->method[NE_M38_Y_INPUTS_PATTERN] = c.m38, s->w38_y_inputs_nnz = 1;
        // A target pattern also needs w22_targets = 1, so that the target rows exist at all.
        if (c.m53)
            s->method[NE_M53_TARGET_DU_PATTERN] = c.m53, s->w22_targets = 1,
            s->w48_target_du_nnz = 1;
        PmBoolVector* mask = ne_input_feedthrough_mask_create(s, c.all, alloc.get());
        ASSERT_NE(mask, nullptr) << c.what;
        // The toy system has one input here, so the mask holds exactly one flag.
        ASSERT_EQ(mask->count, 1u);
        EXPECT_EQ(mask->data[0], c.expected) << c.what;
        pm_bool_vector_free(mask, alloc.get());
        ne_system_release(s, alloc.get());
        EXPECT_EQ(alloc.live(), 0) << c.what;
    }
}

// With input derivatives the mask covers the first half: an entry in column j or p + j of the
// equations or the outputs, or in column j of the mass entries, marks input j.
template <size_t Column>
int32_t entry_in_column(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    // With Column = 1, jc = {0, 0, 1}: column 0 is empty and column 1 holds the entry at row 0.
    // With Column = 0, jc = {0, 1, 1}.
    p->jc[0] = 0, p->jc[1] = Column == 0 ? 1 : 0, p->jc[2] = 1, p->ir[0] = 0;
    return 0;
}
TEST(InputFeedthroughMask, InputDerivativesCountForTheirInput) {
    constexpr int kNoMethod = -1;  // no method given an entry
    struct Case {
        const char* what;
        int method;  // the pattern method given an entry, or kNoMethod
        NeSystemMethod pattern;
        uint8_t expected;
    } cases[] = {
        {"derivative in a differential equation", NE_M24_DFDU_EXT_PATTERN, entry_in_column<1>, 1},
        {"input in a differential equation", NE_M24_DFDU_EXT_PATTERN, entry_in_column<0>, 1},
        {"input in an output", NE_M38_Y_INPUTS_PATTERN, entry_in_column<0>, 1},
        {"derivative in an output", NE_M38_Y_INPUTS_PATTERN, entry_in_column<1>, 1},
        {"input in the mass entries", NE_M6_MASS_DU_PATTERN, entry_in_column<0>, 1},
        {"no entry", kNoMethod, nullptr, 0},
    };
    for (const Case& c : cases) {
        msp_test::CountingAllocator alloc;
        int destroyed = 0;
        NeSystem* s = msp_test::toy_system_create(alloc.get(), &destroyed);
        // Discrete parts are cleared so that only the pattern entries can mark the input.
        s->w6_discrete_states = s->w8_modes = 0;
        s->f5_input_derivatives = 1;
        // Two columns are one input plus its derivative: p = 1, so the derivative of input 0 is
        // column 1, and the mask keeps only the first half, giving one flag.
        s->w4_inputs = 2;
        if (c.method == NE_M24_DFDU_EXT_PATTERN)
            s->method[NE_M24_DFDU_EXT_PATTERN] = c.pattern, s->w28_dfdu_ext_nnz = 1;
        if (c.method == NE_M38_Y_INPUTS_PATTERN)
            s->method[NE_M38_Y_INPUTS_PATTERN] = c.pattern, s->w38_y_inputs_nnz = 1;
        if (c.method == NE_M6_MASS_DU_PATTERN)
            s->method[NE_M6_MASS_DU_PATTERN] = c.pattern, s->w50_mass_du_nnz = 1;
        PmBoolVector* mask = ne_input_feedthrough_mask_create(s, false, alloc.get());
        ASSERT_NE(mask, nullptr) << c.what;
        ASSERT_EQ(mask->count, 1u);
        EXPECT_EQ(mask->data[0], c.expected) << c.what;
        pm_bool_vector_free(mask, alloc.get());
        ne_system_release(s, alloc.get());
    }
}

}  // namespace
