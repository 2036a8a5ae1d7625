// The simulation data read through a record's own accessors, or in place.
#include <gtest/gtest.h>

#include "tests/runtime/simulator/ne_instance_fixture.h"

namespace {

using namespace instance_test;

// Items handed out by accessors of a record's own, apart from its private items.
NeSimDataPrivate g_own_items{};

int g_own_reads = 0;

template <typename View, View NeSimDataPrivate::*item>
View* own_item(NeSimData*) {
    ++g_own_reads;
    return &(g_own_items.*item);
}

// A record with the installed accessors is read in place; one with accessors of its own, even
// a single one, is read through them, once for each view.
TEST(Instance, ArgumentsComeThroughARecordsOwnAccessors) {
    Net n;
    n.x[0] = 0.25;
    n.fill(3.0);
    NeDaeArgs* a = ne_instance_build_args(n.inst, n.data);
    EXPECT_EQ(a->time.data, &n.t);
    EXPECT_EQ(a->vars.data, n.x);
    EXPECT_EQ(a->inputs.data[0], 3.0);

    double t = 7.0, x[2] = {5.0, 6.0}, signal[4] = {9.0, 0.0, 0.0, 0.0};
    int32_t starts[2] = {0, 4};
    g_own_items.time = {1, &t};
    g_own_items.states = {2, x};
    g_own_items.inputs = {4, signal};
    g_own_items.input_offsets = {2, starts};
    const NeSimData installed = *n.data;
    for (const bool all : {true, false}) {
        n.data->time = own_item<NeSimView, &NeSimDataPrivate::time>;
        if (all) {
            n.data->states = own_item<NeSimView, &NeSimDataPrivate::states>;
            n.data->discrete_a = own_item<NeSimIntView, &NeSimDataPrivate::discrete_a>;
            n.data->discrete_b = own_item<NeSimView, &NeSimDataPrivate::discrete_b>;
            n.data->sample_hits = own_item<NeSimIntView, &NeSimDataPrivate::sample_hits>;
            n.data->inputs = own_item<NeSimView, &NeSimDataPrivate::inputs>;
            n.data->input_offsets = own_item<NeSimIntView, &NeSimDataPrivate::input_offsets>;
        }
        g_own_reads = 0;
        a = ne_instance_build_args(n.inst, n.data);
        EXPECT_EQ(a->time.data, &t) << all;
        EXPECT_EQ(g_own_reads, all ? 8 : 1) << all;  // the work area's view twice
        EXPECT_EQ(a->vars.data, all ? x : n.x) << all;
        EXPECT_EQ(a->inputs.data[0], all ? 9.0 : 3.0) << all;
        *n.data = installed;
    }
}

// A record whose owner keeps the installed accessors (the frame's) is read in place without
// asking any accessor; a fresh record is not kept, so one given accessors of its own is asked.
TEST(Instance, AKeptRecordIsReadInPlace) {
    Net n;
    n.x[0] = 0.25;
    n.fill(3.0);
    const NeSimData installed = *n.data;
    EXPECT_EQ(ne_sim_data_kept_items(n.data), nullptr);
    n.data->time = own_item<NeSimView, &NeSimDataPrivate::time>;
    n.data->inputs = own_item<NeSimView, &NeSimDataPrivate::inputs>;
    EXPECT_EQ(ne_sim_data_default_items(n.data), nullptr);
    ne_sim_data_keep_installed(n.data);
    EXPECT_EQ(ne_sim_data_kept_items(n.data), n.data->priv);
    EXPECT_EQ(ne_sim_data_default_items(n.data), n.data->priv);
    g_own_reads = 0;
    NeDaeArgs* a = ne_instance_build_args(n.inst, n.data);
    EXPECT_EQ(g_own_reads, 0);
    EXPECT_EQ(a->time.data, &n.t);
    EXPECT_EQ(a->vars.data, n.x);
    EXPECT_EQ(a->inputs.data[0], 3.0);
    *n.data = installed;
}

int g_flag_reads = 0;

template <int K>
uint8_t* counted_flag(NeSimData* data) {
    ++g_flag_reads;
    return &data->priv->flag[K];
}

// Every flag an outputs call reads of a kept record, in its solving steps too (events and an
// input jump), is read in place.
TEST(Instance, AKeptRecordsFlagsAreReadInPlace) {
    Net n;
    ASSERT_EQ(n.outputs(1.0), 0);
    n.flag(1, 1);
    n.flag(3, 1);
    ne_sim_data_keep_installed(n.data);
    const NeSimData installed = *n.data;
    const NeSimDataFlagAccessor counted[NE_SIM_DATA_FLAG_COUNT] = {
        counted_flag<0>, counted_flag<1>, counted_flag<2>, counted_flag<3>,
        counted_flag<4>, counted_flag<5>, counted_flag<6>, counted_flag<7>};
    for (int k = 0; k < NE_SIM_DATA_FLAG_COUNT; ++k) n.data->flag[k] = counted[k];
    g_flag_reads = 0;
    ASSERT_EQ(n.outputs(2.0), 0);
    EXPECT_EQ(g_flag_reads, 0);
    *n.data = installed;
}

}  // namespace
