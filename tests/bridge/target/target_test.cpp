// The target frame over the two-state module, in process: the driver starts the
// block and its loop integrates the network through the frame's methods.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "bridge/mr_target.h"
#include "bridge/sfcn_frame.h"
#include "host/driver/host_block.h"
#include "host/sim/host_target.h"
#include "host/sim/sim_loop.h"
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

RunOutcome simulate(const char* input, double stop) {
    auto b = block();
    msp::sim::start_block(*b);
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
