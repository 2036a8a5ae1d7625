// Pattern evaluators: one method of a system as a plain function object.

#include "runtime/engine/ne_flag_set.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"

namespace {

// The zero block is owned here, while system and allocator are borrowed.
struct PatternState {
    NeSystem* system;
    NeDaeArgs* zero;
    int32_t k;
    PmAllocator* allocator;
};

// Discards the method's status and always reports 0; evaluate_checked below returns the status
// instead.
int32_t evaluate_ignoring_status(const NeDaeArgs* args, void* result, void* state) {
    auto* s = static_cast<PatternState*>(state);
    s->system->method[s->k](s->system, args, result);
    return 0;
}

int32_t evaluate_checked(const NeDaeArgs* args, void* result, void* state) {
    auto* s = static_cast<PatternState*>(state);
    return s->system->method[s->k](s->system, args, result);
}

const NeDaeArgs* zero_block(const NePatternEvaluator* self) {
    return static_cast<PatternState*>(self->state)->zero;
}

// The allocator is read from the state before the state is released.
void destroy(NePatternEvaluator* self) {
    auto* s = static_cast<PatternState*>(self->state);
    PmAllocator* a = s->allocator;
    ne_dae_args_free(s->zero, a);
    a->release(a, s);
    a->release(a, self);
}

NePatternEvaluator* create(NeSystem* system, int32_t k, PmAllocator* a,
                           int32_t (*evaluate)(const NeDaeArgs*, void*, void*)) {
    // The range test guards the method lookup against a negative or too-large k.
    if (system == nullptr || k < 0 || k >= NE_SYSTEM_METHOD_COUNT || system->method[k] == nullptr)
        return nullptr;
    auto* self = pm_alloc<NePatternEvaluator>(a, 1);
    auto* s = pm_alloc<PatternState>(a, 1);
    // The zero block is built only when both records were allocated, so a NULL zero covers all
    // three failures with one cleanup path.
    NeDaeArgs* zero = self && s ? ne_system_zero_args(system, a) : nullptr;
    if (zero == nullptr) {
        pm_release(a, s);
        pm_release(a, self);
        return nullptr;
    }
    *s = {system, zero, k, a};
    *self = {s, evaluate, zero_block, destroy};
    return self;
}

}  // namespace

NePatternEvaluator* ne_pattern_evaluator_create(NeSystem* system, int32_t k,
                                                PmAllocator* allocator) {
    // Uses the status-ignoring evaluate, so callers of this variant always see 0 from evaluate.
    return create(system, k, allocator, evaluate_ignoring_status);
}

NePatternEvaluator* ne_pattern_evaluator_create_checked(NeSystem* system, int32_t k,
                                                        PmAllocator* allocator) {
    return create(system, k, allocator, evaluate_checked);
}
