#pragma once
// A vector method of a network system that is affine in the variables, inputs and time,
// held as its value at the zero block plus its three Jacobians there, so that it can be
// evaluated without calling the system.

#include <cstdint>

#include "runtime/engine/ne_system.h"
#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"
#include "runtime/foundation/sparse/pm_pattern.h"

struct NeAffineTerms {
    PmRealVector* constant;
    PmSparsityPattern* state_pattern;  // columns: variables
    PmSparsityPattern* input_pattern;  // columns: inputs
    PmSparsityPattern* time_pattern;   // one column
    PmRealVector* state_values;
    PmRealVector* input_values;
    PmRealVector* time_values;
    uint8_t skip_state;
    uint8_t skip_input;
    uint8_t skip_time;
    uint8_t skip_constant;  // every constant entry is 0 (a NaN counts as non-zero)
    // The state Jacobian's transpose, for the first sum row by row.
    PmSparsityPattern* state_rows_pattern;
    PmRealVector* state_rows_values;
};

// Evaluates the seven methods at the zero block through the system's evaluate-into-new.
// NULL when an allocation fails (nothing left allocated).
NeAffineTerms* ne_affine_terms_create(PmAllocator* allocator, NeSystem* system,
                                      const NeDaeArgs* zero_block, int32_t constant_method,
                                      int32_t state_pattern_method, int32_t input_pattern_method,
                                      int32_t time_pattern_method, int32_t state_values_method,
                                      int32_t input_values_method, int32_t time_values_method);

// result = 0, then + J_x x, + J_u u, + J_t t and + constant, each unless skipped.
void ne_affine_terms_eval(PmRealVector* result, const PmRealVector* states,
                          const PmRealVector* inputs, const PmRealVector* time,
                          const NeAffineTerms* terms);

// NULL is allowed.
void ne_affine_terms_free(NeAffineTerms* terms, PmAllocator* allocator);
