// The driver's start sequence and the simulation loop over a block loaded in process: the
// test plant's frame with methods swapped in for the case at hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/sfcn_callbacks.h"
#include "bridge/sfcn_errors.h"
#include "bridge/sfcn_frame.h"
#include "bridge/sfcn_ports.h"
#include "host/driver/host_block.h"
#include "host/sim/host_target.h"
#include "host/sim/sim_inputs.h"
#include "host/sim/sim_loop.h"
#include "tests/fixtures/testmodule/testplant.h"
#include "tests/host/sim/run_to_csv.h"

namespace {

SfcnFrame g_frame;
int g_terminated;
const char* g_terminate_error;  // the error status terminate sets, when not null

void entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    sfcn_mex_function(g_frame, nlhs, plhs, nrhs, prhs);
}

std::unique_ptr<msp::HostBlock> block_of(const SfcnFrame& f) {
    g_frame = f;
    g_terminated = 0;
    g_terminate_error = nullptr;
    g_frame.methods.terminate = [](SimStruct* S) {
        ++g_terminated;
        if (g_terminate_error) sfcn_set_error_status(S, g_terminate_error);
    };
    auto mod = std::make_shared<msp::Module>("Testplant_msp", entry, sfcn_api_version);
    return std::make_unique<msp::HostBlock>(mod, msp::HostBlock::Options{});
}

// The block of the frame, started as the driver starts it before its first method call.
std::unique_ptr<msp::HostBlock> started_block_of(const SfcnFrame& f) {
    auto b = block_of(f);
    msp::sim::start_block(*b);
    return b;
}

// A run of the block to `stop` with input 0 as given (0 where null): its result and CSV.
struct Ran {
    msp::sim::RunResult result;
    std::string csv;
};
Ran run_block(msp::HostBlock& b, double stop, const char* input) {
    msp::sim::HostTarget target(b);
    msp::sim::InputSet in(1);
    if (input) in.add(input);
    msp::sim::RunOptions opt;
    opt.stop = stop;
    opt.integrator = {1e-10, 1e-12, 0.0};
    opt.identity = target.identity();
    Ran ran;
    ran.result = msp::sim::test_support::run_to_csv(target, in, opt, ran.csv);
    return ran;
}

// Last CSV row of a run of the block to `stop` with input 0 held at u.
std::string last_row(msp::HostBlock& b, double stop, const char* input) {
    Ran ran = run_block(b, stop, input);
    EXPECT_TRUE(ran.result.ok) << ran.result.error;
    ran.csv.pop_back();
    return ran.csv.substr(ran.csv.rfind('\n') + 1);
}

// A failure once run-time set-up has begun still terminates the block.
TEST(StartBlock, FailureAfterSetUpTerminates) {
    const struct {
        const char* name;
        void (*edit)(SfcnFrame&);
        const char* text;
        int terminated;
    } cases[] = {
        {"start",
         [](SfcnFrame& f) {
             f.methods.start = [](SimStruct* S) { sfcn_set_error_status(S, "start refused"); };
         },
         "at start: start refused", 1},
        {"system initialise",
         [](SfcnFrame& f) {
             f.methods.system_initialize = [](SimStruct* S) {
                 sfcn_set_error_status(S, "no init");
             };
         },
         "at start: no init", 1},
        {"set-up",
         [](SfcnFrame& f) {
             f.methods.setup_runtime = [](SimStruct* S) {
                 sfcn_set_error_status(S, "no resources");
             };
         },
         "at start: no resources", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SfcnFrame f = testplant_frame();
        c.edit(f);
        auto b = block_of(f);
        try {
            msp::sim::start_block(*b);
            ADD_FAILURE() << "start succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
        EXPECT_EQ(g_terminated, c.terminated);
        EXPECT_EQ(b->take_error(), "");
    }
}

// A block that changes its port records once the frame has registered them at flag 0.
void (*g_widen)(SimStruct&);
msp::HostBlock* g_widened;

void widening_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    sfcn_mex_function(g_frame, nlhs, plhs, nrhs, prhs);
    if (nlhs >= 0) g_widen(g_widened->block());  // flag 0; a method call has no results
}

// A run carries one value per port, in its input tables and CSV columns, and the sum of the
// zero-crossing widths in the signals' buffer: a block that registers a wider port or a negative
// width is refused before its first method call, which would read and write past what the run
// holds.
TEST(StartBlock, RefusesRegistrationsTheRunCannotHold) {
    const struct {
        const char* name;
        void (*widen)(SimStruct&);
        const char* text;
    } cases[] = {
        {"input width", [](SimStruct& S) { sfcn_set_input_port_dims(&S, 0, 2); },
         "input port 0 of the block carries 2 values: a run carries one value per port"},
        {"output matrix", [](SimStruct& S) { sfcn_set_output_port_matrix_dims(&S, 0, 2, 3); },
         "output port 0 of the block carries 6 values: a run carries one value per port"},
        // The block reads the width from the dimensions where one dimension flag is set.
        {"output width from dimensions",
         [](SimStruct& S) {
             sfcn_set_output_port_matrix_dims(&S, 0, 1, 4);
             S.outputs[0].width = 1;
             S.outputs[0].dimsFlags = kSsDimsFlagB;
         },
         "output port 0 of the block carries 4 values: a run carries one value per port"},
        // A negative width shrank the signals' buffer below the signals the block writes there.
        {"negative zero-crossing width",
         [](SimStruct& S) { sfcn_zc_signal_set_width(&S, sfcn_zc_signal_add(&S), -1); },
         "zero-crossing signal 1 of the block has a negative width (-1)"},
        {"negative width of the first zero-crossing signal",
         [](SimStruct& S) { sfcn_zc_signal_set_width(&S, 0, -1); },
         "zero-crossing signal 0 of the block has a negative width (-1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_frame = testplant_frame();
        g_widen = c.widen;
        auto mod = std::make_shared<msp::Module>("Testplant_msp", widening_entry, sfcn_api_version);
        msp::HostBlock b(mod, {});
        g_widened = &b;
        try {
            msp::sim::start_block(b);
            ADD_FAILURE() << "start succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
}

// A method call's failure reaches the caller as text, raised or set as status; an empty status
// text is no failure, and is cleared.
TEST(HostTarget, MethodFailures) {
    const struct {
        const char* name;
        SsTidMethod outputs;
        bool ok;
        const char* text;
    } cases[] = {
        {"raised", [](SimStruct*, int) { sfcn_raise_error("Test:Outputs:Raised", {}); }, false,
         "at t = 0 s: Test:Outputs:Raised"},
        {"status", [](SimStruct* S, int) { sfcn_set_error_status(S, "outputs refused"); }, false,
         "at t = 0 s: outputs refused"},
        {"empty status", [](SimStruct* S, int) { sfcn_set_error_status(S, ""); }, true, ""},
        {"none", [](SimStruct*, int) {}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SfcnFrame f = testplant_frame();
        f.methods.outputs = c.outputs;
        auto b = started_block_of(f);
        msp::sim::HostTarget target(*b);
        EXPECT_EQ(target.outputs(), c.ok);
        EXPECT_EQ(target.error_text(), c.text);
        EXPECT_FALSE(b->has_error());
        target.terminate();
    }
}

// A failed call's text says when in the run it failed, in words: the time the call was made at
// (a minor step's too), or the end for terminate. A SimState call's text stands alone, for its
// caller to say what failed.
TEST(HostTarget, FailedCallsSayWhen) {
    SfcnFrame f = testplant_frame();
    f.methods.outputs = [](SimStruct* S, int) { sfcn_set_error_status(S, "outputs refused"); };
    f.methods.get_simstate = [](SimStruct* S) -> mxArray* {
        sfcn_set_error_status(S, "no state");
        return nullptr;
    };
    auto b = started_block_of(f);
    msp::sim::HostTarget target(*b);
    target.set_context(0.25, true, std::vector<int>(target.sample_times().size(), 1));
    EXPECT_FALSE(target.outputs());
    EXPECT_EQ(target.error_text(), "at t = 0.25 s: outputs refused");
    target.set_minor_context(0.30000000000000004, {});
    EXPECT_FALSE(target.outputs());
    EXPECT_EQ(target.error_text(), "at t = 0.30000000000000004 s: outputs refused");
    EXPECT_EQ(target.get_simstate(), nullptr);
    EXPECT_EQ(target.error_text(), "no state");
    // A run that went well (no error kept) up to its terminate.
    msp::sim::HostTarget ending(*b);
    g_terminate_error = "could not release";
    EXPECT_FALSE(ending.terminate());
    EXPECT_EQ(ending.error_text(), "at the end: could not release");
}

// A failed zero-crossing call reaches the caller, and the run's signals keep the values they had:
// the block's buffer holds nothing it computed.
TEST(HostTarget, ZeroCrossingFailure) {
    SfcnFrame f = testplant_frame();
    f.methods.zero_crossings = [](SimStruct* S) { sfcn_set_error_status(S, "signals refused"); };
    auto b = started_block_of(f);
    msp::sim::HostTarget target(*b);
    double z = 7.0;
    EXPECT_FALSE(target.zero_crossings(&z));
    EXPECT_EQ(target.error_text(), "at t = 0 s: signals refused");
    EXPECT_EQ(z, 7.0);
    target.terminate();
}

// A block asks for a restart through the solver-reset bit or the mode-change byte (a held
// sign that changed): either is taken once, and both are cleared, the other reset byte's bits
// kept.
TEST(HostTarget, ResetRequestsAreTakenOnce) {
    const struct {
        const char* name;
        SsTidMethod update;
    } cases[] = {
        {"solver reset",
         [](SimStruct* S, int) { S->mdlInfo->statusBytes[kSsMiResetByte] |= kSsMiSolverReset; }},
        {"mode change",
         [](SimStruct* S, int) { S->mdlInfo->statusBytes[kSsMiModeChangeByte] = 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SfcnFrame f = testplant_frame();
        f.methods.update = c.update;
        auto b = started_block_of(f);
        msp::sim::HostTarget target(*b);
        EXPECT_FALSE(target.take_reset_request());
        b->model_info().statusBytes[kSsMiResetByte] |= kSsMiDiagMode;
        ASSERT_TRUE(target.update()) << target.error_text();
        EXPECT_TRUE(target.take_reset_request());
        EXPECT_FALSE(target.take_reset_request());
        EXPECT_EQ(b->model_info().statusBytes[kSsMiResetByte], kSsMiDiagMode);
        EXPECT_EQ(b->model_info().statusBytes[kSsMiModeChangeByte], 0);
        target.terminate();
    }
}

// A terminate that fails fails a run that went well, with the block's text; a run that
// already failed keeps its own error.
TEST(SimulationOfABlock, FailedTerminateFailsTheRun) {
    const struct {
        const char* name;
        bool outputs_fail, terminate_fails;
        bool ok;
        const char* text;
    } cases[] = {
        {"clean", false, false, true, ""},
        {"terminate fails", false, true, false, "at the end: could not release"},
        {"outputs failed first", true, true, false, "outputs refused"},
        {"outputs failed alone", true, false, false, "outputs refused"},
    };
    static double failed_at;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SfcnFrame f = testplant_frame();
        if (c.outputs_fail)
            f.methods.outputs = [](SimStruct* S, int) {
                if (S->mdlInfo->taskTimes[0] <= 0.1) return;
                failed_at = S->mdlInfo->taskTimes[0];
                sfcn_set_error_status(S, "outputs refused");
            };
        const auto b = started_block_of(f);
        if (c.terminate_fails) g_terminate_error = "could not release";
        const msp::sim::RunResult r = run_block(*b, 0.5, nullptr).result;
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.error, c.outputs_fail
                               ? "at t = " + msp::sim::number_text(failed_at) + " s: " + c.text
                               : std::string(c.text));
    }
}

// The test block with a state-dependent mass matrix of one entry, on the diagonal.
SfcnFrame one_entry_mass_frame() {
    SfcnFrame f = testplant_frame();
    f.has_mass_matrix = true;
    f.mass_matrix_nzmax = 1;
    f.methods.init_system_matrices = [](SimStruct* S) {
        S->massMatrix.kind = kSsMassMatrixStateDependent;
        S->massMatrix.ir[0] = 0;
        S->massMatrix.jc[0] = 0;
        S->massMatrix.jc[1] = 1;
    };
    return f;
}

// M(x) x' = u - x with M = 1 + x, x(0) = 1 and u = 0: ln x + x = 1 - t, so x(1) is the
// omega constant W(1). A mass matrix taken once at the start would give exp(-1/2) instead.
TEST(SimulationOfABlock, StateDependentMassMatrix) {
    SfcnFrame f = one_entry_mass_frame();
    f.has_projection = false;
    f.methods.projection = nullptr;
    f.methods.mass_matrix = [](SimStruct* S) {
        S->massMatrix.pr[0] = 1.0 + S->statesInfo->contStates[0];
    };
    auto b = started_block_of(f);
    EXPECT_FALSE(msp::sim::HostTarget(*b).mass_matrix_constant());
    const std::string row = last_row(*b, 1.0, "0=const:0");
    double t = 0, y = 0;
    ASSERT_EQ(std::sscanf(row.c_str(), "%lf,%lf", &t, &y), 2) << row;
    EXPECT_EQ(t, 1.0);
    EXPECT_NEAR(y, 0.5671432904097838, 1e-7);
    EXPECT_EQ(g_terminated, 1);
}

// Column starts and row indices the block's mass-matrix method leaves are checked before they
// index its arrays: each bad one refuses the call with its text instead of a read past them.
struct BadMass {
    const char* name;
    int jc0, jc1, ir0;
    const char* text;
};
const BadMass* g_bad_mass;

TEST(SimulationOfABlock, MassMatrixWithBadIndicesIsRefused) {
    const std::string starts = "the block's mass matrix has bad column starts";
    const std::string rows = "the block's mass matrix has a row index out of range";
    const BadMass cases[] = {{"negative start", -1, 1, 0, starts.c_str()},
                             {"starts going down", 1, 0, 0, starts.c_str()},
                             {"end past the entries", 0, 2, 0, starts.c_str()},
                             {"row past the states", 0, 1, 1, rows.c_str()},
                             {"negative row", 0, 1, -1, rows.c_str()}};
    for (const BadMass& c : cases) {
        SCOPED_TRACE(c.name);
        g_bad_mass = &c;
        SfcnFrame f = one_entry_mass_frame();
        f.methods.mass_matrix = [](SimStruct* S) {
            S->massMatrix.jc[0] = g_bad_mass->jc0;
            S->massMatrix.jc[1] = g_bad_mass->jc1;
            S->massMatrix.ir[0] = g_bad_mass->ir0;
            S->massMatrix.pr[0] = 1.0;
        };
        auto b = started_block_of(f);
        msp::sim::HostTarget target(*b);
        double dense = -1.0;
        EXPECT_FALSE(target.mass_matrix(&dense));
        EXPECT_EQ(target.error_text(), c.text);
    }
}

// The block's outputs calls are counted by the step they belong to: one major pass for each
// row of a block that does not project, the passes of the integrator's steps as minor.
TEST(SimulationOfABlock, OutputsCallsCountedByStepKind) {
    SfcnFrame f = testplant_frame();
    f.has_projection = false;
    f.methods.projection = nullptr;
    auto b = started_block_of(f);
    const Ran ran = run_block(*b, 0.5, "0=sine:1,3,0");
    ASSERT_TRUE(ran.result.ok) << ran.result.error;
    const long rows = static_cast<long>(std::count(ran.csv.begin(), ran.csv.end(), '\n')) - 1;
    EXPECT_EQ(ran.result.stats.calls.major_outputs, rows);
    EXPECT_EQ(ran.result.major_steps, rows);
    EXPECT_GT(ran.result.stats.calls.minor_outputs, rows);
}

}  // namespace
