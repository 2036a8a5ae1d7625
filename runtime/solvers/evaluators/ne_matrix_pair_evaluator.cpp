// The right-hand side of the linear system for the state rates, and the host text-hook call.

#include "runtime/engine/ne_flag_set.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"

namespace {

// The time column of J_t is multiplied by one.
const double kOne = 1.0;

// The system, its zero block and the per-method scratch results are held here. Each call to
// evaluate refills the scratch results in place.
struct PairState {
    NeSystem* system;
    NeDaeArgs* zero;
    PmRealVector* residual;         // method 12
    PmSparsityPattern* jt_pattern;  // method 25
    PmRealVector* jt_values;        // method 26
    PmSparsityPattern* ju_pattern;  // method 22, only with inputs
    PmRealVector* ju_values;        // method 23, only with inputs
    PmAllocator* allocator;
};

// The result is built in steps. First out is zeroed, then -J_t times one and -J_u times u' (when
// inputs are bound) are added. Finally the first d rows are overwritten with the residual. For
// example, with d = 2 and 3 equations, rows 0 and 1 hold F and row 2 holds -(J_t + J_u u'). The
// method statuses are ignored, and 0 is always returned.
int32_t evaluate(const NeDaeArgs* args, void* result, void* state) {
    auto* s = static_cast<PairState*>(state);
    NeSystem* sys = s->system;
    auto* out = static_cast<PmRealVector*>(result);
    sys->method[NE_M12_RESIDUAL](sys, args, s->residual);
    sys->method[NE_M26_DFDT_VALUES](sys, args, s->jt_values);
    // The values are negated in place. This does not build up across calls, because method 26
    // rewrites them on each evaluate.
    pm_real_vector_scale(s->jt_values, -1.0);
    pm_real_vector_zero(out);
    // A one-entry vector around kOne stands as the time argument, so the single time column enters
    // once.
    const PmRealVector one_time = {1, const_cast<double*>(&kOne)};
    pm_sparse_mul_add(out, s->jt_values, s->jt_pattern, &one_time);
    if (s->ju_values != nullptr) {
        sys->method[NE_M23_DFDU_VALUES](sys, args, s->ju_values);
        pm_real_vector_scale(s->ju_values, -1.0);
        pm_sparse_mul_add(out, s->ju_values, s->ju_pattern, &args->input_derivs);
    }
    // The copy length is clamped to both the output count and the residual count, so a short
    // vector is never overrun.
    size_t d = sys->w3_differential;
    if (d > out->count) d = out->count;
    if (d > s->residual->count) d = s->residual->count;
    for (size_t i = 0; i < d; ++i) out->data[i] = s->residual->data[i];
    return 0;
}

// Solvers build their argument blocks from this zero block of the system's sizes.
const NeDaeArgs* zero_block(const NePatternEvaluator* self) {
    return static_cast<PairState*>(self->state)->zero;
}

// Each scratch result is freed through its own method's free routine. The zero block and the state
// itself are always released.
void release_all(PairState* s, PmAllocator* a) {
    NeSystem* sys = s->system;
    if (s->residual) sys->free[NE_M12_RESIDUAL](s->residual, a);
    if (s->jt_pattern) sys->free[NE_M25_DFDT_PATTERN](s->jt_pattern, a);
    if (s->jt_values) sys->free[NE_M26_DFDT_VALUES](s->jt_values, a);
    if (s->ju_pattern) sys->free[NE_M22_DFDU_PATTERN](s->ju_pattern, a);
    if (s->ju_values) sys->free[NE_M23_DFDU_VALUES](s->ju_values, a);
    ne_dae_args_free(s->zero, a);
    a->release(a, s);
}

void destroy(NePatternEvaluator* self) {
    auto* s = static_cast<PairState*>(self->state);
    PmAllocator* a = s->allocator;
    release_all(s, a);
    a->release(a, self);
}

}  // namespace

// The two patterns are evaluated once, at the zero block, and kept. The residual and values
// buffers are allocated empty and then refilled by each evaluate. Building stops at the first
// failure.
NePatternEvaluator* ne_matrix_pair_evaluator_create(NeSystem* system, bool include_inputs,
                                                    PmAllocator* allocator) {
    PmAllocator* a = allocator;
    if (system == nullptr) return nullptr;
    auto* self = pm_alloc<NePatternEvaluator>(a, 1);
    auto* s = pm_alloc<PairState>(a, 1);
    if (self == nullptr || s == nullptr) {
        pm_release(a, s);
        pm_release(a, self);
        return nullptr;
    }
    s->system = system;
    s->allocator = a;
    bool ok = (s->zero = ne_system_zero_args(system, a)) != nullptr;
    ok = ok &&
         (s->residual = static_cast<PmRealVector*>(system->allocate[NE_M12_RESIDUAL](system, a)));
    ok = ok && (s->jt_pattern = static_cast<PmSparsityPattern*>(
                    system->w400_eval_into_new(system, s->zero, a, NE_M25_DFDT_PATTERN)));
    ok = ok && (s->jt_values =
                    static_cast<PmRealVector*>(system->allocate[NE_M26_DFDT_VALUES](system, a)));
    // The input Jacobian pattern and values are built only when inputs are asked for.
    if (include_inputs) {
        ok = ok && (s->ju_pattern = static_cast<PmSparsityPattern*>(
                        system->w400_eval_into_new(system, s->zero, a, NE_M22_DFDU_PATTERN)));
        ok = ok && (s->ju_values = static_cast<PmRealVector*>(
                        system->allocate[NE_M23_DFDU_VALUES](system, a)));
    }
    if (!ok) {
        release_all(s, a);
        a->release(a, self);
        return nullptr;
    }
    *self = {s, evaluate, zero_block, destroy};
    return self;
}
