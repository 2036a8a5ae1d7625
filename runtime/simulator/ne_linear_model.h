#pragma once
// The explicit linear model of a network whose solver record is explicit-linear:
// x' = A x + B u + c for a simulation instance (A = M^-1 J_x, B = M^-1 J_u,
// c = M^-1 f0 at the all-zero argument block), y = C x + D u + y0 restricted to
// the block's outputs for an output object. Where a model exists the handle's
// evaluating operations are absent and callers evaluate the model instead.

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_sim_data.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/foundation/sparse/pm_sparse_matrix.h"

struct NeLinearModel {
    PmRealVector scratch;  // the inputs of an evaluation
    PmSparseMatrix* a;     // rows x states
    PmSparseMatrix* b;     // rows x inputs
    PmRealVector c;        // rows
    uint8_t a_empty;
    uint8_t b_empty;
    size_t states;
    size_t signals;
    uint8_t second_order;
    PmAllocator* allocator;
};

// The instance form; NULL when the record is not explicit-linear, its mass matrix
// cannot be inverted or memory runs out.
NeLinearModel* ne_linear_model_create(NeSolver* solver, PmAllocator* allocator);
// The output form over the outputs whose mask flag is set; NULL when the record
// is not explicit-linear or memory runs out.
NeLinearModel* ne_linear_model_create_masked(NeSolver* solver, const PmBoolVector* row_mask,
                                             PmAllocator* allocator);
void ne_linear_model_free(NeLinearModel* model);

// out = A x + B u + c with u unpacked from the four-value signals; x is given,
// or, when NULL, read from the packed-state port that follows the signals.
void ne_linear_model_evaluate(NeLinearModel* model, const double* x, const NeSimView* inputs,
                              const NeSimIntView* offsets, double* out);
