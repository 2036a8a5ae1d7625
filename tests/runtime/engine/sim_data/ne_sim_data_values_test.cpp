// The shared value accessors over a simulation data record.
#include <gtest/gtest.h>

#include "runtime/engine/ne_sim_data_values.h"

namespace {

TEST(SimDataValues, SampleHitsResultAndFlags) {
    NeSimData* d = ne_sim_data_create();
    EXPECT_EQ(ne_sim_data_any_sample_hit(d), 0);
    // Entries beyond the view's count must not be read.
    int32_t hits[4] = {0, 0, 0, 1};  // the last lies past the view
    *d->sample_hits(d) = {3, hits};
    EXPECT_EQ(ne_sim_data_any_sample_hit(d), 0);
    hits[2] = -1;
    // Any nonzero entry counts as a hit, a negative one included.
    EXPECT_EQ(ne_sim_data_any_sample_hit(d), 1);
    // Only the low byte is kept: 0x1FF is stored as 0xFF.
    ne_sim_data_set_result(d, 0x1FF);  // the low byte
    EXPECT_EQ(ne_sim_data_result(d), 0xFF);
    *d->flag[5](d) = 1;
    EXPECT_EQ(ne_sim_data_flag_value(d, 5), 1);
    // Flag indices outside 0 to 7, such as 8 or -1, read as 0 rather than reaching past the flags.
    EXPECT_EQ(ne_sim_data_flag_value(d, 8), 0);
    EXPECT_EQ(ne_sim_data_flag_value(d, -1), 0);
    ne_sim_data_destroy(d);
    ne_sim_data_destroy(nullptr);
}

TEST(SimDataValues, ViewCopiesBySlot) {
    NeSimData* d = ne_sim_data_create();
    double x[2];
    int32_t o[2];
    int32_t jc[2] = {0, 0};
    *d->inputs(d) = {2, x};
    *d->input_offsets(d) = {2, o};
    *d->matrix_b_pattern(d) = {1, 3, jc, nullptr};
    // Slot numbers match the accessor slots: 18 is inputs, 19 is input_offsets and 14 is
    // matrix_b_pattern.
    EXPECT_EQ(ne_sim_data_view_copy(d, 18).data, x);
    EXPECT_EQ(ne_sim_data_view_copy(d, 18).count, 2u);
    EXPECT_EQ(ne_sim_data_int_view_copy(d, 19).data, o);
    EXPECT_EQ(ne_sim_data_pattern_view_copy(d, 14).rows, 3u);
    // Slot 2 holds an integer view, so the real-view copy returns an empty one.
    EXPECT_EQ(ne_sim_data_view_copy(d, 2).data, nullptr);  // an integer view's slot
    EXPECT_EQ(ne_sim_data_view_copy(d, 40).count, 0u);
    // Every slot gives its own view: each is told apart by its count, the slot plus one.
    NeSimView* real[20] = {};
    real[0] = d->time(d), real[1] = d->states(d), real[3] = d->discrete_b(d);
    real[5] = d->outputs(d), real[6] = d->derivatives(d), real[7] = d->zero_crossings(d);
    real[8] = d->derivatives_alt(d), real[9] = d->aux_values(d), real[11] = d->mass_values(d);
    real[13] = d->matrix_a_values(d), real[15] = d->matrix_b_values(d);
    real[16] = d->start_vector_a(d), real[17] = d->start_vector_b(d), real[18] = d->inputs(d);
    NeSimIntView* ints[20] = {};
    ints[2] = d->discrete_a(d), ints[4] = d->sample_hits(d), ints[19] = d->input_offsets(d);
    NeSimPatternView* patterns[20] = {};
    patterns[10] = d->mass_pattern(d), patterns[12] = d->matrix_a_pattern(d);
    patterns[14] = d->matrix_b_pattern(d);
    for (uint64_t k = 0; k < 20; ++k) {
        // Slot k gets count k + 1, so a copy that read the wrong slot would show the wrong count.
        if (real[k]) *real[k] = {k + 1, x};
        if (ints[k]) *ints[k] = {k + 1, o};
        if (patterns[k]) *patterns[k] = {1, k + 1, jc, nullptr};
    }
    for (int32_t k = 0; k < 20; ++k) {
        const uint64_t own = static_cast<uint64_t>(k) + 1;
        // A slot of another kind, or one with no view at all, must give count 0 from this copy.
        EXPECT_EQ(ne_sim_data_view_copy(d, k).count, real[k] ? own : 0u) << k;
        EXPECT_EQ(ne_sim_data_int_view_copy(d, k).count, ints[k] ? own : 0u) << k;
        EXPECT_EQ(ne_sim_data_pattern_view_copy(d, k).rows, patterns[k] ? own : 0u) << k;
    }
    ne_sim_data_destroy(d);
}

TEST(DiagTreeDefault, ResetReturnsTheRootViewAndDestroySkipsNull) {
    NeDiagTree* t = ne_diag_tree_create_default();
    ASSERT_NE(t, nullptr);
    // Reset hands back the root node of the default tree.
    EXPECT_NE(ne_diag_tree_reset(t), nullptr);
    ne_diag_tree_destroy(t);
    ne_diag_tree_destroy(nullptr);
}

}  // namespace
