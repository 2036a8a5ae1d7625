#pragma once
// A callable that evaluates one output of a solver record: the default of the
// record's output-evaluator operation (slot 209).

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_solver.h"

struct NeSolverOutputAdaptorState {
    NeSolver* solver;  // borrowed
    int32_t k;
    PmAllocator* allocator;
};

struct NeSolverOutputAdaptor {
    // Output k of the solver at args (NULL: the all-zero block) into out.
    const char* (*evaluate)(NeSolverOutputAdaptor* self, const NeDaeArgs* args, void* out,
                            NeDiagTree* extra);
    // The solver's argument-block sizes.
    NeDaeSizes* (*sizes)(NeDaeSizes* out, const NeSolverOutputAdaptor* self);
    void (*destroy)(NeSolverOutputAdaptor* self);
    NeSolverOutputAdaptorState* state;
};
static_assert(offsetof(NeSolverOutputAdaptor, destroy) == 16 &&
              offsetof(NeSolverOutputAdaptor, state) == 24);

// NULL when k is not an output number or an allocation fails.
NeSolverOutputAdaptor* ne_solver_output_adaptor_create(NeSolver* solver, int32_t k,
                                                       PmAllocator* allocator);
