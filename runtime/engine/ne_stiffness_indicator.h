#pragma once
// The stiffness indicator: finds the differential variable whose reduced
// dynamics are dominated most strongly by a fast negative eigenvalue estimate
// and flags the algebraic variables coupled to it. With k differential
// variables (first) and a = n - k algebraic ones, the Jacobian dF/dx (system
// methods 17 and 18) splits into A11 A12 / A21 A22; column c of the reduced
// coupling is z = A12 A22^-1 A21(:, c).

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_system.h"
#include "runtime/foundation/core/pm_vector.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"
#include "runtime/foundation/sparse/pm_pattern.h"

struct NeDiagTree;

struct NeStiffnessIndicatorState {
    PmLinearSolver* a22_solver;   // sparse LU over A22; NULL when it cannot be built
    PmLinearSolver* a22t_solver;  // over A22 transposed
    NeSystem* system;             // borrowed: the solver record owns it
    NeDaeArgs* zero_args;         // the block the pattern was evaluated at
    PmSparsityPattern* jacobian;  // dF/dx pattern (n x n)
    PmRealVector* jacobian_values;
    PmSparsityPattern* a22;
    PmSparsityPattern* a22t;
    PmSparsityPattern* a21;
    PmSparsityPattern* a12;
    PmRealVector* a22_values;
    PmRealVector* a22t_values;
    PmRealVector* a21_values;
    PmRealVector* a12_values;
    PmRealVector* r;  // a entries
    PmRealVector* z;  // k entries
    PmRealVector* y;  // a entries
    size_t n;
    size_t k;
};

struct NeStiffnessIndicator {
    NeStiffnessIndicatorState* state;
    // result: n int entries. NULL on success (the result is written only when a
    // column qualifies), or the text of message 50 added to the tree.
    const char* (*compute)(NeStiffnessIndicator* self, const NeDaeArgs* args, PmIntVector* result,
                           NeDiagTree* tree);
    void (*destroy)(NeStiffnessIndicator* self);
};

// Built with the default allocator; NULL when the system's differential count
// exceeds its variable count, it lacks method 17 or 18, or memory runs out.
NeStiffnessIndicator* ne_stiffness_indicator_create(NeSystem* system);
