// Implicit problems over network systems: the equations of a contiguous range of the
// variables, with the block's integer discrete values (vector 1) as parameters; and two small
// vector functions of the initial-conditions code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_system_tables.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"
#include "runtime/solvers/nonlinear/ne_newton_step.h"

// E_F (residual), E_J (Jacobian values on P, m x n), E_g (tolerances) and E_u (parameter
// update, status-returning) stay the caller's; the unknowns are states [a, b) with b the
// last column of P; c parameters. NULL when the range does not fit P or an allocation
// fails.
NeImplicitProblem* ne_implicit_problem_create(NePatternEvaluator* residual,
                                              NePatternEvaluator* jacobian,
                                              NePatternEvaluator* tolerance,
                                              NePatternEvaluator* update,
                                              const PmSparsityPattern* pattern, size_t a, size_t b,
                                              uint64_t c, PmAllocator* allocator);

// The initialisation priority class of each of count variable records (0 for all when there
// is no table).
PmIntVector* ne_record_class_vector(const NeVariableRecord* records, size_t count,
                                    PmAllocator* allocator);
// Entry i set when vector[i] == key.
PmBoolVector* ne_mask_from_int_equal(const PmIntVector* vector, int32_t key,
                                     PmAllocator* allocator);

// The split form for systems with flag byte 5: unknowns w = [x'_d ; x_d..n-1] (d leading
// differential variables), residual F(x) - M_d x'_d, Jacobian [-M_d | J_a] on the union of
// the mass pattern's first d columns and the Jacobian pattern's columns d..n-1. The
// evaluators (methods 12, 18, 1, 90 and the status-returning 64) and patterns stay the
// caller's. NULL when d > n, a pattern does not have n columns, or an allocation fails.
NeImplicitProblem* ne_implicit_problem_create_split(
    NePatternEvaluator* residual, NePatternEvaluator* jacobian, NePatternEvaluator* mass,
    NePatternEvaluator* tolerance, NePatternEvaluator* update,
    const PmSparsityPattern* jacobian_pattern, const PmSparsityPattern* mass_pattern, size_t d,
    size_t n, uint64_t c, PmAllocator* allocator);
