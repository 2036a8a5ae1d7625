#pragma once
// The linearisation matrices of simulation instances and output objects, built
// once from matrix functions over the solver outputs and renumbered into the
// host's column layout: four columns per input signal (value, first derivative,
// second derivative, event marker), the states before or after them.

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_solver.h"
#include "runtime/foundation/expr/pm_matrix_fn.h"

// The packed state's identity block: the n x n identity in a matrix whose rows
// are the packed state (states, real discrete, modes, integer discrete) and whose
// columns are the states and the inputs (and the input derivatives with the
// flag), every value 1.
PmMatrixExpr* ne_identity_block_create(const NeDaeSizes* sizes, int with_input_derivatives,
                                       PmAllocator* allocator);

// Renumbers the columns [states | inputs | input derivatives (when requested)] of
// an output Jacobian into the ports of an output block: four per signal (input,
// its derivative when second-order or requested, the second derivative when
// both, an empty marker column), then the packed state, whose first n columns
// carry the state columns. Takes over the matrix; NULL when it is NULL.
PmMatrixExpr* ne_output_columns_reindex(PmMatrixExpr* matrix, const NeSolver* solver,
                                        int with_input_derivatives, PmAllocator* allocator);

// The rows whose mask flag is set (all columns). Takes over the matrix, not the mask.
PmMatrixExpr* ne_masked_matrix_create(PmMatrixExpr* matrix, const PmBoolVector* row_mask,
                                      PmAllocator* allocator);

// Matrix B of a simulation instance: [derivative Jacobians w.r.t. states and
// inputs] over the identity block, columns in host order (the n states, then
// four per signal). NULL when memory runs out.
PmMatrixExpr* ne_instance_matrix_b_create(NeSolver* solver, PmAllocator* allocator);
// Whether the record has the output Jacobian an output block's matrix B is made of.
bool ne_output_matrix_b_given(const NeSolver* solver);
// The analytic output Jacobian of an output block, renumbered and masked to the
// block's outputs. NULL when the record has no output Jacobian or memory runs out.
PmMatrixExpr* ne_output_matrix_b_create(NeSolver* solver, const PmBoolVector* row_mask,
                                        PmAllocator* allocator);

// The host-hook Jacobian: dense over the rows {differential states, outputs} and
// the columns {differential states, inputs, input derivatives} of an (n + outputs)
// x (n + 2 inputs) matrix (the algebraic variables' rows and columns stay empty);
// its values, in entry order, come from solver operation 125 (host hook 6).
// The differential states are the first (size word 1) variables. NULL when the
// record has no operation 125 or memory runs out.
PmMatrixExpr* ne_hook_jacobian_create(NeSolver* solver, PmAllocator* allocator);

// Matrix A of a simulation instance: the hook Jacobian's derivative rows over the
// identity block with input-derivative columns, in host order (rows: n, empty
// discrete rows, the packed state; columns: n states, empty discrete columns, four
// per signal). NULL without a hook Jacobian or when memory runs out.
PmMatrixExpr* ne_instance_matrix_a_create(NeSolver* solver, PmAllocator* allocator);
// The hook Jacobian's output rows of an output block, renumbered with input
// derivatives and masked. NULL without a hook Jacobian or when memory runs out.
PmMatrixExpr* ne_output_matrix_a_create(NeSolver* solver, const PmBoolVector* row_mask,
                                        PmAllocator* allocator);
