// Affine sums over Jacobians cached at the zero block.

#include "runtime/solvers/evaluators/ne_affine_terms.h"

#include <cstring>

#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"

namespace {

// The result is a new object from the system's evaluate-into-new for method k on the zero block.
// It is null when that call fails, and the caller frees it through the allocator.
void* eval_new(NeSystem* s, const NeDaeArgs* zero, PmAllocator* a, int32_t k) {
    return s->w400_eval_into_new(s, zero, a, k);
}

// An empty vector counts as all zero, so an empty constant is skipped.
bool all_zero(const PmRealVector* v) {
    // NaN != 0 holds, so a NaN entry counts as non-zero.
    for (size_t i = 0; i < v->count; ++i)
        if (v->data[i] != 0.0) return false;
    return true;
}

}  // namespace

NeAffineTerms* ne_affine_terms_create(PmAllocator* a, NeSystem* s, const NeDaeArgs* zero,
                                      int32_t constant_method, int32_t state_pattern_method,
                                      int32_t input_pattern_method, int32_t time_pattern_method,
                                      int32_t state_values_method, int32_t input_values_method,
                                      int32_t time_values_method) {
    NeAffineTerms* t = pm_alloc<NeAffineTerms>(a, 1);
    if (t == nullptr) return nullptr;
    // The two derived pointers are cleared before any failure can happen, because the failure
    // paths free through ne_affine_terms_free, and that function tests each pointer.
    t->state_rows_pattern = nullptr;
    t->state_rows_values = nullptr;
    t->constant = static_cast<PmRealVector*>(eval_new(s, zero, a, constant_method));
    t->state_pattern = static_cast<PmSparsityPattern*>(eval_new(s, zero, a, state_pattern_method));
    t->input_pattern = static_cast<PmSparsityPattern*>(eval_new(s, zero, a, input_pattern_method));
    t->time_pattern = static_cast<PmSparsityPattern*>(eval_new(s, zero, a, time_pattern_method));
    t->state_values = static_cast<PmRealVector*>(eval_new(s, zero, a, state_values_method));
    t->input_values = static_cast<PmRealVector*>(eval_new(s, zero, a, input_values_method));
    t->time_values = static_cast<PmRealVector*>(eval_new(s, zero, a, time_values_method));
    // All seven methods are evaluated even after one fails. The single check then frees whichever
    // results were made.
    if (t->constant == nullptr || t->state_pattern == nullptr || t->input_pattern == nullptr ||
        t->time_pattern == nullptr || t->state_values == nullptr || t->input_values == nullptr ||
        t->time_values == nullptr) {
        ne_affine_terms_free(t, a);
        return nullptr;
    }
    // The transpose is still built for an empty state pattern, so the free path and the field
    // layout are the same either way.
    t->skip_state = pm_pattern_nnz(t->state_pattern) == 0;
    t->state_rows_pattern = pm_pattern_transpose(t->state_pattern, a);
    t->state_rows_values = pm_real_vector_new(pm_pattern_nnz(t->state_pattern), a);
    if (t->state_rows_pattern == nullptr || t->state_rows_values == nullptr) {
        ne_affine_terms_free(t, a);
        return nullptr;
    }
    // The state values are reordered to follow the transposed pattern. This lets the row-by-row
    // product write each result row in one pass.
    pm_values_transpose(t->state_rows_values, t->state_rows_pattern, t->state_values,
                        t->state_pattern);
    t->skip_input = pm_pattern_nnz(t->input_pattern) == 0;
    t->skip_time = pm_pattern_nnz(t->time_pattern) == 0;
    t->skip_constant = all_zero(t->constant);
    return t;
}

// The terms are applied in a fixed order: the state sum writes the result (or it is zeroed), then
// the input, time and constant terms add onto it. result must have the row count of the patterns.
void ne_affine_terms_eval(PmRealVector* result, const PmRealVector* states,
                          const PmRealVector* inputs, const PmRealVector* time,
                          const NeAffineTerms* t) {
    // Each row's state sum starts from +0 as it would over a zeroed result.
    if (!t->skip_state)
        pm_sparse_mul_by_rows(result, t->state_rows_values, t->state_rows_pattern, states);
    else if (result->count > 0)
        std::memset(result->data, 0, result->count * sizeof(double));
    // The input and time terms accumulate onto the state sum. A skipped term leaves the result as
    // it is.
    if (!t->skip_input) pm_sparse_mul_add(result, t->input_values, t->input_pattern, inputs);
    if (!t->skip_time) pm_sparse_mul_add(result, t->time_values, t->time_pattern, time);
    // The constant is added only over the shorter of the two lengths. For example, a 3-entry
    // result with a 2-entry constant keeps row 2 unchanged.
    if (!t->skip_constant)
        for (size_t i = 0; i < result->count && i < t->constant->count; ++i)
            result->data[i] += t->constant->data[i];
}

// Only non-null members are freed, so a partly built set of terms from ne_affine_terms_create can
// be released the same way.
void ne_affine_terms_free(NeAffineTerms* t, PmAllocator* a) {
    if (t == nullptr) return;
    if (t->constant) pm_real_vector_free(t->constant, a);
    if (t->state_pattern) pm_pattern_free(t->state_pattern, a);
    if (t->input_pattern) pm_pattern_free(t->input_pattern, a);
    if (t->time_pattern) pm_pattern_free(t->time_pattern, a);
    if (t->state_values) pm_real_vector_free(t->state_values, a);
    if (t->input_values) pm_real_vector_free(t->input_values, a);
    if (t->time_values) pm_real_vector_free(t->time_values, a);
    if (t->state_rows_pattern) pm_pattern_free(t->state_rows_pattern, a);
    if (t->state_rows_values) pm_real_vector_free(t->state_rows_values, a);
    a->release(a, t);
}
