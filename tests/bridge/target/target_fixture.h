#pragma once
// The two-state module's block in process and a run of it through the driver's loop.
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

namespace target_test {

extern SfcnFrame g_frame;

void entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

std::unique_ptr<msp::HostBlock> block();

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
                    void (*change)() = nullptr, void (*started)() = nullptr);

}  // namespace target_test
