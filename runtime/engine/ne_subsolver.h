#pragma once
// Two small objects over a solver record: the sub-solver, which packages one
// solve function of the record in the shape solver set-up accepts as an
// initial-solver override, and the solver-output matrix function, which makes a
// pair of solver outputs (pattern, values) usable with the matrix combinators.

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_solver.h"
#include "runtime/foundation/expr/pm_matrix_fn.h"

struct NeSubSolver;

struct NeSubSolverPrivate {
    NeSolver* solver;  // borrowed
    NeSolverSolveFn solve;
};

// Ten words, from the default allocator. Holders share it by incrementing the
// reference count and release it by decrementing and destroying at zero.
struct NeSubSolver {
    const char* (*solve)(NeSubSolver* self, void* ignored, NeDaeArgs* args, NeDiagTree* tree);
    void (*op1_parameters_changed)(NeSubSolver* self);  // does nothing
    void (*op2)(NeSubSolver* self);                     // absent
    void (*op3)(NeSubSolver* self);                     // does nothing
    const NeQuantityRecord* records;                    // the solver's word 53
    uint64_t record_count;                              // the solver's word 33
    NeSubSolver* (*clone)(NeSubSolver* self);
    void (*destroy)(NeSubSolver* self);
    int64_t ref_count;
    NeSubSolverPrivate* priv;
};
static_assert(sizeof(NeSubSolver) == 10 * 8 && offsetof(NeSubSolver, records) == 4 * 8 &&
              offsetof(NeSubSolver, ref_count) == 8 * 8);

// NULL when the solver or function is missing or memory runs out.
NeSubSolver* ne_subsolver_create(NeSolver* solver, NeSolverSolveFn solve);
// The solve function over the record, its result unchanged.
const char* ne_subsolver_solve(NeSubSolver* self, void* ignored, NeDaeArgs* args, NeDiagTree* tree);
// A new sub-solver (count 1) over the same record and function.
NeSubSolver* ne_subsolver_clone(NeSubSolver* self);
void ne_subsolver_destroy(NeSubSolver* self);
// Drops one reference; destroys at zero. NULL is allowed.
void ne_subsolver_release(NeSubSolver* self);

// The matrix function of outputs (p, v): pattern output p evaluated once at an
// all-zero argument block of the solver's sizes, values from output v at each
// evaluation (its status: 0, or 1 when the output reported a failure into the
// function's own tree). NULL when p is not a pattern output, v not a real
// output, either is empty in the record, or memory runs out.
PmMatrixExpr* ne_solver_output_evaluator_create(NeSolver* solver, int32_t p, int32_t v,
                                                PmAllocator* allocator);
