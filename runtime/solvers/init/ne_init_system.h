#pragma once
// Consistent initialisation as a nonlinear system in the variables x, their rates xdot and the
// real discrete states w: the network's equations M·xdot = f, the second equation block g, and
// the variable targets by initialisation class (3 held exactly, 2 met in the least-squares
// sense, 0 and 1 free). Two forms wrap it as an implicit problem: the plain form (unknowns
// xdot, x, w in an order whose leading block is the rates of the differential variables and
// the algebraic variables) and the least-squares form with one multiplier per equation row.

#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"
#include "runtime/foundation/factory/pm_method_factory.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"
#include "runtime/solvers/nonlinear/ne_newton_step.h"

// The thirty inputs of both forms, in their order. The forms take over everything here
// (vectors and evaluators alike) and free it with the problem, also when they fail. An
// evaluator may be NULL: its method then contributes nothing.
struct NeInitInputs {
    PmIntVector* var_class;               // one class per variable
    PmIntVector* w_class;                 // one class per real discrete state
    PmIntVector* target_class;            // one class per target expression
    PmRealVector* var_targets;            // method 47
    PmRealVector* w_start;                // argument vector 6 at the start
    NePatternEvaluator* int_args;         // method 64
    NePatternEvaluator* rhs;              // method 12, f
    NePatternEvaluator* g;                // method 42
    NePatternEvaluator* target_residual;  // method 48, c
    NePatternEvaluator* tolerance;        // method 90, one per equation
    NePatternEvaluator* lower;            // method 91
    NePatternEvaluator* upper;            // method 92
    NeMethodEvaluator* dfdx;              // (18, 17)
    NeMethodEvaluator* dfdw;              // (30, 29)
    NeMethodEvaluator* mass;              // (1, 0)
    NeMethodEvaluator* dmass_dx;          // (3, 2): rows are the entries of M
    NeMethodEvaluator* dmass_dw;          // (5, 4)
    NeMethodEvaluator* dgdx;              // (44, 43)
    NeMethodEvaluator* dgdw;              // (46, 45)
    NeMethodEvaluator* dcdx;              // (50, 49)
    NeMethodEvaluator* dcdw;              // (52, 51)
    NeMethodEvaluator* dcdxdot;           // (58, 57)
    NeMethodEvaluator* dcdxdot_dx;        // (60, 59): rows are the entries of method 57
    NeMethodEvaluator* dcdxdot_dw;        // (62, 61)
    PmBoolVector* free_of_xdot;           // method 56, one per target expression
    PmBoolVector* eq_flags;               // one per equation
    uint8_t mass_constant;                // system flag byte 2
    uint8_t no_index_reduction;           // system flag byte 6, negated
    double tolerance_value;               // the configured initialisation tolerance
    uint64_t n_differential;              // size word 3
};

// Frees whatever of the inputs is set and clears them.
void ne_init_inputs_release(NeInitInputs* in, PmAllocator* allocator);

// A block of targets of one class: x_i - target_i, w_j - w0_j and c_k for the target
// expressions free of xdot, with a constant Jacobian over [xdot | x | w].
struct NeInitTargetBlock {
    uint64_t rows;
    PmIntVector* var_rows;     // the variable of each x row
    PmIntVector* w_rows;       // the discrete state of each w row
    PmIntVector* target_rows;  // the target expression of each c row
    PmSparsityPattern* jacobian;
    PmRealVector* values;
};
// The Jacobian rows of c are those of methods 50 and 52 at args. NULL when an allocation
// fails (the evaluations' status is not looked at).
NeInitTargetBlock* ne_init_target_block_create(int32_t cls, const NeInitInputs* in,
                                               const NeDaeArgs* args, PmAllocator* allocator);
void ne_init_target_block_destroy(NeInitTargetBlock* block, PmAllocator* allocator);

// The evaluated Jacobian of an initial-condition system.
struct NeInitJacobian {
    PmSparsityPattern* pattern;
    PmRealVector* values;
};

struct NeInitSystem {
    uint64_t rows;
    PmBoolVector* row_mask;
    // Bounds of every unknown: those of x from methods 91 and 92, the rest infinite.
    void (*bounds)(NeInitSystem* self, PmRealVector* lower, PmRealVector* upper,
                   const NeDaeArgs* args);
    void (*residual)(NeInitSystem* self, PmRealVector* F, const PmRealVector* xdot,
                     const NeDaeArgs* args);
    // Evaluates the Jacobian at xdot and the block into `jacobian`'s values.
    void (*prepare)(NeInitSystem* self, const PmRealVector* xdot, const NeDaeArgs* args);
    void (*tolerance)(NeInitSystem* self, PmRealVector* g, const NeDaeArgs* args);
    NeInitJacobian* jacobian;
    // Rows of the statistics into rows of the DAE block, -1 elsewhere, packed to the front.
    void (*map_rows)(const NeInitSystem* self, PmMethodStatistics* out,
                     const PmMethodStatistics* in);
    void* data;
    void (*destroy)(NeInitSystem* self);
};
static_assert(offsetof(NeInitSystem, jacobian) == 6 * 8);
static_assert(offsetof(NeInitSystem, destroy) == 9 * 8);

// Borrows the inputs, which must outlive it. plain_form: the plain row and column order,
// else the least-squares order. args: the block at which the constant target rows are
// evaluated. NULL when an allocation fails.
NeInitSystem* ne_init_system_create(const NeInitInputs* in, bool plain_form, const NeDaeArgs* args,
                                    PmAllocator* allocator);

// The two forms as implicit problems; the lower and upper bound vectors are the problem's
// third and fourth words (empty[0], empty[1]). NULL when an allocation fails.
NeImplicitProblem* ne_init_solver_create(NeInitInputs* in, PmAllocator* allocator);
NeImplicitProblem* ne_init_solver_create_with_targets(NeInitInputs* in, PmAllocator* allocator);

// The bound vectors of an initial-conditions problem.
inline PmRealVector* ne_init_problem_lower(NeImplicitProblem* p) {
    return static_cast<PmRealVector*>(p->empty[0]);
}
inline PmRealVector* ne_init_problem_upper(NeImplicitProblem* p) {
    return static_cast<PmRealVector*>(p->empty[1]);
}
