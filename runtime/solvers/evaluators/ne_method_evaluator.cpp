// Method evaluators: a values method of a system as a leaf matrix function.

#include "runtime/engine/ne_flag_set.h"
#include "runtime/engine/ne_system_methods.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"

namespace {

struct MethodState {
    NeSystem* system;
    int32_t k;
    NeDaeArgs* zero;
    PmSparsityPattern* owned_pattern;  // NULL when the caller supplied the pattern
    int32_t j;                         // the pattern method that made the owned pattern
    PmAllocator* allocator;
};

// Forwards to values method k with the stored system and passes its status back unchanged.
int evaluate(const NeDaeArgs* args, PmRealVector* out, void* state) {
    auto* s = static_cast<MethodState*>(state);
    return s->system->method[s->k](s->system, args, out);
}

// Gives the all-zero argument block built at creation; the block stays owned by the state and is
// freed only in destroy.
const NeDaeArgs* zero_block(const PmMatrixExpr* self) {
    return static_cast<MethodState*>(self->state)->zero;
}

// The allocator is read before the state is released, since the state holds it.
void destroy(PmMatrixExpr* self) {
    auto* s = static_cast<MethodState*>(self->state);
    PmAllocator* a = s->allocator;
    // An owned pattern goes back through the releaser of pattern method j, the method that
    // produced it; a caller-supplied pattern has owned_pattern NULL and is left alone.
    if (s->owned_pattern != nullptr) s->system->free[s->j](s->owned_pattern, a);
    ne_dae_args_free(s->zero, a);
    a->release(a, s);
    a->release(a, self);
}

// The range test comes first, so an index below 0 or at or past NE_SYSTEM_METHOD_COUNT is rejected
// without reading the shape table.
bool is_kind(int32_t k, NeResultKind kind) {
    return k >= 0 && k < NE_SYSTEM_METHOD_COUNT && ne_system_method_shapes[k].kind == kind;
}

// Takes over the zero block and the owned pattern, also on failure.
NeMethodEvaluator* make(NeSystem* system, int32_t k, NeDaeArgs* zero,
                        const PmSparsityPattern* pattern, PmSparsityPattern* owned, int32_t j,
                        PmAllocator* a) {
    auto* self = pm_alloc<PmMatrixExpr>(a, 1);
    auto* s = pm_alloc<MethodState>(a, 1);
    // Either allocation failing releases both, and also frees the zero block and the owned
    // pattern, so callers never clean these up after calling make.
    if (self == nullptr || s == nullptr) {
        pm_release(a, s);
        pm_release(a, self);
        if (owned != nullptr) system->free[j](owned, a);
        ne_dae_args_free(zero, a);
        return nullptr;
    }
    *s = {system, k, zero, owned, j, a};
    *self = {s, pattern, evaluate, zero_block, destroy};
    return self;
}

}  // namespace

// Rejects k unless it is a present Real-kind method and j unless it is a Pattern-kind method, then
// evaluates pattern j on the zero block and hands that pattern to make as both the expression's
// pattern and its owned pattern.
NeMethodEvaluator* ne_method_evaluator_create(NeSystem* system, int32_t k, int32_t j,
                                              PmAllocator* allocator) {
    if (system == nullptr || !is_kind(k, NeResultKind::Real) || system->method[k] == nullptr ||
        !is_kind(j, NeResultKind::Pattern))
        return nullptr;
    NeDaeArgs* zero = ne_system_zero_args(system, allocator);
    if (zero == nullptr) return nullptr;
    auto* pattern =
        static_cast<PmSparsityPattern*>(system->w400_eval_into_new(system, zero, allocator, j));
    // make was not reached, so the zero block is freed here.
    if (pattern == nullptr) {
        ne_dae_args_free(zero, allocator);
        return nullptr;
    }
    return make(system, k, zero, pattern, pattern, j, allocator);
}

NeMethodEvaluator* ne_method_evaluator_create_with_pattern(NeSystem* system, int32_t k,
                                                           const PmSparsityPattern* pattern,
                                                           PmAllocator* allocator) {
    if (system == nullptr || pattern == nullptr || !is_kind(k, NeResultKind::Real) ||
        system->method[k] == nullptr)
        return nullptr;
    NeDaeArgs* zero = ne_system_zero_args(system, allocator);
    if (zero == nullptr) return nullptr;
    // The caller keeps the pattern, so it must outlive the expression; j = -1 is never used
    // because owned is NULL.
    return make(system, k, zero, pattern, nullptr, -1, allocator);
}
