#pragma once
// A started seesaw block in the driver, for the module tests, and runs of the simulation loop
// over fresh ones.
#include <memory>
#include <string>

#include "plants/Ludmere/ludmere_model.h"
#include "tests/plants/module_run.h"

namespace ludmere_test {

inline std::shared_ptr<msp::Module> module() {
    static auto m = std::make_shared<msp::Module>(LUDMERE_MODULE);
    return m;
}

struct Block : plant_test::Block {
    Block() : plant_test::Block(module(), "Ludmere_msp") {}
    MrLudmereWork& work() { return *mr_target_plant<MrLudmereWork>(&records()); }
    double* block_io() { return io(); }
    // One call in a given step kind; the module's one continuous task hits in a major step.
    void at(double t, bool major) {
        host.set_time(t);
        host.set_major(major);
        host.set_sample_hit(0, major);
    }
};

// The CSV of a run of a fresh block with the given input (driver syntax) up to stop.
inline plant_test::Run simulate(const std::string& input, double stop,
                                msp::sim::RunOptions opt = {}) {
    Block b;
    return plant_test::simulate(b, {input}, stop, opt);
}

}  // namespace ludmere_test
