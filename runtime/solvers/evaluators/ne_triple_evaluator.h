// Three system methods with their patterns evaluated together, for the affine combination
// m + B x3 + J_lead x2 (a column, a matrix on x3, and the leading columns of a third).
#pragma once
#include <cstdint>

#include "runtime/engine/ne_system.h"
#include "runtime/foundation/core/pm_vector.h"
#include "runtime/foundation/sparse/pm_pattern.h"

struct NeTripleEvaluator {
    NeSystem* system;
    int32_t methods[6];        // {a1, p1, a2, p2, a3, p3}: three (values, pattern) pairs
    PmSparsityPattern* p1;     // single column
    PmSparsityPattern* lead;   // columns 0 .. k-1 of p3 (k = size word 3)
    PmSparsityPattern* trail;  // columns k .. n-1 of p3 at their place
    PmSparsityPattern* p2;
    PmRealVector* v1;
    PmRealVector* v3;
    PmRealVector lead_values;   // view: the first entries of v3
    PmRealVector trail_values;  // view: the entries of v3 after them
    PmRealVector* v2;
    uint8_t valid;  // set by the first update
};
static_assert(offsetof(NeTripleEvaluator, p1) == 4 * 8);
static_assert(offsetof(NeTripleEvaluator, lead_values) == 10 * 8);
static_assert(offsetof(NeTripleEvaluator, valid) == 15 * 8);

// NULL when a pattern method fails to give a pattern or an allocation fails.
NeTripleEvaluator* ne_triple_evaluator_create(NeSystem* system, int32_t a1, int32_t p1, int32_t a2,
                                              int32_t p2, int32_t a3, int32_t p3,
                                              PmAllocator* allocator);
void ne_triple_evaluator_update(NeTripleEvaluator* self, const NeDaeArgs* args);
// out = m + B x3 (when x3 is given) + J_lead x2.
void ne_triple_evaluator_combine(const NeTripleEvaluator* self, PmRealVector* out,
                                 const PmRealVector* x2, const PmRealVector* x3);
const PmRealVector* ne_triple_evaluator_view(const NeTripleEvaluator* self);
const PmSparsityPattern* ne_triple_evaluator_pattern(const NeTripleEvaluator* self);
void ne_triple_evaluator_free(NeTripleEvaluator* self, PmAllocator* allocator);
