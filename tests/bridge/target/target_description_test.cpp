// Descriptions run in place of the module's own: the order and kinds of their steps and passes.
#include <gtest/gtest.h>

#include "tests/bridge/target/target_fixture.h"

namespace {

using namespace target_test;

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

}  // namespace
