#pragma once
// Evaluators that bind one method of a network system to an argument block of its
// sizes, so solvers and transforms never call the record's methods directly.

#include <cstdint>

#include "runtime/engine/ne_system.h"
#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"
#include "runtime/foundation/expr/pm_matrix_fn.h"

// A method as a plain function object (four words). The result is whatever the bound
// method writes: a vector or the values of a pattern.
struct NePatternEvaluator {
    void* state;
    int32_t (*evaluate)(const NeDaeArgs* args, void* result, void* state);
    const NeDaeArgs* (*input_block)(const NePatternEvaluator* self);
    void (*destroy)(NePatternEvaluator* self);
};
static_assert(sizeof(NePatternEvaluator) == 4 * 8);

// A values method as a leaf matrix function, so the expression combinators can use it.
using NeMethodEvaluator = PmMatrixExpr;

// Method k on any block; evaluate returns 0 whatever the method returns. NULL when k is
// not a method number or an allocation fails.
NePatternEvaluator* ne_pattern_evaluator_create(NeSystem* system, int32_t k,
                                                PmAllocator* allocator);
// The same, but evaluate returns the method's status.
NePatternEvaluator* ne_pattern_evaluator_create_checked(NeSystem* system, int32_t k,
                                                        PmAllocator* allocator);

// Values method k over the pattern that method j gives on the zero block. NULL when k is
// not a values method, j not a pattern method, or an allocation or the pattern fails.
NeMethodEvaluator* ne_method_evaluator_create(NeSystem* system, int32_t k, int32_t j,
                                              PmAllocator* allocator);
// The same over the caller's pattern, which stays the caller's.
NeMethodEvaluator* ne_method_evaluator_create_with_pattern(NeSystem* system, int32_t k,
                                                           const PmSparsityPattern* pattern,
                                                           PmAllocator* allocator);

// The right-hand side [F_d; -(J_t + J_u u')_a] of the linear system for the state rates,
// into a real result of the equation count. Without inputs it has no input term.
NePatternEvaluator* ne_matrix_pair_evaluator_create(NeSystem* system, bool include_inputs,
                                                    PmAllocator* allocator);
