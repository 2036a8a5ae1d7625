// Generic-callback wrappers: defaults without a callback, argument shapes with one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bridge/sfcn_callbacks.h"
#include "bridge/sfcn_services.h"

namespace {

// Codes of the wrappers' families that no module sends, so host/ss_codes.h names none of them:
// the tests pass them to show that a wrapper's default and argument shape belong to the code's
// family, whatever the code.
constexpr int kUnnamedIntQueries[] = {20, 181, 185, 190, 200, 306, 315, 319};
constexpr int kUnnamedRealQuery = 21;
constexpr int kUnnamedPtrQueries[] = {102, 179, 191, 311};
constexpr int kUnnamedByteQueries[] = {189, 226, 324};
constexpr int kUnnamedIntSetters[] = {176, 313, 316, 317, 320, 322};
constexpr int kUnnamedInOutInt = 307, kUnnamedInOutIntB = 308;
constexpr int kUnnamedPtrValueOut = 304;

// A bare record: model information, no generic callback.
struct Bare {
    SsModelInfo info{};
    SimStruct S{};
    char buffer[1024] = {};
    Bare() {
        info.msgBuffer = buffer;
        S.mdlInfo = &info;
        S.root = &S;
    }
};

TEST(CallbackWrappers, DefaultsWithoutGenericCallback) {
    Bare b;
    SimStruct* S = &b.S;
    EXPECT_EQ(sfcn_zc_signal_add(S), -1);
    EXPECT_EQ(sfcn_zc_signal_event_mask(S, 0), 63);
    EXPECT_EQ(sfcn_zc_signal_real(S, 0), -1.0);
    // Each query's default belongs to its code, whoever asks: -1 for two of them, else 0.
    EXPECT_EQ(sfcn_gcb_int_query(S, kSsGcbZcSignalAdd, 3), -1);
    EXPECT_EQ(sfcn_gcb_int_query(S, kSsGcbIndexQuery194, 3), -1);
    for (int code : kUnnamedIntQueries) EXPECT_EQ(sfcn_gcb_int_query(S, code, 3), 0) << code;
    EXPECT_EQ(sfcn_gcb_real_query(S, kUnnamedRealQuery, 0), 0.0);
    EXPECT_EQ(sfcn_gcb_real_query(S, kSsGcbZcSignalReal, 2), -1.0);
    for (int code : kUnnamedPtrQueries) EXPECT_EQ(sfcn_gcb_ptr_query(S, code, 1), nullptr) << code;
    EXPECT_EQ(sfcn_gcb_byte_query(S, kSsGcbZcSignalEventMaskQuery, 1), 63);
    for (int code : kUnnamedByteQueries) EXPECT_EQ(sfcn_gcb_byte_query(S, code, 0), 0) << code;
    EXPECT_EQ(sfcn_gcb_inout_int(S, kUnnamedInOutInt, 0, 11), 11);  // the value passed comes back
    EXPECT_EQ(sfcn_gcb_pair_query(S, kSsGcbPairQuery175, 1, 2), 0);
    for (int code : kUnnamedIntSetters) EXPECT_EQ(sfcn_gcb_set_int(S, code, 0, 5), 0) << code;
    EXPECT_EQ(sfcn_zc_signal_set_name(S, 0, "a"), 0);
    EXPECT_EQ(sfcn_set_option302(S, 1), 0);
    EXPECT_EQ(sfcn_set_option340(S, nullptr), 0);
    // A record without model information behaves the same.
    SimStruct none{};
    EXPECT_EQ(sfcn_zc_signal_add(&none), -1);
}

struct Call {
    int code, iarg;
    void* parg;
};
std::vector<Call> g_calls;

int recorder(SimStruct*, int code, int iarg, void* parg) {
    g_calls.push_back({code, iarg, parg});
    switch (code) {
        case kSsGcbZcSignalAdd:
            *static_cast<int*>(parg) = 4;
            return 0;
        case kSsGcbZcSignalEventMaskQuery:
            *static_cast<unsigned char*>(parg) = 7;
            return 0;
        case kSsGcbZcSignalReal:
            *static_cast<double*>(parg) = 2.5;
            return 0;
        case kSsGcbPairQuery175:
            static_cast<SsPairQuery*>(parg)->out =
                static_cast<SsPairQuery*>(parg)->a * 10 + static_cast<SsPairQuery*>(parg)->b;
            return 0;
        case kUnnamedPtrValueOut:
            static_cast<SsPtrValueQuery*>(parg)->out =
                static_cast<SsPtrValueQuery*>(parg)->value + 1;
            return 0;
        case kUnnamedInOutIntB:
            *static_cast<int*>(parg) += 100;
            return 0;
        default:
            return code;  // setters hand back the callback's result
    }
}

TEST(CallbackWrappers, ArgumentShapesAndAnswers) {
    Bare b;
    b.info.genericFcn = recorder;
    SimStruct* S = &b.S;
    g_calls.clear();
    EXPECT_EQ(sfcn_zc_signal_add(S), 4);
    EXPECT_EQ(g_calls.back().code, kSsGcbZcSignalAdd);
    EXPECT_EQ(g_calls.back().iarg, 0);
    EXPECT_EQ(sfcn_zc_signal_set_name(S, 4, "SPST_Switch.zc_1"), kSsGcbZcSignalName);
    EXPECT_EQ(g_calls.back().iarg, 4);
    EXPECT_STREQ(static_cast<const char*>(g_calls.back().parg), "SPST_Switch.zc_1");
    EXPECT_EQ(sfcn_zc_signal_set_event_mask(S, 4, 29), kSsGcbZcSignalEventMask);
    EXPECT_EQ(sfcn_zc_signal_event_mask(S, 4), 7);
    EXPECT_EQ(sfcn_zc_signal_real(S, 4), 2.5);
    EXPECT_EQ(sfcn_gcb_pair_query(S, kSsGcbPairQuery175, 3, 4), 34);
    EXPECT_EQ(g_calls.back().iarg, 0);
    int target = 0;
    EXPECT_EQ(sfcn_gcb_ptr_value_out(S, kUnnamedPtrValueOut, &target, 8), 9);
    EXPECT_EQ(g_calls.back().iarg, 0);
    EXPECT_EQ(sfcn_gcb_inout_int(S, kUnnamedInOutIntB, 2, 1), 101);
    EXPECT_EQ(sfcn_set_option302(S, 1), kSsGcbOption302);
    EXPECT_EQ(g_calls.back().iarg, 1);
    EXPECT_EQ(g_calls.back().parg, nullptr);
}

TEST(FrameServices, StepKindResetRequestAndHandles) {
    Bare b;
    SimStruct* S = &b.S;
    b.info.simStep = 1;
    EXPECT_TRUE(sfcn_is_major_time_step(S));
    b.info.simStep = 0;
    EXPECT_FALSE(sfcn_is_major_time_step(S));
    b.info.statusBytes[kSsMiResetByte] = kSsMiDiagMode;
    sfcn_request_solver_reset(S);
    EXPECT_EQ(b.info.statusBytes[kSsMiResetByte], kSsMiDiagMode | kSsMiSolverReset);
    EXPECT_TRUE(ne_status_is_unset(nullptr));
    EXPECT_FALSE(ne_status_is_unset("x"));
    int dummy;
    void* h = &dummy;
    EXPECT_EQ(ne_handle_clear(&h), &h);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(sfcn_plugin_event_guard(), 0);
}

// A rate whose task lies past the host's tasks (its hit array holds one flag per task) has a hit,
// as one past the root's sample times has: its flag would lie past the array's end, so it is not
// read.
TEST(FrameServices, RateOfATaskPastTheHostsTasksHasAHit) {
    Bare b;
    SimStruct* S = &b.S;
    int map[3] = {0, 1, 2};
    int hits[3] = {1, 0, 0};  // the host holds one task: the entries after it are not its flags
    S->sizes[kSizesSampleTimes] = 3;
    S->sampleTimeTaskIds = map;
    b.info.sampleHits = hits;
    b.info.numTasks = 1;
    b.info.simStep = 1;
    const struct {
        int rate;
        bool hit;
    } cases[] = {{0, true}, {1, true}, {2, true}};
    for (const auto& c : cases) EXPECT_EQ(sfcn_rate_has_hit(S, c.rate), c.hit) << c.rate;
    b.info.numTasks = 3;
    EXPECT_FALSE(sfcn_rate_has_hit(S, 1));
}

TEST(FrameServices, RateHitsAreTheHostsFlagsAtMajorSteps) {
    Bare b;
    SimStruct* S = &b.S;
    // Two rates, the second on the host's task 2, past the root's two sample times; the id
    // after the block's rates lies in the array but must not be read.
    int task_ids[3] = {1, 2, 0};
    int hits[3] = {0, 1, 0};
    S->sizes[kSizesSampleTimes] = 2;
    S->sampleTimeTaskIds = task_ids;
    b.info.sampleHits = hits;
    b.info.numTasks = 3;
    b.info.simStep = 1;
    EXPECT_TRUE(sfcn_rate_has_hit(S, 0));
    task_ids[0] = 0;
    EXPECT_FALSE(sfcn_rate_has_hit(S, 0));
    EXPECT_TRUE(sfcn_rate_has_hit(S, 1));  // task 2 is past the root's sample times: a hit
    for (const int r : {-1, 2}) EXPECT_TRUE(sfcn_rate_has_hit(S, r)) << r;
    task_ids[0] = 1;
    b.info.simStep = 0;  // a minor step hits no rate
    EXPECT_FALSE(sfcn_rate_has_hit(S, 0));
    b.info.simStep = 1;
    S->sampleTimeTaskIds = nullptr;
    EXPECT_TRUE(sfcn_rate_has_hit(S, 0));
}

TEST(FrameServices, DiagnosticsGoToTheHostOnlyInDiagnosticMode) {
    Bare b;
    b.info.genericFcn = recorder;
    g_calls.clear();
    void* d = sfcn_create_diagnostic(&b.S, "Some:id", "arg", 3);
    sfcn_set_error_diagnostic(&b.S, d);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(b.S.blockError.diagnostic, d);
    EXPECT_EQ(b.S.blockError.diagFlag, 1);
    b.info.statusBytes[kSsMiResetByte] |= kSsMiDiagMode;
    sfcn_set_error_diagnostic(&b.S, d);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].code, kSsGcbDiagnostic);
    EXPECT_EQ(g_calls[0].parg, d);
}

}  // namespace
