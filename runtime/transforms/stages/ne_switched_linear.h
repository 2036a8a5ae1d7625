#pragma once
// The switched-linear record: wraps the standard solver record of a network that is
// linear within each mode combination and presents only the differential states x_d as
// continuous states. The algebraic variables and the point of the last linearisation
// (x*, u*) live in its discrete states [inner discrete | x* | u*]; derivatives and outputs
// come from the switched-linear model's matrices:
//   x_d' = f* + A dx + B du,  y = y* + C dx + D du,  z = z* + M1 dx + M2 du.

#include <cstdint>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"
#include "runtime/transforms/stages/ne_switched_linear_model.h"

struct NeSwitchedLinearData {
    PmAllocator* allocator;
    NeSolver* inner;   // one reference held
    NeSystem* system;  // the inner record's system, one reference held
    double tolerance;
    PmRealVector* full_state;  // n: [x_d | z]
    PmRealVector* derivative;  // n
    PmRealVector* work35;      // n
    PmRealVector* work36;      // n
    PmRealVector* dx;          // n_d
    PmRealVector* du;          // m (holds u* while relinearising)
    NeSwitchedLinearModel* model;
    PmSparsityPattern* a_pattern;     // full n_d x n_d
    PmSparsityPattern* b_pattern;     // full n_d x m
    PmSparsityPattern* c_pattern;     // full o x n_d
    PmSparsityPattern* d_pattern;     // full o x m
    PmSparsityPattern* empty_column;  // n_d x 1
    PmSparsityPattern* empty_square;  // n_d x n_d
    PmSparsityPattern* empty_inputs;  // n_d x m
    PmSparsityPattern* identity;      // n_d
    PmBoolVector* all_true;           // the inner word 62 with every entry set
    PmIntVector* output_partition;    // o
    uint64_t x_offset;                // p
    uint64_t u_offset;                // n + p
    const PmLinearSolverKind* kind;   // not owned
    NeDiagTree* tree;
    NeVariableRecord* records;  // the discrete-state records (n + p + m)
    NeDaeArgs* zero_args;       // the wrapper's block for calls without one
    // The full state the output views last built, and what it was built from: x_d (the
    // state's head), u, the stored point (x*, u*), the slot and its linearisation count. The
    // same give the same state bit for bit, so the outputs of one point share one
    // reconstruction.
    PmRealVector* view_state;  // n
    PmRealVector* view_key;    // m + n + m
    const NeSwitchedLinearSlot* view_slot;
    uint64_t view_fills;
    uint8_t view_built;
};

// Stores the wrapper in *out and returns NULL (the record takes over the caller's
// reference to inner). *out is NULL when an allocation fails.
const char* ne_switched_linear_create(NeSolver** out, NeSolver* inner, NeSystem* system,
                                      double tolerance, const PmLinearSolverKind* kind,
                                      void* instrument, PmAllocator* allocator);

// The inner record's block for a block of the wrapper: the full state reconstructed from
// x_d and the linearisation, the discrete states cut to the inner record's own.
void ne_switched_linear_view_args(NeDaeArgs* dst, NeSwitchedLinearData* data,
                                  const NeDaeArgs* args);

// As ne_switched_linear_view_args, for an output of the inner record (which reads its block
// and writes nothing of it): the full state is the view cache's, rebuilt only when what it
// is built from changed.
void ne_switched_linear_output_view(NeDaeArgs* dst, NeSwitchedLinearData* data,
                                    const NeDaeArgs* args);

// The output view's values in the record's own full state, for an operation that may change
// them (x_d is copied back from there).
void ne_switched_linear_writable_view(NeDaeArgs* dst, NeSwitchedLinearData* data,
                                      const NeDaeArgs* args);

// Outputs 19 (and 6) and 13 of the wrapper.
const char* ne_switched_linear_state_derivative(NeSolver* self, const NeDaeArgs* args, void* result,
                                                NeDiagTree* tree);
const char* ne_switched_linear_outputs(NeSolver* self, const NeDaeArgs* args, void* result,
                                       NeDiagTree* tree);
// Linearises again at the stored point (initial solve 2 and operation 124).
const char* ne_switched_linear_relinearise(NeSolver* self, NeDaeArgs* args, NeDiagTree* tree);
