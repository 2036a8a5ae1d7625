// The triple evaluator.
#include "runtime/solvers/evaluators/ne_triple_evaluator.h"

#include <initializer_list>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"

// Takes three (values, pattern) method pairs, stored in argument order, so update calls the even
// entries and free uses the odd ones as releasers.
NeTripleEvaluator* ne_triple_evaluator_create(NeSystem* sys, int32_t a1, int32_t p1, int32_t a2,
                                              int32_t p2, int32_t a3, int32_t p3, PmAllocator* al) {
    auto* t = pm_alloc<NeTripleEvaluator>(al, 1);
    // The zero block serves only to evaluate the three patterns and is freed once they exist.
    NeDaeArgs* zero = t ? ne_system_zero_args(sys, al) : nullptr;
    if (!zero) {
        pm_release(al, t);
        return nullptr;
    }
    t->system = sys;
    const int32_t m[6] = {a1, p1, a2, p2, a3, p3};
    for (int i = 0; i < 6; ++i) t->methods[i] = m[i];
    auto pattern = [&](int32_t k) {
        return static_cast<PmSparsityPattern*>(sys->w400_eval_into_new(sys, zero, al, k));
    };
    t->p1 = pattern(p1);
    t->p2 = pattern(p2);
    PmSparsityPattern* P3 = pattern(p3);
    ne_dae_args_free(zero, al);
    // k is the differential-variable count and n the variable count; P3 is split only when k does
    // not exceed its column count.
    const size_t k = sys->w3_differential;
    const size_t n = sys->w1_variables;
    if (P3 && k <= P3->n) {
        t->lead = pm_pattern_block(P3, 0, P3->m, 0, k, al);
        // trail covers columns k up to the smaller of n and P3's column count, kept at their
        // original positions.
        t->trail = pm_pattern_block_keep_shape(P3, 0, P3->m, k, n < P3->n ? n : P3->n, al);
        // v3 holds the values of all of P3, and the lead and trail views below share its storage.
        t->v3 = pm_real_vector_new(pm_pattern_nnz(P3), al);
    }
    if (t->p1) t->v1 = pm_real_vector_new(pm_pattern_nnz(t->p1), al);
    if (t->p2) t->v2 = pm_real_vector_new(pm_pattern_nnz(t->p2), al);
    // P3 is released through its own method's releaser; lead and trail are separate patterns.
    if (P3) sys->free[p3](P3, al);
    if (!t->p1 || !t->p2 || !t->lead || !t->trail || !t->v1 || !t->v2 || !t->v3) {
        ne_triple_evaluator_free(t, al);
        return nullptr;
    }
    // The lead entries come first in v3. With nnz(P3) = 10 and nl = 4, lead_values covers entries
    // 0 to 3 and trail_values entries 4 to 9; if nl equals the count, trail_values is empty with
    // NULL data.
    const size_t nl = pm_pattern_nnz(t->lead);
    t->lead_values = {nl, t->v3->data};
    t->trail_values = {t->v3->count - nl, t->v3->count > nl ? t->v3->data + nl : nullptr};
    return t;
}

// Statuses of the values methods are ignored; the views point into v3, so they see the new values
// without being rebuilt.
void ne_triple_evaluator_update(NeTripleEvaluator* t, const NeDaeArgs* args) {
    NeSystem* s = t->system;
    s->method[t->methods[0]](s, args, t->v1);
    s->method[t->methods[2]](s, args, t->v2);
    s->method[t->methods[4]](s, args, t->v3);
    t->valid = 1;
}

void ne_triple_evaluator_combine(const NeTripleEvaluator* t, PmRealVector* out,
                                 const PmRealVector* x2, const PmRealVector* x3) {
    // out is zeroed first because each product below adds into it.
    pm_real_vector_zero(out);
    double one = 1.0;
    // The single-column p1 times the scalar 1 adds m itself.
    PmRealVector unit{1, &one};
    pm_sparse_mul_add(out, t->v1, t->p1, &unit);
    if (x3) pm_sparse_mul_add(out, t->v2, t->p2, x3);
    pm_sparse_mul_add(out, &t->lead_values, t->lead, x2);
}

const PmRealVector* ne_triple_evaluator_view(const NeTripleEvaluator* t) {
    return &t->trail_values;
}

const PmSparsityPattern* ne_triple_evaluator_pattern(const NeTripleEvaluator* t) {
    return t->trail;
}

void ne_triple_evaluator_free(NeTripleEvaluator* t, PmAllocator* al) {
    // A NULL evaluator is accepted, and members are tested before release because a failed create
    // arrives here partly built.
    if (!t) return;
    // p1 and p2 came from the system's methods and go back through its releasers.
    if (t->p1) t->system->free[t->methods[1]](t->p1, al);
    if (t->p2) t->system->free[t->methods[3]](t->p2, al);
    for (PmSparsityPattern* p : {t->lead, t->trail})
        if (p) pm_pattern_free(p, al);
    pm_real_vector_free(t->v1, al);
    pm_real_vector_free(t->v2, al);
    pm_real_vector_free(t->v3, al);
    pm_release(al, t);
}
