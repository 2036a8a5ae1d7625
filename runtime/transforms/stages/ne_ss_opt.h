#pragma once
// The constant-term caching stage ("ne_ss_opt_"), the last of the transform chain. It
// always wraps: the new record has the wrapped one's sizes, flags and tables and forwards
// every method, except that declared-constant results are evaluated once at build time,
// declared-affine residuals and outputs are summed from cached Jacobians, and methods
// whose results have no entries do nothing.

#include <cstdint>

#include "runtime/engine/ne_system.h"
#include "runtime/solvers/evaluators/ne_affine_terms.h"

// The stage's private record (word 416 of the new system).
struct NeOptData {
    NeSystem* wrapped;  // one reference held
    PmAllocator* allocator;
    NeAffineTerms* residual;  // NULL: the residual is forwarded (or a no-op)
    NeAffineTerms* outputs;   // NULL: the outputs are forwarded (or a no-op)
    PmRealVector* mass;       // cached values of method 1, or NULL
    PmRealVector* dfdx;       // cached values of method 18, or NULL
    PmRealVector* dfdu;       // cached values of method 23, or NULL
};

// Wraps the system, taking over the caller's reference to it; reference count 1. Never
// returns its input. When an allocation fails it releases what it built and the
// reference it took over, and returns NULL.
NeSystem* ne_ss_opt_system_create(NeSystem* system, PmAllocator* allocator);

// Method 12 and method 31 of the stage when the wrapped system declares them affine.
int32_t ne_ss_opt_residual(NeSystem* self, const NeDaeArgs* args, void* result);
int32_t ne_ss_opt_outputs(NeSystem* self, const NeDaeArgs* args, void* result);

// Operation 406: a new caching record over the same wrapped system (own reference), its
// caches taken again.
NeSystem* ne_ss_opt_rebuild(NeSystem* self);
// Operation 405.
void ne_ss_opt_destroy(NeSystem* self, PmAllocator* allocator);
