#pragma once
// The loop run in process, its CSV written to a temporary file and read back: what the tests
// compare is the rows it wrote.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "host/sim/sim_loop.h"

namespace msp::sim::test_support {

// Runs the block as run_simulation does and appends the CSV it wrote to csv.
inline RunResult run_to_csv(SimTarget& target, const InputSet& inputs, const RunOptions& opt,
                            std::string& csv) {
    std::FILE* f = std::tmpfile();
    if (!f) throw std::runtime_error("no temporary file for the run's CSV");
    const RunResult r = run_simulation(target, inputs, opt, f);
    std::rewind(f);
    char buf[8192];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) csv.append(buf, n);
    std::fclose(f);
    return r;
}

}  // namespace msp::sim::test_support
