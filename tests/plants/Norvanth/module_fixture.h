#pragma once
// A started air-levitation block in the driver, for the module tests.
#include <memory>

#include "host/driver/host_block.h"
#include "host/sim/host_target.h"
#include "plants/Norvanth/norvanth_model.h"

namespace norvanth_test {

inline std::shared_ptr<msp::Module> module() {
    static auto m = std::make_shared<msp::Module>(NORVANTH_MODULE);
    return m;
}

struct Block {
    msp::HostBlock host;
    Block() : host(module(), options()) { msp::sim::start_block(host); }
    static msp::HostBlock::Options options() {
        msp::HostBlock::Options o;
        o.model_name = "Norvanth_msp";
        return o;
    }
    MrNorvanthInstance& inst() { return *static_cast<MrNorvanthInstance*>(host.work_memory()); }
    // One call in a given step kind; hits for tasks (continuous, 0.001 s, constant).
    void at(double t, bool major, bool hit1) {
        host.set_time(t);
        host.set_major(major);
        host.set_sample_hit(0, major);
        host.set_sample_hit(1, major && hit1);
        host.set_sample_hit(2, false);
    }
    double y(int k) { return *host.output(k); }
    bool reset_requested() {
        auto& b = host.model_info().statusBytes[kSsMiResetByte];
        const bool r = (b & kSsMiSolverReset) != 0;
        b = static_cast<uint8_t>(b & ~kSsMiSolverReset);
        return r;
    }
};

}  // namespace norvanth_test
