// The simulation instance's per-call path: the outputs algorithm with its first solve, event
// handling and input-jump re-solve, and the update. The argument block over the simulation
// data is built in ne_instance_args.cpp, the state operations are in ne_instance_state_ops.cpp,
// set-up in ne_instance_create.cpp.
#include "runtime/simulator/ne_instance.h"

#include <cstring>

#include "runtime/engine/ne_assertion_report.h"
#include "runtime/engine/ne_diag_tree.h"
#include "runtime/foundation/core/pm_output.h"
#include "runtime/simulator/ne_instance_args.h"
#include "runtime/simulator/ne_instance_internal.h"

using namespace ne_instance_detail;

namespace {

// n doubles copied or compared bit for bit; with n == 0 no pointer is touched
// (empty vectors have NULL data).
void copy_reals(double* dst, const double* src, size_t n) {
    if (n > 0) std::memcpy(dst, src, n * sizeof(double));
}
bool same_reals(const double* a, const double* b, size_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

double time_of(const NeDaeArgs* a) {
    return a->time.count > 0 && a->time.data != nullptr ? a->time.data[0] : 0.0;
}

void record_solve(NeInstancePrivate* p, const NeDaeArgs* a) {
    p->last_solve_time = time_of(a);
    copy_reals(p->last_solve_u.data, a->inputs.data, p->last_solve_u.count);
    copy_reals(p->last_solve_du.data, a->input_derivs.data, p->last_solve_du.count);
}

bool any_sample_hit(const NeDaeArgs* a) {
    for (size_t i = 0; i < a->sample_hits.count; ++i)
        if (a->sample_hits.data[i] != 0) return true;
    return false;
}

// Whether an initialised instance's call finds nothing to solve: no restore to re-solve, no
// major step (flag 1), no input jump to check (flag 3).
inline bool settled(const NeInstancePrivate* p, uint8_t f1, uint8_t f3) {
    return p->initialized != 0 && p->reinit_requested == 0 && (f1 | f3) == 0;
}

// The inputs of an argument block built without them (a major step's, see prepare_in_full),
// unpacked once when a solver operation is due.
void complete_inputs(NeInstancePrivate* p, NeSimData* data, bool* pending) {
    if (!*pending) return;
    unpack_inputs(p, data, ne_sim_data_default_items(data));
    *pending = false;
}

}  // namespace

namespace ne_instance_detail {

// Refreshes the integer work area from solver output 26.
const char* refresh_int_discrete(NeInstancePrivate* p, NeDaeArgs* a, NeDiagTree* tree) {
    NeSolver* s = p->solver;
    if (s->output[NE_SOLVER_OUT26_INT_ARGS] == nullptr || a->int_discrete.count == 0)
        return nullptr;
    return s->output[NE_SOLVER_OUT26_INT_ARGS](s, a, &a->int_discrete, tree);
}

}  // namespace ne_instance_detail

namespace {

// Writes the modes and integer discrete values back into the work area as reals.
void store_discrete_ints(NeInstancePrivate* p, NeSimData* data) {
    double* area = discrete_area(p, data);
    if (area == nullptr) return;
    const NeSolver* s = p->solver;
    double* modes = area + s->w2_discrete_states;
    for (size_t i = 0; i < p->modes.count; ++i) modes[i] = p->modes.data[i];
    double* ints = modes + s->w10_modes + s->w11_real_extras;
    for (size_t i = 0; i < p->int_discrete.count; ++i) ints[i] = p->int_discrete.data[i];
}

}  // namespace

int32_t ne_instance_init_mode(const NeSolverOptions* o, double time) {
    if (o->selector_2 != 0) return time == o->start_time ? 2 : 0;
    return o->selector_1 != 0 ? 1 : 2;
}

namespace {

// Inline: an outputs call at a major step comes here every time, mostly to find nothing to do.
// own: the record's kept items or NULL; *pending: whether a's inputs are still to be unpacked.
[[gnu::always_inline]] inline int32_t handle_events(NeInstancePrivate* p, NeSimData* data,
                                                    NeSimDataPrivate* own, NeDaeArgs* a,
                                                    bool* pending, uint8_t* solved,
                                                    NeDiagTree* tree) {
    NeSolver* s = p->solver;
    const auto flag = [&](int k) { return ne_sim_data_flag_of(data, own, k); };
    const uint8_t f0 = flag(0), f1 = flag(1);
    const uint8_t f6 = flag(6), f7 = flag(7);
    const bool hit = any_sample_hit(a);

    // 1. Pre-solve.
    const bool presolve = !(f6 == 0 || (f0 != 0 && f1 != 0) || hit || f7 != 0);
    if (presolve) {
        complete_inputs(p, data, pending);
        if (s->op118_event_presolve == nullptr || s->op118_event_presolve(s, a) != 0) return -1;
        record_solve(p, a);
        *solved = 1;
    }
    const int64_t count = presolve ? p->event_counter + 1 : 0;
    if (count != p->event_counter) {
        p->event_counter = count;
        if (s->op128_set_precision_level != nullptr)
            s->op128_set_precision_level(s, static_cast<uint64_t>(count));
    }

    // 2. Whether to re-initialise.
    bool decided = (f0 != 0 && f1 != 0) || f6 != 0;
    if (!decided && f1 != 0) {
        const NeSimView* in = own != nullptr ? &own->inputs : data->inputs(data);
        const NeSimIntView* off = own != nullptr ? &own->input_offsets : data->input_offsets(data);
        // Each named signal's event marker (its fourth value) that the inputs hold. A negative
        // offset (a signal not held) converts to at least 2^63, past every start that holds one.
        const size_t named = off->data == nullptr || in->data == nullptr ? 0
                             : off->count < p->unpacker->signal_count    ? off->count
                                                                      : p->unpacker->signal_count;
        const uint64_t starts = in->count > 3 ? in->count - 3 : 0;
        for (size_t i = 0; i < named && !decided; ++i) {
            const auto o = static_cast<uint64_t>(static_cast<int64_t>(off->data[i]));
            decided = o < starts && in->data[o + 3] != 0.0;  // also NaN
        }
    }
    if (!decided) {
        const bool quiet =
            !hit && f7 == 0 && p->options.event_flag_a != 0 && p->options.event_flag_b == 0;
        if (quiet) return 0;
    }

    // 3. Re-initialise.
    complete_inputs(p, data, pending);
    const size_t n = p->sizes.states;
    copy_reals(p->states_before_reinit.data, a->vars.data, n);
    if (s->op114_reinitialize == nullptr || s->op114_reinitialize(s, a, tree) != nullptr) return -1;
    const bool changed = !same_reals(p->states_before_reinit.data, a->vars.data, n);
    *(own != nullptr ? &own->result_flag : data->result_flag(data)) = changed ? 1 : 0;
    record_solve(p, a);
    *solved = 1;
    return 0;
}

}  // namespace

int32_t ne_instance_handle_events(NeSimInstance* self, NeSimData* data, NeDaeArgs* a,
                                  uint8_t* solved, NeDiagTree* tree) {
    bool pending = false;  // the caller's block is whole
    return handle_events(priv(self), data, ne_sim_data_kept_items(data), a, &pending, solved, tree);
}

namespace {

// An outputs call, in the steps the comments below number: 1. a call with nothing to solve
// only packs; 2. a cached call goes to step 9; 3. the local-step flag; 4. the first call's
// initial solve; 5. the re-solve after a SimState restore; 6. events; 7. an input jump; 8. the
// states kept (step 12's pack); 9. a cached call's states from the cache; 10. a local-solver
// record's integer work area; 11. a solve's modes and integers into the real work area; 12. the
// pack into the cache and the caller's view; 13. the solver's after-outputs operation. The
// quiet path of ne_instance_outputs takes the commonest calls of step 1 without the frame.

// Steps 3 to 7 of an outputs call that is not served from the cache: the first solve (which
// rebuilds *io), the re-solve after a SimState restore, events and an input jump. own: the
// record's kept items or NULL; *pending: whether the inputs of *io are still to be unpacked. 0,
// or -1 on failure.
int32_t solve_what_is_due(NeSimInstance* self, NeSimData* data, NeSimDataPrivate* own,
                          NeDaeArgs** io, bool* pending, bool was_initialized, uint8_t* solved,
                          NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeSolver* s = p->solver;
    const bool local = is_local_mode(p);
    NeDaeArgs* a = *io;
    // 3. The local-step flag (a local-solver record only).
    const bool local_step = p->sizes.capability[1] != 0 && s->w37_local_step != 0.0;
    if (!was_initialized) {
        // 4. The first call: the initial solve chosen by the start options.
        p->before_solve(p->user_data);
        a = *io = ne_instance_build_args(self, data);
        p->initialized = 1;
        const int32_t mode = ne_instance_init_mode(&p->options, time_of(a));
        NeSolverSolveFn solve = mode == 2   ? s->op111_initial_solve
                                : mode == 1 ? s->op112_initial_solve_from_states
                                            : s->op113_restart;
        bool ok = solve != nullptr && solve(s, a, tree) == nullptr;
        if (ok && mode == 0) ok = ne_instance_handle_events(self, data, a, solved, tree) == 0;
        if (ok) {
            record_solve(p, a);
            *solved = 1;
            if (s->op121_report_hook1 != nullptr) s->op121_report_hook1(s, a);
        }
        if (local && local_step)
            pm_warning(
                "Linearization is not supported in local solver mode. Use results "
                "with caution.");
        p->reinit_requested = 0;
        if (!ok) return -1;
        p->after_solve(p->user_data);
    } else if (p->reinit_requested != 0) {
        // 5. After a SimState restore.
        complete_inputs(p, data, pending);
        if (s->op113_restart == nullptr || s->op113_restart(s, a, tree) != nullptr) return -1;
        p->reinit_requested = 0;
        *solved = 1;
    }
    // 6. Events.
    if (ne_sim_data_flag_of(data, own, 1) != 0 && was_initialized && !(local && !local_step))
        if (handle_events(p, data, own, a, pending, solved, tree) != 0) return -1;
    // 7. A jump of the inputs since the last solve.
    if (ne_sim_data_flag_of(data, own, 3) != 0 && !local) {
        complete_inputs(p, data, pending);
        const size_t m = p->last_solve_u.count;
        const bool jumped = time_of(a) != p->last_solve_time ||
                            !same_reals(a->inputs.data, p->last_solve_u.data, m) ||
                            !same_reals(a->input_derivs.data, p->last_solve_du.data, m);
        if (jumped) {
            NeDaeArgs copy = *a;
            copy.inputs = p->last_update_u;
            copy.input_derivs = p->last_update_du;
            if (s->op114_reinitialize == nullptr ||
                s->op114_reinitialize(s, &copy, tree) != nullptr)
                return -1;
            *solved = 1;
        }
    }
    return 0;
}

}  // namespace

int32_t ne_instance_reserved(NeSimInstance*, NeSimData*, NeDiagTree*) { return 0; }

namespace {

// Steps 1 to 11 of every outputs call that the quiet path below does not take: the argument
// block to pack, or NULL on failure; *cached_out is set for a call served from the cache.
[[gnu::noinline]] NeDaeArgs* prepare_in_full(NeSimInstance* self, NeSimData* data, NeDiagTree* tree,
                                             bool* cached_out) {
    NeInstancePrivate* p = priv(self);
    const size_t n = p->sizes.states;
    // 1. A call with nothing to solve (no first solve, restore, event or input jump) only
    // packs the states and work areas: the time, sample hits and inputs are not read.
    const bool was_initialized = p->initialized != 0;
    uint8_t solved = 0;
    NeSimDataPrivate* own = ne_sim_data_kept_items(data);
    const auto flag = [&](int k) { return ne_sim_data_flag_of(data, own, k); };
    const bool cached = *cached_out = flag(2) != 0;
    const bool local = is_local_mode(p);
    const bool nothing_to_solve = !local && (cached || settled(p, flag(1), flag(3)));
    // A major step of an initialised instance unpacks the inputs only when a solver operation
    // is due: most find none.
    bool pending = !nothing_to_solve && !local && was_initialized;
    NeDaeArgs* a = pending ? build_all_but_inputs(p, data, ne_sim_data_default_items(data))
                   : !nothing_to_solve ? build_args(p, data)
                   : p->packs_nothing  ? &p->args
                                       : ne_instance_build_packed_state(self, data);

    // 2. A cached call (flag 2) goes to step 9; else steps 3 to 7 run as due. Step 8, keeping
    // the states of a full call, needs no copy: step 12 packs them as the cache's first values.
    if (!cached) {
        if (!nothing_to_solve &&
            solve_what_is_due(self, data, own, &a, &pending, was_initialized, &solved, tree) != 0)
            return nullptr;
    } else {
        // 9. Nothing is evaluated: the states of the last full call come back.
        copy_reals(a->vars.data, p->output_cache.data, n);
    }
    // 10. A local-solver record refreshes its integer work area (solver output 26).
    if (local && refresh_int_discrete(p, a, tree) != nullptr) return nullptr;
    // 11. A solve's modes and integer values go back into the real work area.
    if (solved) store_discrete_ints(p, data);
    return a;
}

}  // namespace

int32_t ne_instance_outputs(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    // Most calls (between major steps, over a kept record) have nothing to solve, nothing cached
    // and no local step: they view the states and work areas here, without the full call's frame.
    NeInstancePrivate* p = priv(self);
    NeSimDataPrivate* own = ne_sim_data_kept_items(data);
    NeDaeArgs* a = &p->args;
    bool cached = false;
    if (own != nullptr && own->flag[2] == 0 && !is_local_mode(p) &&
        settled(p, own->flag[1], own->flag[3])) {
        view_packed_state(p, data, own);
    } else if ((a = prepare_in_full(self, data, tree, &cached)) == nullptr) {
        return -1;
    }
    // 12. Packed into the cache and, when it holds them all, the caller's view in one pass; a
    // cached call copies the cache.
    NeSimView* out = own != nullptr ? &own->outputs : data->outputs(data);
    const size_t width = p->output_cache.count;
    const bool whole = out->data != nullptr && out->count >= width;
    if (!cached)
        ne_state_packer_pack(p->packer, a, p->output_cache.data,
                             whole ? out->data : p->output_cache.data);
    if (out->data != nullptr && (cached || !whole))
        copy_reals(out->data, p->output_cache.data, whole ? width : out->count);
    // 13. The solver's after-outputs operation.
    NeSolver* s = p->solver;
    if (s->op211_after_outputs != nullptr) s->op211_after_outputs(s);
    return 0;
}

int32_t ne_instance_update(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeSolver* s = p->solver;
    NeDaeArgs* a = build_args(p, data);
    const bool first = p->updated_once == 0;
    if (!p->all_inputs_flagged && refresh_int_discrete(p, a, tree) != nullptr) return -1;
    copy_reals(p->last_update_u.data, a->inputs.data, p->last_update_u.count);
    copy_reals(p->last_update_du.data, a->input_derivs.data, p->last_update_du.count);
    // Delay history (solver output 28).
    if (s->output[NE_SOLVER_OUT28_DELAY_UPDATE] != nullptr &&
        s->output[NE_SOLVER_OUT28_DELAY_UPDATE](s, a, &p->delay_values, tree) != nullptr)
        return -1;
    const double t = time_of(a);
    if (first && s->w16_initial_assertions != 0 && ne_instance_init_mode(&p->options, t) == 2 &&
        s->output[NE_SOLVER_OUT23_INITIAL_ASSERTIONS] != nullptr) {
        PmIntVector* status = pm_int_vector_new(s->w16_initial_assertions, p->allocator);
        if (status == nullptr) return -1;
        const bool failed =
            s->output[NE_SOLVER_OUT23_INITIAL_ASSERTIONS](s, a, status, tree) != nullptr ||
            ne_assertion_report_initial(status, s->w47_initial_assertions,
                                        s->w52_initial_assertion_locations, t, tree) == 0;
        pm_int_vector_free(status, p->allocator);
        if (failed) return -1;
    }
    if (s->w14_runtime_assertions != 0 && !is_local_mode(p) &&
        s->output[NE_SOLVER_OUT21_RUNTIME_ASSERTIONS] != nullptr) {
        if (s->output[NE_SOLVER_OUT21_RUNTIME_ASSERTIONS](s, a, &p->assertion_status, tree) !=
            nullptr)
            return -1;
        if (ne_assertion_report_runtime(&p->assertion_status, s->w45_runtime_assertions,
                                        s->w50_runtime_assertion_locations, t,
                                        &p->assertion_reported_once, tree) == 0)
            return -1;
    }
    if (s->op119_update_step != nullptr && s->op119_update_step(s, a, tree) != nullptr) return -1;
    int32_t result = 0;
    if (s->op123_convergence_report != nullptr && first && s->op123_convergence_report(s, a) != 0)
        result = -1;
    p->updated_once = 1;
    return result;
}
