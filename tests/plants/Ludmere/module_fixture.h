#pragma once
// A started seesaw block in the driver, for the module tests, and a run of the simulation loop
// over one.
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host/driver/host_block.h"
#include "host/sim/host_target.h"
#include "host/sim/sim_loop.h"
#include "plants/Ludmere/ludmere_model.h"

namespace ludmere_test {

inline std::shared_ptr<msp::Module> module() {
    static auto m = std::make_shared<msp::Module>(LUDMERE_MODULE);
    return m;
}

struct Block {
    msp::HostBlock host;
    Block() : host(module(), options()) { msp::sim::start_block(host); }
    static msp::HostBlock::Options options() {
        msp::HostBlock::Options o;
        o.model_name = "Ludmere_msp";
        return o;
    }
    MrTargetRecords* records() { return static_cast<MrTargetRecords*>(host.work_memory()); }
    MrLudmereWork& work() { return *mr_target_plant<MrLudmereWork>(records()); }
    double* block_io() { return records()->block_io; }
    void at(double t, bool major) {
        host.set_time(t);
        host.set_major(major);
        host.set_sample_hit(0, major);
    }
};

// The CSV of a run of a fresh block with the given input (driver syntax) up to stop.
inline std::string simulate(const char* input, double stop, msp::sim::RunOptions opt = {},
                            msp::sim::RunResult* result = nullptr) {
    Block b;
    msp::sim::HostTarget target(b.host);
    msp::sim::InputSet in(1);
    in.add(input);
    opt.stop = stop;
    opt.identity = target.identity();
    std::FILE* f = std::tmpfile();
    const msp::sim::RunResult r = msp::sim::run_simulation(target, in, opt, f);
    if (result) *result = r;
    std::string csv;
    std::rewind(f);
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) csv.append(buf, n);
    std::fclose(f);
    return csv;
}

// The last row's output of a CSV (time, Px).
inline double last_output(const std::string& csv) {
    const size_t end = csv.find_last_not_of('\n');
    const size_t start = csv.rfind('\n', end);
    double t = 0, y = 0;
    std::sscanf(csv.c_str() + start + 1, "%lf,%lf", &t, &y);
    return y;
}

}  // namespace ludmere_test
