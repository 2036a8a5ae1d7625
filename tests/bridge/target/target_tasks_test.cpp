// Tasks and their times: which passes a task runs and the time they read.
#include <gtest/gtest.h>

#include "tests/bridge/target/target_fixture.h"

namespace {

using namespace target_test;

// Task -2 at the outputs flag calls no simulator and leaves the outputs as they were.
TEST(TargetFrame, TaskMinusTwoRunsNothing) {
    twostate::script().reset();
    auto b = block();
    msp::sim::start_block(*b);
    *b->output(0) = 42.0;
    b->call(kSsFlagOutputs, -2);
    EXPECT_EQ(*b->output(0), 42.0);
    EXPECT_EQ(twostate::script().calls[111], 0);
    b->call(kSsFlagOutputs, 0);
    EXPECT_EQ(*b->output(0), 1.0);
    EXPECT_EQ(twostate::script().calls[111], 1);
    b->call(kSsFlagTerminate);
}

// The periodic method reads every input before it looks at the task id, as the outputs method
// does: a port without a signal raises the host's error, and no simulator is called.
TEST(TargetFrame, PeriodicMethodChecksTheInputsFirst) {
    for (const int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        twostate::script().reset();
        auto b = block();
        msp::sim::start_block(*b);
        b->block().inputs[0].signal = nullptr;
        try {
            b->periodic_output_update(flag);
            ADD_FAILURE() << "no error raised";
        } catch (const msp::host::HostError& e) {
            EXPECT_EQ(
                e.id(),
                "Host:SFunctions:SimStructLevel2InvalidAccessToNonDirectFeedthroughInputSignal");
        }
        EXPECT_EQ(twostate::script().calls[111], 0);
        b->block().inputs[0].signal = b->input(0);
        b->call(kSsFlagTerminate);
    }
}

// A pass finds its task's time once and keeps where it lies; a host that moves its task times
// to another array has the next pass read them there.
TEST(TargetFrame, PassesReadTheTaskTimeWhereTheHostMovedIt) {
    twostate::script().reset();
    auto b = block();
    msp::sim::start_block(*b);
    *b->input(0) = 1.0;
    b->set_time(0.25);
    b->call(kSsFlagOutputs, 0);
    ASSERT_FALSE(b->has_error());
    double* own = b->model_info().taskTimes;
    double moved[] = {7.25};
    b->model_info().taskTimes = moved;
    *b->input(0) = 200.0;  // out of range: the failure names the time the simulator saw
    b->call(kSsFlagOutputs, 0);
    std::string error = b->take_error();
    EXPECT_NE(error.find("input 200 out of range at time 7.25"), std::string::npos) << error;
    // A host without the map from sample times to tasks: the pass reads the first task time.
    SimStruct* root = b->block().root;
    int* ids = root->sampleTimeTaskIds;
    root->sampleTimeTaskIds = nullptr;
    moved[0] = 8.5;
    b->call(kSsFlagOutputs, 0);
    root->sampleTimeTaskIds = ids;
    b->model_info().taskTimes = own;
    error = b->take_error();
    EXPECT_NE(error.find("input 200 out of range at time 8.5"), std::string::npos) << error;
    b->call(kSsFlagTerminate);
}

// The time of a task is read through the host's map from sample times to tasks; a task id or
// a map entry the host's tasks do not cover reads the first task time, never past the array.
TEST(TargetFrame, TaskTimeFollowsTheHostsMapWithinItsTasks) {
    double times_around[] = {9.0, 0.5, 1.5, 9.0};  // two task times, 9 outside them
    double* times = times_around + 1;
    // The map's three entries, between entries the host does not give: a read outside it
    // would find the second task.
    int around[] = {1, 1, 2, -1, 1};
    int* ids = around + 1;
    SsModelInfo info{};
    info.numTasks = 2;
    info.taskTimes = times;
    SimStruct root{};
    root.mdlInfo = &info;
    root.sizes[kSizesSampleTimes] = 3;
    root.sampleTimeTaskIds = ids;
    SimStruct child{};
    child.root = &root;
    const struct {
        const char* why;
        int32_t task;
        double time;
    } cases[] = {{"mapped to the second task", 0, 1.5},
                 {"mapped past the tasks", 1, 0.5},
                 {"mapped before the tasks", 2, 0.5},
                 {"past the map", 3, 0.5},
                 {"negative task id", -1, 0.5}};
    for (const auto& c : cases) EXPECT_EQ(mr_target_time(&child, c.task), c.time) << c.why;
    root.sampleTimeTaskIds = nullptr;
    EXPECT_EQ(mr_target_time(&child, 0), 0.5) << "no map";
    root.mdlInfo = nullptr;
    EXPECT_EQ(mr_target_time(&child, 0), 0.0) << "no task times";
}

// The periodic method runs the outputs and update passes for task 0 alone; another task only
// has its inputs checked.
TEST(TargetFrame, PeriodicMethodRunsThePassesForTaskZeroAlone) {
    twostate::script().reset();
    auto b = block();
    msp::sim::start_block(*b);
    b->call(kSsFlagOutputs, 0);  // the initial solve
    const auto before = twostate::script().calls;
    b->periodic_output_update(1);
    EXPECT_EQ(twostate::script().calls, before);
    b->periodic_output_update(0);
    EXPECT_GT(twostate::script().calls[twostate::kSlotOutputs13], before[twostate::kSlotOutputs13]);
    b->call(kSsFlagTerminate);
}

}  // namespace
