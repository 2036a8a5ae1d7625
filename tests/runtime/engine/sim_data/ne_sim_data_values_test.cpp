// The shared value accessors over a simulation data record.
#include <gtest/gtest.h>

#include "runtime/engine/ne_sim_data_values.h"

namespace {

TEST(SimDataValues, SampleHitsResultAndFlags) {
    NeSimData* d = ne_sim_data_create();
    EXPECT_EQ(ne_sim_data_any_sample_hit(d), 0);
    int32_t hits[4] = {0, 0, 0, 1};  // the last lies past the view
    *d->sample_hits(d) = {3, hits};
    EXPECT_EQ(ne_sim_data_any_sample_hit(d), 0);
    hits[2] = -1;
    EXPECT_EQ(ne_sim_data_any_sample_hit(d), 1);
    ne_sim_data_set_result(d, 0x1FF);  // the low byte
    EXPECT_EQ(ne_sim_data_result(d), 0xFF);
    *d->flag[5](d) = 1;
    EXPECT_EQ(ne_sim_data_flag_value(d, 5), 1);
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
    EXPECT_EQ(ne_sim_data_view_copy(d, 18).data, x);
    EXPECT_EQ(ne_sim_data_view_copy(d, 18).count, 2u);
    EXPECT_EQ(ne_sim_data_int_view_copy(d, 19).data, o);
    EXPECT_EQ(ne_sim_data_pattern_view_copy(d, 14).rows, 3u);
    EXPECT_EQ(ne_sim_data_view_copy(d, 2).data, nullptr);  // an integer view's slot
    EXPECT_EQ(ne_sim_data_view_copy(d, 40).count, 0u);
    ne_sim_data_destroy(d);
}

TEST(DiagTreeDefault, ResetReturnsTheRootViewAndDestroySkipsNull) {
    NeDiagTree* t = ne_diag_tree_create_default();
    ASSERT_NE(t, nullptr);
    EXPECT_NE(ne_diag_tree_reset(t), nullptr);
    ne_diag_tree_destroy(t);
    ne_diag_tree_destroy(nullptr);
}

}  // namespace
