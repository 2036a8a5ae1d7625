/*
 * Builds the two-state module's block in process and runs it through the driver's loop. block()
 * resets the shared g_frame and wraps entry, which routes each call into that frame, in a
 * HostBlock. simulate() can install another description and size the instance's work memory for it
 * before start, then integrates one input up to stop and collects CSV.
 */
#include "tests/bridge/target/target_fixture.h"
#include "tests/host/sim/run_to_csv.h"

namespace target_test {

SfcnFrame g_frame;

void entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    sfcn_mex_function(g_frame, nlhs, plhs, nrhs, prhs);
}

std::unique_ptr<msp::HostBlock> block() {
    // Reset before the module is made, so a frame field a previous test changed, such as
    // instance_size, does not carry over to this block.
    g_frame = twostate::module_frame();
    auto mod = std::make_shared<msp::Module>("Twostate_msp", entry, sfcn_api_version);
    msp::HostBlock::Options o;
    o.model_name = "Twostate_msp";
    return std::make_unique<msp::HostBlock>(mod, o);
}

RunOutcome simulate(const char* input, double stop, const MrTargetModel* model, void (*change)(),
                    void (*started)()) {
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
    RunOutcome r;
    r.result = msp::sim::test_support::run_to_csv(target, in, opt, r.csv);
    return r;
}

}  // namespace target_test
