#pragma once
// The regularisation stage ("ne_ss_reg_"): when the network declares constant
// regularisation matrices (size words 54 to 57) and the regularisation term finds
// redundant equations to pair with undetermined directions, the system is wrapped so
// that F_new = E F + B x + C u + F_t t + I, with Jacobians and flags to match; every
// other method is the wrapped system's.

#include <cstdint>

#include "runtime/engine/ne_solver_config.h"
#include "runtime/engine/ne_system.h"
#include "runtime/foundation/expr/pm_matrix_fn.h"
#include "runtime/transforms/stages/ne_reg_term.h"

// The stage's private record (word 416).
struct NeRegStageData {
    NeRegTerm* term;
    // E J_x + B, E J_u + C, E J_t + F_t, E J_27, E J_29 (methods 17/18, 22/23, 25/26,
    // 27/28, 29/30), evaluated at the caller's block.
    PmMatrixExpr* matfun[5];
    // The new flag methods, in the order of ne_flag_set_methods.
    PmBoolVector* flags[8];
    PmSparsityPattern* p24;  // E (wrapped 24) united with C's pattern
    PmSparsityPattern* p21;  // E (wrapped 21) united with B's pattern
    PmRealVector* work;      // the wrapped residual
    NeSystem* wrapped;       // one reference held
    NeDaeArgs* zero;         // all-zero block of the wrapped sizes
    NeSolverConfig config;   // kept for rebuilds
    void* m89;               // wrapped results of methods 89 and 90
    void* m90;
    PmAllocator* allocator;
};

// The new system (reference count 1), or the given system itself when its size words
// 54 to 57 are all 0 or the term does not apply. Takes over the caller's reference;
// NULL (the reference released) when an allocation fails.
NeSystem* ne_ss_reg_system_create(NeSystem* system, const NeSolverConfig* config,
                                  PmAllocator* allocator);
// The stage over a term that applies (taken over), whatever the size words say;
// m14_covered: every equation method 16 flags beyond the differential rows is flagged in
// method 14 too. Takes over the caller's reference; NULL (term and reference released)
// when an allocation fails.
NeSystem* ne_ss_reg_system_wrap(NeSystem* system, NeRegTerm* term, const NeSolverConfig* config,
                                bool m14_covered, PmAllocator* allocator);

// Shared by the stage's sources: installs the methods and operations on a record whose
// private data is built, and frees the record with its data and the wrapped reference
// (operation 405).
void ne_ss_reg_install(NeSystem* system);
void ne_ss_reg_free(NeSystem* system);
