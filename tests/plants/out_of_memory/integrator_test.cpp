// The integrator made and started with memory short at each of its last allocations: it fails with
// std::bad_alloc or works, and never reads a state-rate vector it could not have through a null
// pointer (a crash of the run).
#include <gtest/gtest.h>
#include <ida/ida.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <new>
#include <stdexcept>
#include <string>
#include <utility>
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

// The integrator made with one allocation refused at each in turn: it fails with std::bad_alloc
// or its own error holding nothing after, or it is made: a refusal after the solver's vectors
// are made in the constructor must not lose them with the context. The solver library's context
// reads through some of its own refused requests (a crash in the library): the sweep passes over
// the context's allocations, which follow the first.
TEST(IntegratorOutOfMemory, AFailedConstructionHoldsNothing) {
    ALLOC_FAULTS_NEED_HEAP();
    Decay sys;
    std::vector<double> x = {1.0, 2.0};  // outside the windows: only the integrator's are counted
    auto make = [&] {
        try {
            msp::sim::IdaIntegrator in(sys, {}, x.data());
        } catch (const std::runtime_error&) {}
    };
    make();  // what the libraries make once is made outside the windows
    alloc_faults::reset(-1);
    {
        alloc_faults::Window heap;
        make();
    }
    const long made = alloc_faults::allocations();
    SUNContext ctx = nullptr;
    alloc_faults::reset(-1);
    {
        alloc_faults::Window heap;
        ASSERT_EQ(SUNContext_Create(nullptr, &ctx), 0);
    }
    const long context = alloc_faults::allocations();
    SUNContext_Free(&ctx);
    ASSERT_GT(made, 1 + context);
    for (long k = 0; k < made; ++k) {
        if (k >= 1 && k < 1 + context) continue;
        const long before = alloc_faults::live();
        const alloc_faults::FailingRun r = alloc_faults::run_failing(k, make, true);
        EXPECT_EQ(r.failed, 1) << "allocation " << k;
        EXPECT_EQ(alloc_faults::live(), before) << "allocation " << k;
    }
}

// The allocations the solver library takes to create and initialise its solver for two states,
// and then to make its dense matrix and linear solver: the integrator's start makes them in turn.
std::pair<long, long> solver_allocations() {
    SUNContext ctx = nullptr;
    if (SUNContext_Create(nullptr, &ctx) != 0) return {0, 0};
    N_Vector y = N_VNew_Serial(2, ctx), yp = N_VNew_Serial(2, ctx);
    void* mem = nullptr;
    SUNMatrix J = nullptr;
    SUNLinearSolver LS = nullptr;
    alloc_faults::reset(-1);
    {
        alloc_faults::Window heap;
        mem = IDACreate(ctx);
        IDAInit(
            mem, [](double, N_Vector, N_Vector, N_Vector, void*) { return 0; }, 0.0, y, yp);
    }
    const long solver = alloc_faults::allocations();
    alloc_faults::reset(-1);
    {
        alloc_faults::Window heap;
        J = SUNDenseMatrix(2, 2, ctx);
        LS = SUNLinSol_Dense(y, J, ctx);
    }
    const long linear = alloc_faults::allocations();
    SUNLinSolFree(LS);
    SUNMatDestroy(J);
    IDAFree(&mem);
    N_VDestroy(yp);
    N_VDestroy(y);
    SUNContext_Free(&ctx);
    return {solver, linear};
}

// The start with one allocation of its matrix or linear solver refused: it fails with
// std::bad_alloc, before the library's linear solver can read the kind of the null matrix (a
// crash).
TEST(IntegratorOutOfMemory, ANullMatrixOrLinearSolverFailsTheStart) {
    ALLOC_FAULTS_NEED_HEAP();
    const auto [solver, linear] = solver_allocations();
    ASSERT_GT(solver, 0);
    ASSERT_GT(linear, 0);
    Decay sys;
    for (long k = solver; k < solver + linear; ++k) {
        std::vector<double> x = {1.0, 2.0};
        msp::sim::IdaIntegrator in(sys, {}, x.data());
        const alloc_faults::FailingRun r = alloc_faults::run_failing(
            k, [&] { in.restart(0.0, 0.0, false); }, true);
        EXPECT_TRUE(r.threw) << "allocation " << k;
        EXPECT_EQ(r.failed, 1) << "allocation " << k;
    }
}

// The states interpolated within a step with one allocation refused: the interpolation fails with
// std::bad_alloc, before the library's clone of the state vector can read through the null vector
// it could not make (a crash of the run).
TEST(IntegratorOutOfMemory, AnInterpolationWithoutMemoryFails) {
    ALLOC_FAULTS_NEED_HEAP();
    Decay sys;
    std::vector<double> x = {1.0, 2.0};
    msp::sim::IdaIntegrator in(sys, {}, x.data());
    in.restart(0.0, 0.0, false);
    const msp::sim::StepResult step = in.step(1.0);
    ASSERT_GT(step.t, 0.0);
    alloc_faults::reset(-1);
    {
        alloc_faults::Window heap;
        ASSERT_TRUE(in.interpolate(step.t));
    }
    const long made = alloc_faults::allocations();
    ASSERT_GT(made, 0);
    for (long k = 0; k < made; ++k) {
        const alloc_faults::FailingRun r = alloc_faults::run_failing(
            k, [&] { in.interpolate(0.5 * step.t); }, true);
        EXPECT_TRUE(r.threw) << "allocation " << k;
    }
}

// x' = -1 from 1: x crosses zero at t = 1.
struct Falling : msp::sim::DaeSystem {
    int state_count() const override { return 1; }
    bool rhs(double, const double*, double* out) override {
        out[0] = -1.0;
        return true;
    }
    int root_count() const override { return 1; }
    bool roots(double, const double* x, double* g) override {
        g[0] = x[0];
        return true;
    }
};

// The start with one allocation of the solver's root arrays refused: it fails with std::bad_alloc,
// the refusal read, before a first step can read the arrays the solver could not make (a crash of
// the run).
TEST(IntegratorOutOfMemory, RootArraysWithoutMemoryFailTheStart) {
    ALLOC_FAULTS_NEED_HEAP();
    Falling sys;
    // The root arrays are the start's last allocations.
    long start = 0, roots = 0;
    {
        std::vector<double> x = {1.0};
        msp::sim::IdaIntegrator in(sys, {}, x.data());
        alloc_faults::reset(-1);
        {
            alloc_faults::Window heap;
            in.restart(0.0, 0.0, false);
        }
        start = alloc_faults::allocations();
        SUNContext ctx = nullptr;
        ASSERT_EQ(SUNContext_Create(nullptr, &ctx), 0);
        N_Vector y = N_VNew_Serial(1, ctx), yp = N_VNew_Serial(1, ctx);
        void* mem = IDACreate(ctx);
        IDAInit(
            mem, [](double, N_Vector, N_Vector, N_Vector, void*) { return 0; }, 0.0, y, yp);
        alloc_faults::reset(-1);
        {
            alloc_faults::Window heap;
            IDARootInit(mem, 1, [](double, N_Vector, N_Vector, double*, void*) { return 0; });
        }
        roots = alloc_faults::allocations();
        IDAFree(&mem);
        N_VDestroy(yp);
        N_VDestroy(y);
        SUNContext_Free(&ctx);
    }
    ASSERT_GT(roots, 0);
    ASSERT_GE(start, roots);
    for (long k = start - roots; k < start; ++k) {
        std::vector<double> x = {1.0};
        msp::sim::IdaIntegrator in(sys, {}, x.data());
        const alloc_faults::FailingRun r = alloc_faults::run_failing(
            k, [&] { in.restart(0.0, 0.0, false); }, true);
        if (r.threw) continue;
        bool crossed = false;
        for (int n = 0; n < 1000 && !crossed; ++n) {
            const msp::sim::StepResult s = in.step(2.0);
            crossed = !s.roots.empty() && s.roots[0] != 0;
            if (s.at_stop) break;
        }
        EXPECT_TRUE(crossed) << "allocation " << k;
    }
}

}  // namespace
