// Failed passes and builds, and descriptions or solvers the frame refuses.
#include <gtest/gtest.h>

#include "tests/bridge/target/target_fixture.h"

namespace {

using namespace target_test;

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

}  // namespace
