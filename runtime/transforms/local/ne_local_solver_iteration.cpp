// Passes over one local step that fix the discrete states and modes the network decides.
#include "runtime/transforms/local/ne_local_solver_iteration.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/foundation/core/pm_switches.h"

namespace {

// Shared by initialise and run. It holds the snapshot of the step's start (x0, ints0, step_state)
// so that every pass restarts from the same point. It also holds the fixed_* flags of entries
// settled so far and scratch in which fine_pass parks the main step's result.
struct Iteration {
    NeLocalSolverCallbacks* cb;
    // Computed once at creation.
    uint8_t switched;  // the fine re-step and repeated passes are on
    NeSolverConfig config;
    PmRealVector* x0;
    PmIntVector* ints0;
    PmRealVector* step_state;
    double tolerance;
    // Every entry starts at 1.0, so scale_j is max(1, largest |x_j| seen by this object).
    PmRealVector* scale;   // largest magnitude seen per state
    PmRealVector* values;  // pair 99/100 or 101/102
    PmIntVector* record_modes;
    PmRealVector* reals2;  // pair 97/98
    PmIntVector* ints2;
    // The decided_* flags are rewritten by the pairs on each pass. The fixed_* flags are the OR of
    // every decision so far in the current run and are cleared at its start.
    PmBoolVector* decided_p;
    PmBoolVector* decided_q;
    PmBoolVector* fixed_p;
    PmBoolVector* fixed_q;
    PmRealVector* x_main;  // the main step's result during a fine re-step
    PmRealVector* inputs_main;
    double time_main;
    PmIntVector* ints_main;
    PmAllocator* allocator;
};

template <class V>
void copy_vec(V* dst, const V* src) {
    // Copies only the shorter length, so vectors of differing sizes are tolerated.
    const size_t n = std::min(dst->count, src->count);
    if (n) std::memmove(dst->data, src->data, n * sizeof(*dst->data));
}

void raise_scale(Iteration* it, const PmRealVector* x) {
    const size_t n = std::min(it->scale->count, x->count);
    for (size_t j = 0; j < n; ++j)
        it->scale->data[j] = std::max(it->scale->data[j], std::fabs(x->data[j]));
}

// Some entry decided now that was not fixed before.
bool newly_decided(const PmBoolVector* decided, const PmBoolVector* fixed) {
    for (size_t j = 0; j < decided->count; ++j)
        if (decided->data[j] && !fixed->data[j]) return true;
    return false;
}

// The fine re-step: its jumps against the main step are what pairs 95/96 and 101/102 see.
int fine_pass(Iteration* it, NeDaeArgs* args, NeDiagTree* tree) {
    NeLocalSolverCallbacks* cb = it->cb;
    PmRealVector* x = cb->vars(args);
    PmRealVector* u = cb->inputs_of(args);
    PmRealVector* t = cb->time(args);
    PmIntVector* ints = cb->int_args(args);
    // The main step's result is parked so it can be put back after the fine step overwrites the
    // block.
    copy_vec(it->x_main, x);
    copy_vec(it->inputs_main, u);
    it->time_main = t->count ? t->data[0] : 0.0;
    copy_vec(it->ints_main, ints);
    copy_vec(x, it->x0);
    copy_vec(ints, it->ints0);
    // The fine step restarts from the same start point and snapshot that the main step used.
    cb->restore_fine_state(cb, it->step_state);
    const int code = cb->fine_step(cb, args, tree);
    if (code != 0) return code;
    const double h = it->config.local_step;
    for (size_t j = 0; j < x->count && j < it->x_main->count; ++j) {
        const double xm = it->x_main->data[j], xf = x->data[j];
        // An entry jumps when the main value is not negligible against its scale and the fine
        // value exceeds it more than fifty-fold.
        const bool jump = std::fabs(xm) > it->tolerance * it->scale->data[j] &&
                          std::fabs(xf) > 50.0 * std::fabs(xm);
        // For example, h = 0.01, xm = 1 and xf = 100 give x_j = 99 · 0.01 / 99 = 0.01. An entry
        // that does not jump becomes 0.
        x->data[j] = jump ? (xf - xm) * h / 99.0 : 0.0;
    }
    // Inputs and time are zeroed, so pairs 95/96 and 101/102 see only the jump vector.
    std::fill(u->data, u->data + u->count, 0.0);
    std::fill(t->data, t->data + t->count, 0.0);
    cb->pair_95_96(cb, args, it->decided_p, it->decided_q);
    cb->pair_101_102(cb, args, it->values, it->record_modes);
    // Restores the main step's result, so the block leaves this pass holding the main step's
    // values.
    copy_vec(x, it->x_main);
    copy_vec(u, it->inputs_main);
    if (t->count) t->data[0] = it->time_main;
    copy_vec(ints, it->ints_main);
    return 0;
}

template <class V, class W>
bool equal_vec(const V* a, const W* b) {
    if (a->count != b->count) return false;
    for (size_t j = 0; j < a->count; ++j)
        if (a->data[j] != b->data[j]) return false;
    return true;
}

void it_initialise(NeLocalSolverIteration* self, NeDaeArgs* args) {
    auto* it = static_cast<Iteration*>(self->state);
    NeLocalSolverCallbacks* cb = it->cb;
    // Pair 99/100 gives discrete values and modes, and pair 97/98 gives the size-word-9 reals and
    // their integers. All four are then written into the block.
    cb->pair_99_100(cb, args, it->values, it->record_modes);
    cb->pair_97_98(cb, args, it->reals2, it->ints2);
    copy_vec(cb->discrete(args), it->values);
    copy_vec(cb->modes(args), it->record_modes);
    copy_vec(cb->reals(args), it->reals2);
    copy_vec(cb->ints(args), it->ints2);
}

int it_run(NeLocalSolverIteration* self, NeDaeArgs* args, PmRealVector* values_out,
           PmIntVector* modes_out, NeDiagTree* tree) {
    auto* it = static_cast<Iteration*>(self->state);
    NeLocalSolverCallbacks* cb = it->cb;
    PmRealVector* x = cb->vars(args);
    PmIntVector* ints = cb->int_args(args);
    PmRealVector* d = cb->discrete(args);
    PmIntVector* m = cb->modes(args);
    // The start point and step snapshot are taken once, so every pass below restarts from the same
    // state.
    copy_vec(it->x0, x);
    copy_vec(it->ints0, ints);
    cb->take_state(cb, it->step_state);
    // With nothing fixed, the first pass writes every discrete state and mode.
    std::fill(it->fixed_p->data, it->fixed_p->data + it->fixed_p->count, 0);
    std::fill(it->fixed_q->data, it->fixed_q->data + it->fixed_q->count, 0);
    raise_scale(it, it->x0);
    const bool fixed = it->config.fixed_iteration != 0;
    const int64_t rounds = it->config.mode_rounds;
    int64_t i = 0;
    // With i = 0 this is false only when the iteration is switched on, fixed and mode_rounds is at
    // most -1. In that case no step is taken.
    bool more = !(it->switched && fixed && !(i < rounds + 1));
    while (more) {
        copy_vec(x, it->x0);
        copy_vec(ints, it->ints0);
        cb->restore_state(cb, it->step_state);
        int code = cb->step(cb, args, tree);
        raise_scale(it, x);
        // The outputs receive d and m as the step left them, before the overwrite below, so a
        // failing step still reports them.
        if (values_out) copy_vec(values_out, d);
        if (modes_out) copy_vec(modes_out, m);
        if (code != 0) return code;
        bool cont = true;
        // The first pass asks the network's pairs at the main step's result. Later passes take
        // their decisions and values from the fine pass.
        if (i == 0) {
            cb->pair_97_98(cb, args, it->reals2, it->ints2);
            cb->pair_93_94(cb, args, it->decided_p, it->decided_q);
            cb->pair_99_100(cb, args, it->values, it->record_modes);
        } else {
            code = fine_pass(it, args, tree);
            if (code != 0) return code;
            // The loop continues only while the fine pass decides an entry that no earlier pass
            // has fixed.
            cont = newly_decided(it->decided_p, it->fixed_p) ||
                   newly_decided(it->decided_q, it->fixed_q);
        }
        // Unfixed entries take the network's values. Entries fixed by an earlier pass keep what
        // this step left in them.
        for (size_t j = 0; j < d->count && j < it->values->count; ++j)
            if (!it->fixed_p->data[j]) d->data[j] = it->values->data[j];
        for (size_t j = 0; j < m->count && j < it->record_modes->count; ++j)
            if (!it->fixed_q->data[j]) m->data[j] = it->record_modes->data[j];
        // Decisions accumulate, so once an entry is fixed it stays fixed for the rest of this run.
        for (size_t j = 0; j < it->fixed_p->count; ++j)
            it->fixed_p->data[j] |= it->decided_p->data[j];
        for (size_t j = 0; j < it->fixed_q->count; ++j)
            it->fixed_q->data[j] |= it->decided_q->data[j];
        cb->commit(cb, args, it->step_state);
        PmIntVector* hits = cb->hits(args);
        // The hit flags are cleared after every pass.
        std::fill(hits->data, hits->data + hits->count, 0);
        // The step already produced what the network reports: nothing to settle.
        if (i == 0 && it->switched && !fixed && values_out && modes_out &&
            equal_vec(values_out, it->values) && equal_vec(modes_out, it->record_modes))
            break;
        ++i;
        // When the iteration is switched off, exactly one pass runs.
        if (!it->switched) break;
        // In fixed mode, mode_rounds + 1 passes run: mode_rounds = 2 gives passes 0, 1 and 2.
        // Otherwise passes continue as long as the fine pass fixes something new.
        more = fixed ? i < rounds + 1 : cont;
    }
    // The reals and ints receive the pair 97/98 results, which only the first pass refreshes.
    copy_vec(cb->reals(args), it->reals2);
    copy_vec(cb->ints(args), it->ints2);
    return 0;
}

// Also serves a partly allocated object and releases the callbacks record.
void iteration_free(Iteration* it) {
    PmAllocator* a = it->allocator;
    for (PmRealVector* v :
         {it->x0, it->step_state, it->scale, it->values, it->reals2, it->x_main, it->inputs_main})
        pm_real_vector_free(v, a);
    for (PmIntVector* v : {it->ints0, it->record_modes, it->ints2, it->ints_main})
        pm_int_vector_free(v, a);
    for (PmBoolVector* v : {it->decided_p, it->decided_q, it->fixed_p, it->fixed_q})
        pm_bool_vector_free(v, a);
    if (it->cb) it->cb->release(it->cb);
    pm_release(a, it);
}

void it_destroy(NeLocalSolverIteration* self) {
    auto* it = static_cast<Iteration*>(self->state);
    PmAllocator* a = it->allocator;
    iteration_free(it);
    pm_release(a, self);
}

}  // namespace

NeLocalSolverIteration* ne_local_solver_iteration_create(NeLocalSolverCallbacks* cb,
                                                         const NeSolverConfig* config,
                                                         PmAllocator* a) {
    if (!cb) return nullptr;
    auto* it = pm_alloc<Iteration>(a, 1);
    if (!it) {
        cb->release(cb);
        return nullptr;
    }
    *it = {};
    it->allocator = a;
    it->cb = cb;
    it->config = *config;
    // The fine re-step and repeated passes need the global switch and either a non-fixed iteration
    // or the override.
    it->switched = pm_get_global_switch() != 0 &&
                   (config->fixed_iteration == 0 || config->mode_iteration_override != 0);
    it->tolerance = pm_get_global_tolerance();
    it->x0 = pm_real_vector_new(cb->n, a);
    it->ints0 = pm_int_vector_new(cb->int_count, a);
    it->step_state = pm_real_vector_new(cb->snapshot_size, a);
    it->scale = pm_real_vector_new(cb->n, a);
    it->values = pm_real_vector_new(cb->p, a);
    it->record_modes = pm_int_vector_new(cb->q, a);
    it->reals2 = pm_real_vector_new(cb->real_count, a);
    it->ints2 = pm_int_vector_new(cb->int_count2, a);
    it->decided_p = pm_bool_vector_new(cb->p, a);
    it->decided_q = pm_bool_vector_new(cb->q, a);
    it->fixed_p = pm_bool_vector_new(cb->p, a);
    it->fixed_q = pm_bool_vector_new(cb->q, a);
    it->x_main = pm_real_vector_new(cb->n, a);
    it->inputs_main = pm_real_vector_new(cb->inputs, a);
    it->ints_main = pm_int_vector_new(cb->int_count, a);
    const bool ok = it->x0 && it->ints0 && it->step_state && it->scale && it->values &&
                    it->record_modes && it->reals2 && it->ints2 && it->decided_p && it->decided_q &&
                    it->fixed_p && it->fixed_q && it->x_main && it->inputs_main && it->ints_main;
    auto* self = ok ? pm_alloc<NeLocalSolverIteration>(a, 1) : nullptr;
    if (!self) {
        iteration_free(it);
        return nullptr;
    }
    // Filled only after every allocation has succeeded, which makes the smallest scale 1.
    std::fill(it->scale->data, it->scale->data + it->scale->count, 1.0);
    *self = {it, it_initialise, it_run, it_destroy};
    // The fine step is built only when switched, because fine_pass runs only for i > 0, which
    // requires the switch.
    if (it->switched) cb->build_fine_step(cb);
    return self;
}
