// Step hook and DAE call context.

#include "runtime/transforms/local/ne_step_hook.h"

#include "runtime/engine/ne_flag_set.h"

namespace {

// Read afresh on every evaluate, so a hook set later takes effect from the next call; NULL means
// no notification.
NeLocalSolverStepHook g_step_hook = nullptr;

struct ContextState {
    NeSystem* system;
    NeDaeArgs* args;
    PmAllocator* allocator;
};

// First lets method 64 write the integer arguments for args into out. When a hook is set, it then
// receives a copy of args whose int_discrete is replaced by out, so the caller's args are not
// changed. The method's own result is not checked: this always returns 0.
int32_t evaluate(const NeDaeArgs* args, void* out, void* state) {
    auto* s = static_cast<ContextState*>(state);
    s->system->method[NE_M64_INT_ARGS](s->system, args, out);
    NeLocalSolverStepHook hook = g_step_hook;
    if (hook != nullptr) {
        NeDaeArgs copy = *args;
        copy.int_discrete = *static_cast<PmIntVector*>(out);
        hook(s->system, &copy, 0, 0);
    }
    return 0;
}

const NeDaeArgs* arguments(const NePatternEvaluator* self) {
    return static_cast<ContextState*>(self->state)->args;
}

// Frees the zero args, the state and then the evaluator itself, all through the allocator kept in
// the state, since the evaluator has none of its own.
void destroy(NePatternEvaluator* self) {
    auto* s = static_cast<ContextState*>(self->state);
    PmAllocator* a = s->allocator;
    ne_dae_args_free(s->args, a);
    a->release(a, s);
    a->release(a, self);
}

}  // namespace

NeLocalSolverStepHook ne_local_solver_step_hook_get() { return g_step_hook; }

void ne_local_solver_step_hook_set(NeLocalSolverStepHook hook) { g_step_hook = hook; }

NePatternEvaluator* ne_dae_call_context_create(NeSystem* system, PmAllocator* allocator) {
    PmAllocator* a = allocator;
    // Without a system or a method 64 there is nothing to call, so NULL comes back before anything
    // is allocated.
    if (system == nullptr || system->method[NE_M64_INT_ARGS] == nullptr) return nullptr;
    auto* self = pm_alloc<NePatternEvaluator>(a, 1);
    auto* s = pm_alloc<ContextState>(a, 1);
    // The zero arguments are built only when both records were allocated, so a single check on
    // args covers all three failures.
    NeDaeArgs* args = self && s ? ne_system_zero_args(system, a) : nullptr;
    if (args == nullptr) {
        pm_release(a, s);
        pm_release(a, self);
        return nullptr;
    }
    *s = {system, args, a};
    *self = {s, evaluate, arguments, destroy};
    return self;
}
