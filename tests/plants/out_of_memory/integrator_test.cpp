// The integrator made and started with memory short at each of its last allocations: it fails
// with std::bad_alloc or works, where a state-rate vector it could not have was read through a
// null pointer (a crash of the run).
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/sim/ida_integrator.h"
#include "tests/plants/out_of_memory/alloc_faults.h"

namespace {

// x' = -x.
struct Decay : msp::sim::DaeSystem {
    int state_count() const override { return 2; }
    bool rhs(double, const double* x, double* out) override {
        out[0] = -x[0];
        out[1] = -x[1];
        return true;
    }
    std::string failure_text() const override { return "decay failed"; }
};

TEST(IntegratorOutOfMemory, AShortHeapWhileMakingItFailsOrWorks) {
    ALLOC_FAULTS_NEED_HEAP();
    Decay sys;
    // A failure it reports (the solver's own, for a memory request it refused) is clear too.
    auto make = [&] {
        std::vector<double> x = {1.0, 2.0};
        try {
            msp::sim::IdaIntegrator in(sys, {}, x.data());
            in.restart(0.0, 0.0, false);
        } catch (const std::runtime_error&) {}
    };
    // The constructor's allocations: its vectors are made last.
    alloc_faults::reset(-1);
    {
        alloc_faults::Window heap;
        const std::vector<double> x = {1.0, 2.0};
        std::vector<double> copy = x;
        msp::sim::IdaIntegrator in(sys, {}, copy.data());
    }
    const long made = alloc_faults::allocations();
    ASSERT_GT(made, 8);
    // Each run must come back, with its one allocation refused.
    for (long k = made - 8; k < made; ++k) {
        const alloc_faults::FailingRun r = alloc_faults::run_failing(k, make, true);
        EXPECT_EQ(r.failed, 1) << "allocation " << k;
    }
}

}  // namespace
