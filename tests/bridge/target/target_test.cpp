// The target frame over the two-state module, in process: the driver starts the
// block and its loop integrates the network through the frame's methods.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "bridge/mr_target.h"
#include "bridge/sfcn_frame.h"
#include "host/driver/host_block.h"
#include "host/sim/host_target.h"
#include "host/sim/sim_loop.h"
#include "tests/runtime/foundation/default_alloc_counter.h"
#include "tests/fixtures/netmodule/twostate_module.h"
#include "tests/fixtures/netmodule/twostate_solver.h"

namespace {

SfcnFrame g_frame;

void entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    sfcn_mex_function(g_frame, nlhs, plhs, nrhs, prhs);
}

std::unique_ptr<msp::HostBlock> block() {
    g_frame = twostate::module_frame();
    auto mod = std::make_shared<msp::Module>("Twostate_msp", entry, sfcn_api_version);
    msp::HostBlock::Options o;
    o.model_name = "Twostate_msp";
    return std::make_unique<msp::HostBlock>(mod, o);
}

struct RunOutcome {
    msp::sim::RunResult result;
    std::string csv;
};

// Installs the module's own description again when it goes out of scope: a test that
// installed another one leaves nothing foreign to the next, even when an assertion ends it.
struct OwnDescriptionAfter {
    OwnDescriptionAfter() = default;
    OwnDescriptionAfter(const OwnDescriptionAfter&) = delete;
    OwnDescriptionAfter& operator=(const OwnDescriptionAfter&) = delete;
    ~OwnDescriptionAfter() { mr_target_set_model(&twostate::target_model()); }
};

// model: a description to run in place of the module's own (with work memory for it);
// change: what happens to it after it was installed; started: what happens once the block
// has started. The module's own description is installed again after the run.
RunOutcome simulate(const char* input, double stop, const MrTargetModel* model = nullptr,
                    void (*change)() = nullptr, void (*started)() = nullptr) {
    const OwnDescriptionAfter restore;  // after the block is gone
    auto b = block();
    if (model != nullptr) {
        mr_target_set_model(model);
        if (change != nullptr) change();
        g_frame.instance_size = mr_target_work_size_of(*model);
    }
    msp::sim::start_block(*b);
    if (started != nullptr) started();
    msp::sim::HostTarget target(*b);
    msp::sim::InputSet in(1);
    in.add(input);
    msp::sim::RunOptions opt;
    opt.stop = stop;
    opt.integrator = {1e-10, 1e-12, 0.0};
    opt.identity = target.identity();
    std::FILE* f = std::tmpfile();
    RunOutcome r{msp::sim::run_simulation(target, in, opt, f), {}};
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.csv.append(buf, n);
    std::fclose(f);
    return r;
}

// The module's own description under the input the changed ones are compared with, from a fresh
// script.
RunOutcome plain_run() {
    twostate::script().reset();
    return simulate("0=sine:2,0.5,0", 1.0);
}

// Row by row, a changed description's output port 0 carries the plain run's first output and its
// port 1 what `port1` gives for that output; the times agree.
template <typename Port1>
void expect_ports(const RunOutcome& plain, const RunOutcome& changed, Port1 port1) {
    std::istringstream want(plain.csv), got(changed.csv);
    std::string a, c;
    std::getline(want, a);
    std::getline(got, c);
    int rows = 0;
    while (std::getline(want, a) && std::getline(got, c)) {
        double t0, y1, y2, t1, p0, p1;
        ASSERT_EQ(std::sscanf(a.c_str(), "%lf,%lf,%lf", &t0, &y1, &y2), 3) << a;
        ASSERT_EQ(std::sscanf(c.c_str(), "%lf,%lf,%lf", &t1, &p0, &p1), 3) << c;
        EXPECT_EQ(t1, t0);
        EXPECT_EQ(p0, y1) << t0;
        EXPECT_EQ(p1, port1(y1)) << t0;
        ++rows;
    }
    EXPECT_GT(rows, 10);
}

// Outputs and states follow the closed form; the initial solve ran once. With
// the explicit-linear record the derivatives and the output block's outputs come
// from the linear models.
TEST(TargetFrame, OutputsFollowTheClosedForm) {
    for (bool linear : {false, true}) {
        for (double u : {0.0, 3.0}) {
            twostate::script().reset();
            twostate::script().explicit_linear = linear;
            char spec[64];
            std::snprintf(spec, sizeof spec, "0=const:%g", u);
            const RunOutcome r = simulate(spec, 2.0);
            ASSERT_TRUE(r.result.ok) << r.result.error;
            EXPECT_EQ(twostate::script().calls[111], 1);
            EXPECT_EQ(twostate::script().calls[twostate::kSlotDerivatives] > 0, !linear);
            EXPECT_EQ(twostate::script().calls[twostate::kSlotOutputs13] > 1, !linear);
            std::istringstream lines(r.csv);
            std::string line;
            std::getline(lines, line);
            int rows = 0;
            while (std::getline(lines, line)) {
                double t, y1, y2;
                ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &t, &y1, &y2), 3) << line;
                double x[2];
                twostate::closed_form(t, u, x);
                EXPECT_NEAR(y1, x[0], 1e-7) << t << " linear " << linear;
                EXPECT_NEAR(y2, x[1] + 0.5 * u, 1e-7) << t << " linear " << linear;
                ++rows;
            }
            EXPECT_GT(rows, 10);
        }
    }
}

// The signal-flow steps run after their simulator in description order, however the
// description lists them: interleaved steps give the same run as grouped ones.
TEST(TargetFrame, FlowStepsRunAfterTheirSimulatorInAnyListing) {
    twostate::script().reset();
    const RunOutcome grouped = simulate("0=sine:2,0.5,0", 2.0);
    ASSERT_TRUE(grouped.result.ok) << grouped.result.error;
    MrTargetModel m = twostate::target_model();
    const MrFlowStep interleaved[] = {
        {1, MrFlowFrom::BlockIo, 0, 6, MrFlowTo::OutputPort, 0, 0, false},
        {-1, MrFlowFrom::InputPort, 0, 0, MrFlowTo::BlockIo, 0, 0, true},
        {1, MrFlowFrom::BlockIo, 0, 7, MrFlowTo::OutputPort, 1, 0, false},
    };
    m.flow = interleaved;
    twostate::script().reset();
    const RunOutcome r = simulate("0=sine:2,0.5,0", 2.0, &m);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    EXPECT_EQ(r.csv, grouped.csv);
}

// Consecutive copies within the block I/O run as the single steps would, in description
// order: a copied pair feeds a chain whose ranges overlap (each copy reads what the one
// before it wrote). Both ports then carry B's first output. A description changed in place
// after it was installed is followed as changed.
TEST(TargetFrame, ConsecutiveCopiesRunInDescriptionOrder) {
    const RunOutcome plain = plain_run();
    ASSERT_TRUE(plain.result.ok) << plain.result.error;
    static MrTargetModel m = twostate::target_model();
    static const MrFlowStep chained[] = {
        {-1, MrFlowFrom::InputPort, 0, 0, MrFlowTo::BlockIo, 0, 0, true},
        {1, MrFlowFrom::BlockIo, 0, 6, MrFlowTo::BlockIo, 0, 8, false},
        {1, MrFlowFrom::BlockIo, 0, 7, MrFlowTo::BlockIo, 0, 9, false},
        {1, MrFlowFrom::BlockIo, 0, 8, MrFlowTo::BlockIo, 0, 9, false},
        {1, MrFlowFrom::BlockIo, 0, 9, MrFlowTo::BlockIo, 0, 10, false},
        {1, MrFlowFrom::BlockIo, 0, 10, MrFlowTo::OutputPort, 0, 0, false},
        {1, MrFlowFrom::BlockIo, 0, 9, MrFlowTo::OutputPort, 1, 0, false},
    };
    twostate::script().reset();
    const RunOutcome r = simulate("0=sine:2,0.5,0", 1.0, &m, [] {
        m.block_io_size = 11;
        m.flow = chained;
        m.flow_count = 7;
    });
    ASSERT_TRUE(r.result.ok) << r.result.error;
    expect_ports(plain, r, [](double y1) { return y1; });
}

// A simulator whose outputs overlap its inputs in the block I/O reads a copy of its inputs made
// before the call (the others read the block I/O itself): the output block writing over the
// packed state it reads gives the run of the plain description. The linear outputs write their
// constant terms before they read the packed state, so only the copy keeps them right. In the
// second layout the overlap starts at the first element of the block I/O: B's one-value signal
// port at 0, its packed state at [1, 3) from A, its outputs at [0, 2); A's signal at [4, 8).
TEST(TargetFrame, OutputsOverlappingTheirInputsGiveThePlainRun) {
    static MrTargetModel m;
    static MrSimulatorDecl overlapping[2];
    static const int32_t starts_b[] = {0, 1, 3};
    static const int32_t starts_a[] = {0, 4};
    static const MrFlowStep over_state[] = {
        {-1, MrFlowFrom::InputPort, 0, 0, MrFlowTo::BlockIo, 0, 0, true},
        {1, MrFlowFrom::BlockIo, 0, 4, MrFlowTo::OutputPort, 0, 0, false},
        {1, MrFlowFrom::BlockIo, 0, 5, MrFlowTo::OutputPort, 1, 0, false},
    };
    static const MrFlowStep at_zero[] = {
        {-1, MrFlowFrom::InputPort, 0, 0, MrFlowTo::BlockIo, 0, 0, false},
        {-1, MrFlowFrom::InputPort, 0, 0, MrFlowTo::BlockIo, 0, 4, true},
        {1, MrFlowFrom::BlockIo, 0, 0, MrFlowTo::OutputPort, 0, 0, false},
        {1, MrFlowFrom::BlockIo, 0, 1, MrFlowTo::OutputPort, 1, 0, false},
    };
    using Layout = void (*)();
    const Layout layouts[] = {
        [] {  // over the packed state, B's second input port
            overlapping[1].output_offset = 4;
            m.flow = over_state;
        },
        [] {
            overlapping[0].input_offset = 4;
            overlapping[0].port_starts = starts_a;
            overlapping[0].output_offset = 1;
            overlapping[1].input_width = 3;
            overlapping[1].port_starts = starts_b;
            overlapping[1].output_offset = 0;
            m.flow = at_zero;
            m.flow_count = 4;
        },
    };
    for (bool linear : {false, true}) {
        twostate::script().reset();
        twostate::script().explicit_linear = linear;
        const RunOutcome plain = simulate("0=sine:2,0.5,0", 1.0);
        ASSERT_TRUE(plain.result.ok) << plain.result.error;
        for (size_t l = 0; l < std::size(layouts); ++l) {
            m = twostate::target_model();
            overlapping[0] = m.simulators[0];
            overlapping[1] = m.simulators[1];
            m.simulators = overlapping;
            twostate::script().reset();
            twostate::script().explicit_linear = linear;
            const RunOutcome r = simulate("0=sine:2,0.5,0", 1.0, &m, layouts[l]);
            ASSERT_TRUE(r.result.ok) << r.result.error;
            EXPECT_EQ(r.csv, plain.csv) << "layout " << l << " linear " << linear;
        }
    }
}

// The simulators a pass calls are worked out when the description is installed, and again
// when a block sets up over simulators changed in place since: a simulator that no longer
// holds the states gets no derivatives call, nor the start call that gives the host's start
// values (it would write them over those of the simulator that holds the states).
TEST(TargetFrame, PassesFollowSimulatorsChangedInPlace) {
    twostate::script().reset();
    twostate::script().start_values = true;
    ASSERT_TRUE(simulate("0=const:1", 0.5).result.ok);
    EXPECT_GT(twostate::script().calls[twostate::kSlotDerivatives], 0);
    EXPECT_EQ(twostate::script().calls[twostate::kSlotStartValues], 1);
    static MrTargetModel m = twostate::target_model();
    static MrSimulatorDecl changed[2];
    twostate::script().reset();
    twostate::script().start_values = true;
    simulate("0=const:1", 0.5, &m, [] {
        changed[0] = m.simulators[0];
        changed[1] = m.simulators[1];
        changed[0].holds_states = false;
        m.simulators = changed;
    });
    EXPECT_EQ(twostate::script().calls[twostate::kSlotDerivatives], 0);
    EXPECT_EQ(twostate::script().calls[twostate::kSlotStartValues], 0);
}

// A block set up over one description follows it, flow and simulators alike, after another
// description was installed: its passes walk its own description rather than the installed
// one's runs and lists, and give the same run.
TEST(TargetFrame, BlockFollowsItsDescriptionAfterAnotherIsInstalled) {
    const RunOutcome plain = plain_run();
    ASSERT_TRUE(plain.result.ok) << plain.result.error;
    static MrTargetModel other = twostate::target_model();
    static MrSimulatorDecl none[1];
    twostate::script().reset();
    const RunOutcome r = simulate("0=sine:2,0.5,0", 1.0, nullptr, nullptr, [] {
        // Installed after the block set up: no simulator, no flow.
        other.simulators = none;
        other.simulator_count = 0;
        other.flow = nullptr;
        other.flow_count = 0;
        mr_target_set_model(&other);
    });
    ASSERT_TRUE(r.result.ok) << r.result.error;
    EXPECT_GT(twostate::script().calls[twostate::kSlotDerivatives], 0);
    EXPECT_EQ(r.csv, plain.csv);
}

// Steps of every kind (signal and plain copies within the block I/O, from the input port and
// to the output ports, port to port) give from the installed description's runs what a walk of
// the description gives: port 0 carries B's first output through two copies, port 1 the input.
TEST(TargetFrame, EveryKindOfStepRunsAsTheWalkRunsIt) {
    twostate::script().reset();
    const RunOutcome plain = simulate("0=const:3", 1.0);
    ASSERT_TRUE(plain.result.ok) << plain.result.error;
    static MrTargetModel m = twostate::target_model();
    static const MrFlowStep flow[] = {
        {-1, MrFlowFrom::InputPort, 0, 0, MrFlowTo::BlockIo, 0, 0, true},
        {-1, MrFlowFrom::InputPort, 0, 0, MrFlowTo::BlockIo, 0, 13, false},
        {1, MrFlowFrom::BlockIo, 0, 6, MrFlowTo::BlockIo, 0, 8, true},
        {1, MrFlowFrom::BlockIo, 0, 8, MrFlowTo::BlockIo, 0, 12, false},
        {1, MrFlowFrom::BlockIo, 0, 12, MrFlowTo::OutputPort, 0, 0, false},
        {1, MrFlowFrom::InputPort, 0, 0, MrFlowTo::OutputPort, 1, 0, false},
    };
    const auto change = [] {
        m.block_io_size = 14;
        m.flow = flow;
        m.flow_count = 6;
    };
    twostate::script().reset();
    const RunOutcome planned = simulate("0=const:3", 1.0, &m, change);
    ASSERT_TRUE(planned.result.ok) << planned.result.error;
    static MrTargetModel other = twostate::target_model();
    twostate::script().reset();
    const RunOutcome walked =
        simulate("0=const:3", 1.0, &m, change, [] { mr_target_set_model(&other); });
    ASSERT_TRUE(walked.result.ok) << walked.result.error;
    EXPECT_EQ(planned.csv, walked.csv);
    expect_ports(plain, planned, [](double) { return 3.0; });
}

// A failing first solve and a failing output block in the same pass: the
// instance's text, the first failure, is the one reported.
TEST(TargetFrame, FirstFailureOfAPassIsReported) {
    twostate::script().reset();
    const RunOutcome r = simulate("0=const:200", 1.0);
    EXPECT_FALSE(r.result.ok);
    EXPECT_NE(r.result.error.find("Operation 111 failed: input 200 out of range at time 0."),
              std::string::npos)
        << r.result.error;
    EXPECT_EQ(r.result.error.find("Operation 86"), std::string::npos) << r.result.error;
    EXPECT_EQ(twostate::script().calls[twostate::kSlotOutputs13], 1);  // B was still called
}

TEST(TargetFrame, FailureLaterInTheRunStopsIt) {
    twostate::script().reset();
    const RunOutcome r = simulate("0=step:0.5,0,200", 1.0);
    EXPECT_FALSE(r.result.ok);
    EXPECT_NE(r.result.error.find("input 200 out of range at time 0.5"), std::string::npos)
        << r.result.error;
}

// A block on a second run leases again; the gateway builds a new group each time
// because terminate dropped the registry.
TEST(TargetFrame, SecondSimulationBuildsAgain) {
    twostate::script().reset();
    EXPECT_TRUE(simulate("0=const:1", 0.1).result.ok);
    EXPECT_TRUE(simulate("0=const:1", 0.1).result.ok);
    EXPECT_EQ(twostate::script().calls[111], 2);
    EXPECT_EQ(twostate::script().calls[126], 2);  // the new instance checks its settings
}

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

// After the first pass, outputs, derivatives and update passes of the frame and
// the simulators allocate nothing.
TEST(TargetFrame, StepPassesDoNotAllocate) {
    twostate::script().reset();
    auto b = block();
    msp::sim::start_block(*b);
    *b->input(0) = 2.0;
    b->call(kSsFlagOutputs, 0);
    {
        msp_test::DefaultAllocCounter counter;
        for (int k = 1; k <= 5; ++k) {
            b->set_time(0.01 * k);
            b->set_major(k % 2 == 0);
            b->call(kSsFlagOutputs, 0);
            b->call(kSsFlagDerivatives);
            b->call(kSsFlagUpdate);
        }
        EXPECT_EQ(counter.allocations(), 0);
    }
    EXPECT_FALSE(b->has_error());
    b->call(kSsFlagTerminate);
}

// A second block on the same thread leases from the group the first one's
// gateway registered: the lease clones the group and the gateway is not run again.
TEST(TargetFrame, SecondBlockLeasesAClone) {
    twostate::script().reset();
    auto first = block();
    msp::sim::start_block(*first);
    auto second = block();
    msp::sim::start_block(*second);
    EXPECT_EQ(twostate::script().gateway_runs, 1);
    EXPECT_EQ(twostate::script().clones, 1);
    first->call(kSsFlagOutputs, 0);
    second->call(kSsFlagOutputs, 0);
    EXPECT_EQ(twostate::script().calls[111], 2);  // each block has its own instance
    EXPECT_FALSE(first->has_error());
    EXPECT_FALSE(second->has_error());
    second->call(kSsFlagTerminate);
    first->call(kSsFlagTerminate);
}

// A second block whose lease cannot copy the first block's group does not register a new
// group in its place (which would free the first block's simulators): its start fails with
// a reason and the first block runs on.
TEST(TargetFrame, SecondBlockThatCannotCloneLeavesTheFirstAlone) {
    twostate::script().reset();
    auto first = block();
    msp::sim::start_block(*first);
    twostate::script().fail_clone = true;
    auto second = block();
    std::string error;
    try {
        msp::sim::start_block(*second);
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_NE(error.find("could not be copied"), std::string::npos) << error;
    EXPECT_EQ(twostate::script().gateway_runs, 1);
    first->call(kSsFlagOutputs, 0);
    EXPECT_FALSE(first->has_error());
    EXPECT_EQ(*first->output(0), 1.0);
    first->call(kSsFlagTerminate);
    twostate::script().reset();
}

// A gateway whose builder fails registers nothing: the start reports the
// builder's text, the frame never calls through a missing simulator, and
// terminate destroys only what exists.
TEST(TargetFrame, FailedBuildIsReportedAndTerminateIsSafe) {
    twostate::script().reset();
    twostate::script().fail_build = true;
    auto b = block();
    std::string error;
    try {
        msp::sim::start_block(*b);  // terminates the block after the failed start
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_NE(error.find("No simulator could be built for 'Twostate/Solver Configuration': "
                         "The network has frequency-domain equations."),
              std::string::npos)
        << error;
    EXPECT_EQ(twostate::script().gateway_runs, 2);  // A and B each tried
    b->call(kSsFlagOutputs, 0);                     // nothing left to call
    b->call(kSsFlagTerminate);
    EXPECT_FALSE(b->has_error());
    twostate::script().reset();
}

// The host's status bits become the simulation-data flags: with bit E at a major
// step the instance pre-solves and re-initialises; a re-initialisation that moved
// the states asks the host for a solver reset. Minor steps handle no events.
TEST(TargetFrame, HostBitsDriveEventHandling) {
    const struct {
        bool major;
        uint8_t bits;
        int presolves, reinits;
        bool reset;
    } cases[] = {{true, kSsSimDataBitE, 1, 1, true},
                 {false, kSsSimDataBitE, 0, 0, false},
                 {true, 0, 0, 0, false},
                 {true, kSsSimDataFlag0 | kSsSimDataBitE, 0, 1, true}};
    for (const auto& c : cases) {
        twostate::script().reset();
        twostate::script().reinit_shift = 0.25;
        auto b = block();
        msp::sim::start_block(*b);
        b->call(kSsFlagOutputs, 0);  // the initial solve
        auto& reset_byte = b->model_info().statusBytes[kSsMiResetByte];
        reset_byte = 0;
        b->set_major(c.major);
        b->model_info().simDataBits = c.bits;
        b->call(kSsFlagOutputs, 0);
        EXPECT_EQ(twostate::script().calls[118], c.presolves) << int(c.bits) << c.major;
        EXPECT_EQ(twostate::script().calls[114], c.reinits) << int(c.bits) << c.major;
        EXPECT_EQ((reset_byte & kSsMiSolverReset) != 0, c.reset) << int(c.bits) << c.major;
        if (c.reinits > 0) {
            EXPECT_EQ(*b->output(0), 1.25);
        }
        b->model_info().simDataBits = 0;
        b->call(kSsFlagTerminate);
    }
    twostate::script().reset();
}

// A module that keeps its records at file scope asks the host for no work
// memory and simulates the same.
TEST(TargetFrame, FileScopeRecords) {
    const OwnDescriptionAfter restore;
    twostate::script().reset();
    static MrTargetModel model = twostate::target_model();
    alignas(8) static unsigned char records[1024];
    ASSERT_LE(mr_target_work_size_of(model), static_cast<int64_t>(sizeof records));
    model.file_scope_records = records;
    g_frame = twostate::module_frame();
    mr_target_set_model(&model);
    g_frame.instance_size = 0;
    auto mod = std::make_shared<msp::Module>("Twostate_msp", entry, sfcn_api_version);
    msp::HostBlock::Options o;
    o.model_name = "Twostate_msp";
    msp::HostBlock b(mod, o);
    msp::sim::start_block(b);
    b.call(kSsFlagOutputs, 0);
    EXPECT_EQ(*b.output(0), 1.0);
    EXPECT_EQ(reinterpret_cast<MrTargetRecords*>(records)->simulator_count, 2);
    b.call(kSsFlagTerminate);
}

// The records hold every simulator's port starts and room for the widest input: for the two-state
// description, two simulators, 8 block I/O values, widest input 6 (B) and 2 + 3 port starts.
TEST(TargetFrame, WorkSizeCoversEverySimulator) {
    EXPECT_EQ(mr_target_work_size_of(twostate::target_model()), mr_target_work_size(2, 8, 6, 5));
    MrTargetModel m = twostate::target_model();
    const MrSimulatorDecl wide_first[] = {m.simulators[1], m.simulators[0]};
    m.simulators = wide_first;
    EXPECT_EQ(mr_target_work_size_of(m), mr_target_work_size(2, 8, 6, 5));
}

TEST(TargetFrame, DescriptionsOutsideTheBlockIoAreRefused) {
    EXPECT_EQ(mr_target_model_check(twostate::target_model()), nullptr);
    const int32_t starts[] = {0, 4};
    const int32_t backwards[] = {0, 5, 4};
    const int32_t negative_first[] = {-1, 4};
    const MrSimulatorDecl inputs_out{"p", 0, 0, nullptr, true, 6, 4, starts, 1, -1, 0, false};
    const MrSimulatorDecl outputs_out{"p", 0, 0, nullptr, true, 0, 4, starts, 1, 7, 2, false};
    const MrSimulatorDecl bad_ports{"p", 0, 0, nullptr, true, 0, 4, backwards, 2, -1, 0, false};
    const MrSimulatorDecl bad_first{"p", 0,  0, nullptr, true, 0, 4, negative_first,
                                    1,   -1, 0, false};
    const MrFlowStep signal_out[] = {
        {-1, MrFlowFrom::InputPort, 0, 0, MrFlowTo::BlockIo, 0, 6, true}};
    for (const MrSimulatorDecl* d : {&inputs_out, &outputs_out, &bad_ports, &bad_first}) {
        MrTargetModel m = twostate::target_model();
        m.simulators = d;
        m.simulator_count = 1;
        m.flow_count = 0;
        EXPECT_NE(mr_target_model_check(m), nullptr);
    }
    MrTargetModel m = twostate::target_model();
    m.flow = signal_out;
    m.flow_count = 1;
    EXPECT_NE(mr_target_model_check(m), nullptr);
}

TEST(TargetFrame, SolverMismatchNamesBothSolvers) {
    auto b = block();
    SimStruct* S = &b->block();
    const char* saved = S->mdlInfo->solverName;
    S->mdlInfo->solverName = "viz15o";
    twostate::module_frame();
    mr_target_check_solver(S);
    EXPECT_STREQ(ssGetRoot(S)->errorStatus,
                 "Detected inconsistent solvers in the model reference hierarchy. Model was built "
                 "with daessc, but the top model uses viz15o. Use the same solver in the top model "
                 "and all referenced models.");
    S->mdlInfo->solverName = saved;
    b->take_error();
}

// The module's input enters the block I/O as a signal: its value, then three words cleared
// whatever they held, on the installed description's path and on the walked one.
TEST(TargetFrame, InputSignalClearsTheThreeWordsAfterItsValue) {
    static MrTargetModel other = twostate::target_model();
    for (const bool walked : {false, true}) {
        SCOPED_TRACE(walked ? "walked" : "installed");
        const OwnDescriptionAfter restore;
        twostate::script().reset();
        auto b = block();
        msp::sim::start_block(*b);
        if (walked) mr_target_set_model(&other);
        b->input(0)[0] = 0.5;
        auto* r = static_cast<MrTargetRecords*>(b->work_memory());
        for (int k = 0; k < 4; ++k) r->block_io[k] = 9.0;
        b->call(kSsFlagOutputs, 0);
        EXPECT_EQ(r->block_io[0], 0.5);
        for (int k = 1; k < 4; ++k) EXPECT_EQ(r->block_io[k], 0.0) << k;
        b->call(kSsFlagTerminate);
    }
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
