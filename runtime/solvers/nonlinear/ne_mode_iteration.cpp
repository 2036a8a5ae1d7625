// Mode iteration over an inner consistent solver, with the block-system solver's
// correction telling whether the differential move disturbed the algebraic variables.
#include "runtime/solvers/nonlinear/ne_mode_iteration.h"

#include <algorithm>
#include <initializer_list>

#include "runtime/foundation/core/pm_switches.h"
#include "runtime/solvers/nonlinear/ne_iteration_matrix.h"

namespace {

// The wrapper's state: vectors sized from the system's widths at creation and reused by every
// solve. inner and block are owned and destroyed with it.
struct ModeState {
    NeSystem* system;
    NeSolverConfig config;
    NeModeSolver* inner;
    NeBlockSystemSolver* block;
    PmRealVector* saved_states;
    PmIntVector* saved_params;
    PmRealVector* inputs;  // never filled: the view's inputs and time are zero
    PmRealVector* time;
    PmRealVector* new_discrete;
    PmIntVector* new_modes;
    PmBoolVector* changed_discrete;
    PmBoolVector* changed_modes;
    PmBoolVector* fixed_discrete;
    PmBoolVector* fixed_modes;
    PmAllocator* allocator;
};

// Clears dst, then copies src's flags as 0 or 1 over the shorter length; a NULL src leaves every
// entry unfixed.
void copy_mask(PmBoolVector* dst, const PmBoolVector* src) {
    std::fill(dst->data, dst->data + dst->count, uint8_t{0});
    if (!src) return;
    const size_t n = std::min(dst->count, src->count);
    for (size_t i = 0; i < n; ++i) dst->data[i] = src->data[i] != 0;
}

// Marks newly changed entries as fixed and tells whether there was any.
template <class V, class T>
bool take_changes(const PmBoolVector* changed, PmBoolVector* fixed, const V* values, T* target,
                  size_t target_count) {
    // Example: changed {1, 0}, fixed {0, 0}: any is true, both targets take the new values, and
    // fixed becomes {1, 0}. With changed {1, 0} again the next time, any is false and only entry 1
    // is still written.
    bool any = false;
    const size_t n = std::min({changed->count, fixed->count, values->count, target_count});
    for (size_t i = 0; i < changed->count && i < fixed->count; ++i)
        if (changed->data[i] && !fixed->data[i]) any = true;
    for (size_t i = 0; i < n; ++i)
        if (!fixed->data[i]) target[i] = values->data[i];
    for (size_t i = 0; i < changed->count && i < fixed->count; ++i)
        if (changed->data[i]) fixed->data[i] = 1;
    return any;
}

int mode_solve(NeModeSolver* self, NeDaeArgs* args, const PmBoolVector* fixed_discrete,
               const PmBoolVector* fixed_modes) {
    auto* s = static_cast<ModeState*>(self->state);
    NeSystem* sys = s->system;
    // view keeps args' other fields but takes vars from the block's correction vector, so the mask
    // and value methods below are evaluated at the correction that after_solve left.
    NeDaeArgs view = *args;
    view.vars = *s->block->correction;
    view.inputs = *s->inputs;
    view.time = *s->time;
    copy_mask(s->fixed_discrete, fixed_discrete);
    copy_mask(s->fixed_modes, fixed_modes);
    // The starting states and integer arguments are saved. Each round restores them, so only the
    // discrete and mode values taken over carry from one round to the next.
    const size_t nx = std::min(s->saved_states->count, args->vars.count);
    const size_t np = std::min(s->saved_params->count, args->int_discrete.count);
    std::copy(args->vars.data, args->vars.data + nx, s->saved_states->data);
    std::copy(args->int_discrete.data, args->int_discrete.data + np, s->saved_params->data);
    const bool fixed_iteration = s->config.fixed_iteration != 0;
    for (int64_t i = 0;; ++i) {
        std::copy(s->saved_states->data, s->saved_states->data + nx, args->vars.data);
        std::copy(s->saved_params->data, s->saved_params->data + np, args->int_discrete.data);
        s->block->before_solve(s->block, args);
        const int code = s->inner->solve(s->inner, args, s->fixed_discrete, s->fixed_modes);
        // A failing inner solve ends the iteration with its code, leaving args as the inner solver
        // left them.
        if (code != 0) return code;
        s->block->after_solve(s->block, args);
        // Outside fixed iteration, a correction that is exactly zero in every entry ends the
        // iteration at once.
        if (!fixed_iteration) {
            const PmRealVector* c = s->block->correction;
            if (std::all_of(c->data, c->data + c->count, [](double v) { return v == 0.0; }))
                return 0;
        }
        sys->method[NE_M95_DISCRETE_MASK_B](sys, &view, s->changed_discrete);
        sys->method[NE_M96_MODE_MASK_B](sys, &view, s->changed_modes);
        sys->method[NE_M101_DISCRETE_VALUES_B](sys, &view, s->new_discrete);
        sys->method[NE_M102_MODE_VALUES_B](sys, &view, s->new_modes);
        // The modes call comes before || change, so it runs even when discrete states have already
        // changed.
        bool change = take_changes(s->changed_discrete, s->fixed_discrete, s->new_discrete,
                                   args->real_discrete.data, args->real_discrete.count);
        change = take_changes(s->changed_modes, s->fixed_modes, s->new_modes, args->modes.data,
                              args->modes.count) ||
                 change;
        if (sys->op403_post_update) sys->op403_post_update(sys, args);
        // Fixed iteration runs mode_rounds + 1 rounds (i starts at 0, so mode_rounds = 2 gives 3).
        // Otherwise the loop stops at the first round with no new switch. Each switch fixes its
        // entry, so this comes at most one round after the number of discrete and mode entries.
        if (fixed_iteration ? i >= s->config.mode_rounds : !change) return 0;
    }
}

void mode_statistics(PmMethodStatistics* out, NeModeSolver* self) {
    auto* s = static_cast<ModeState*>(self->state);
    s->inner->statistics(out, s->inner);
}

// Also used on the partial state left by a failed creation: inner and block are destroyed only
// when set, and the allocator is read before s is released.
void state_free(ModeState* s) {
    PmAllocator* a = s->allocator;
    if (s->inner) s->inner->destroy(s->inner);
    if (s->block) s->block->destroy(s->block);
    pm_real_vector_free(s->saved_states, a);
    pm_int_vector_free(s->saved_params, a);
    pm_real_vector_free(s->inputs, a);
    pm_real_vector_free(s->time, a);
    pm_real_vector_free(s->new_discrete, a);
    pm_int_vector_free(s->new_modes, a);
    for (PmBoolVector* b :
         {s->changed_discrete, s->changed_modes, s->fixed_discrete, s->fixed_modes})
        pm_bool_vector_free(b, a);
    pm_release(a, s);
}

void mode_destroy(NeModeSolver* self) {
    auto* s = static_cast<ModeState*>(self->state);
    PmAllocator* a = s->allocator;
    state_free(s);
    pm_release(a, self);
}

}  // namespace

NeModeSolver* ne_mode_iteration_solver_create(NeModeSolver* inner, NeSystem* sys,
                                              const NeSolverConfig* config, PmAllocator* a) {
    const bool wanted = pm_get_global_switch() &&
                        (!config->fixed_iteration || config->mode_iteration_override) &&
                        ne_system_flag(sys, 5);
    // A NULL inner, or a wrapper that is not wanted, returns inner as it is and allocates nothing.
    if (!inner || !wanted) return inner;
    auto* s = pm_alloc<ModeState>(a, 1);
    if (!s) {
        // inner is taken over, so it is destroyed even though no wrapper is made.
        inner->destroy(inner);
        return nullptr;
    }
    s->allocator = a;
    s->system = sys;
    s->config = *config;
    s->inner = inner;
    const size_t n = sys->w1_variables;
    // The block system spans n variables, of which w3_differential are differential; the dF/dx,
    // dg/dx and mass evaluators are handed over. A failure here is caught by the check below.
    s->block = ne_block_system_solver_create(
        n, sys->w3_differential,
        ne_method_evaluator_create(sys, NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, a),
        ne_method_evaluator_create(sys, NE_M44_DGDX_VALUES, NE_M43_DGDX_PATTERN, a),
        ne_method_evaluator_create(sys, NE_M1_MASS_VALUES, NE_M0_MASS_PATTERN, a), a);
    s->saved_states = pm_real_vector_new(n, a);
    s->saved_params = pm_int_vector_new(sys->w7_int_args, a);
    s->inputs = pm_real_vector_new(sys->w4_inputs, a);
    s->time = pm_real_vector_new(1, a);
    s->new_discrete = pm_real_vector_new(sys->w6_discrete_states, a);
    s->new_modes = pm_int_vector_new(sys->w8_modes, a);
    s->changed_discrete = pm_bool_vector_new(sys->w6_discrete_states, a);
    s->changed_modes = pm_bool_vector_new(sys->w8_modes, a);
    s->fixed_discrete = pm_bool_vector_new(sys->w6_discrete_states, a);
    s->fixed_modes = pm_bool_vector_new(sys->w8_modes, a);
    const bool ok = s->block && s->saved_states && s->saved_params && s->inputs && s->time &&
                    s->new_discrete && s->new_modes && s->changed_discrete && s->changed_modes &&
                    s->fixed_discrete && s->fixed_modes;
    // Any missing piece, the block included, frees the whole state, which destroys inner as well.
    auto* self = ok ? pm_alloc<NeModeSolver>(a, 1) : nullptr;
    if (!self) {
        state_free(s);
        return nullptr;
    }
    *self = {s, mode_solve, mode_statistics, mode_destroy};
    return self;
}
