// The local-solver record's outputs and operations: most outputs forward to the
// transformed system at the current view; advancing is one local step.

#include <array>
#include <vector>

#include "runtime/engine/ne_host_hooks.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/engine/ne_snapshot.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/simulator/ne_local_solver_record.h"
#include "runtime/transforms/local/ne_local_solver_iteration.h"
#include "runtime/transforms/local/ne_step_hook.h"

namespace {

// Fills the local-solver record's output and operation tables. The record has no continuous state,
// so every matrix pattern is empty and most value outputs do nothing. Outputs 13, 16 to 18, 21 to
// 23, 26 and 29 to 32 forward to the transformed system at the view from current, and output 28
// does the delay update with its own failure message. Advancing runs the iteration object once
// between the sample scheduler's time update and its end step. Parameters, snapshots, stiffness
// and convergence reports go to the system, the step object or the host hooks.
// ne_local_solver_install reads the private data's reporter, so that data must be in place first.
NeLocalSolverData* data_of(NeSolver* r) { return static_cast<NeLocalSolverData*>(r->w70_private); }

// The current view of args. Without args it is the view of the record's all-zero block: the
// kept zero block of the system's sizes itself, with the scheduler's hits. The view maps a block
// of the record's sizes; the system's block is too short for it.
NeDaeArgs current(NeSolver* r, const NeDaeArgs* args) {
    NeDaeArgs v;
    // With args, the view is the current (not the future) one.
    if (args != nullptr) return *ne_local_solver_view_args(&v, r, args, false);
    const NeLocalSolverData* d = data_of(r);
    // The zero block is copied as a struct, so the view shares its vectors' data.
    v = *d->zero_args;
    // The zero block's hits are replaced by the scheduler's current hits.
    if (d->scheduler) v.sample_hits = *d->scheduler->hits(d->scheduler);
    return v;
}

// Outputs that forward to a system method at the current view.
template <int M>
const char* forward(NeSolver* r, const NeDaeArgs* args, void* result, NeDiagTree*) {
    NeSystem* s = data_of(r)->system;
    const NeDaeArgs v = current(r, args);
    // The method's return value is ignored, so forwarded outputs never fail.
    s->method[M](s, &v, result);
    return nullptr;
}

// The record has no continuous state: every matrix over it is empty.
const char* empty_pattern(NeSolver*, const NeDaeArgs*, void* result, NeDiagTree*) {
    auto* p = static_cast<PmSparsityPattern*>(result);
    // All n + 1 column starts become 0, leaving no entries; a pattern without jc is left alone.
    for (size_t j = 0; p->jc && j <= p->n; ++j) p->jc[j] = 0;
    return nullptr;
}

const char* nothing(NeSolver*, const NeDaeArgs*, void*, NeDiagTree*) { return nullptr; }

const char* zero_ints(NeSolver*, const NeDaeArgs*, void* result, NeDiagTree*) {
    pm_int_vector_zero(static_cast<PmIntVector*>(result));
    return nullptr;
}

const char* delay_history_update(NeSolver* r, const NeDaeArgs* args, void* result,
                                 NeDiagTree* tree) {
    NeSystem* s = data_of(r)->system;
    const NeDaeArgs v = current(r, args);
    // A nonzero result from the delay update becomes message 32 in the tree.
    if (s->method[NE_M85_DELAY_UPDATE](s, &v, result) == 0) return nullptr;
    return ne_diag_add(tree, 0, ne_message(32));
}

// The three wrappers bind (advance_scheduler, index) to (true, 0), (true, 1) and (false, 2).
const char* initial_solve_0(NeSolver* r, NeDaeArgs* args, NeDiagTree* tree) {
    return ne_local_solver_initial_solve(r, args, tree, true, 0);
}
const char* initial_solve_1(NeSolver* r, NeDaeArgs* args, NeDiagTree* tree) {
    return ne_local_solver_initial_solve(r, args, tree, true, 1);
}
const char* initial_solve_2(NeSolver* r, NeDaeArgs* args, NeDiagTree* tree) {
    return ne_local_solver_initial_solve(r, args, tree, false, 2);
}
const char* advance(NeSolver* r, NeDaeArgs* args, NeDiagTree* tree) {
    const int code = ne_local_solver_advance(r, args, tree);
    // A nonzero step code becomes its step-message text.
    return code == 0 ? nullptr : ne_local_solver_step_message(code);
}
// Stubs for operations the record does not need: nothing to solve, update, report or hook.
const char* no_solve(NeSolver*, NeDaeArgs*, NeDiagTree*) { return nullptr; }
int32_t no_update(NeSolver*, NeDaeArgs*) { return 0; }
void no_report(NeSolver*, const NeDaeArgs*) {}
int32_t no_hook6(NeSolver*, const NeDaeArgs*, void*) { return 0; }
void noop(NeSolver*) {}

int32_t set_system_parameters(NeSolver* r, const NeParameterVectors* params) {
    NeSystem* s = data_of(r)->system;
    // A system without parameter support reports 0.
    return s->op404_set_parameters ? s->op404_set_parameters(s, params) : 0;
}

int32_t forward_411(NeSolver* r, void* a, void* b, void* c) {
    NeSystem* s = data_of(r)->system;
    return s->op411_forward ? s->op411_forward(s, a, b, c) : 0;
}

int32_t update_412(NeSolver* r, const NeDaeArgs* args, void* argument) {
    // A null argument returns 0 without calling the system.
    if (argument == nullptr) return 0;
    NeSystem* s = data_of(r)->system;
    const NeDaeArgs v = current(r, args);
    return s->op412_record_values ? s->op412_record_values(s, &v, argument) : 0;
}

}  // namespace

int ne_local_solver_advance(NeSolver* r, NeDaeArgs* args, NeDiagTree* tree) {
    NeLocalSolverData* d = data_of(r);
    NeDaeArgs future, now;
    ne_local_solver_view_args(&future, r, args, true);
    ne_local_solver_view_args(&now, r, args, false);
    // The refresh policy is primed once with the future view. ne_local_solver_set_parameters
    // clears the flag, so the next advance primes it again.
    if (d->refresh && !d->refresh_primed) {
        d->refresh->needs_refresh(d->refresh, &future);
        d->refresh_primed = 1;
    }
    NeSampleScheduler* sched = d->scheduler;
    // A block without time uses time 0.
    sched->set_time(sched, &args->sample_hits, args->time.count ? args->time.data[0] : 0.0);
    sched->update_hits(sched);
    NeLocalSolverIteration* it = d->iteration;
    // The iteration object runs the step on the future view and is given the current view's
    // discrete values and modes.
    const int code = it->run(it, &future, &now.real_discrete, &now.modes, tree);
    // A failed step is retried from the same sample-time state.
    if (code == 0) sched->end_step(sched);
    // The hook gets the future view and the Newton counter.
    if (NeLocalSolverStepHook hook = ne_local_solver_step_hook_get())
        hook(d->system, &future, 1, d->newton_counter);
    return code;
}

const char* ne_local_solver_set_parameters(NeSolver* r, const NeSolverOptions* options,
                                           NeDiagTree* tree) {
    NeLocalSolverData* d = data_of(r);
    // The options are kept for standard_attempt's settings check.
    d->last_options = *options;
    d->refresh_primed = 0;
    NeSystem* s = d->system;
    // The system checks a copy, so it cannot change the kept options.
    NeSolverOptions copy = *options;
    if (s->op407_options_check && s->op407_options_check(s, &copy) != 0)
        return ne_diag_add(tree, 0, ne_message(33));
    return nullptr;
}

NeSnapshot* ne_local_solver_snapshot_take(NeSolver* r) {
    NeLocalSolverData* d = data_of(r);
    NeLocalStep* step = d->step;
    // Without a main step object the snapshot holds no step state.
    const size_t k = step ? step->state_size(step) : 0;
    NeSnapshotSizes sizes{k, 0};
    NeSnapshot* snap = ne_snapshot_create(&sizes);
    if (!snap) return nullptr;
    if (k > 0) {
        // The step state goes through a temporary buffer into the real field of each snapshot
        // pointer, in order.
        std::vector<double> state(k);
        PmRealVector v{k, state.data()};
        step->take(step, &v);
        for (size_t i = 0; i < k; ++i) snap->pointers[i].real = state[i];
    }
    NeSystem* s = d->system;
    // The system's own snapshot is attached only when the system can take one.
    if (s->op414_snapshot_take) snap->inner = s->op414_snapshot_take(s);
    return snap;
}

const char* ne_local_solver_snapshot_restore(NeSnapshot* snapshot, NeSolver* r, NeDiagTree* tree) {
    NeLocalSolverData* d = data_of(r);
    // The system part is restored first, and its failure text is kept.
    const char* failure = ne_solver_snapshot_restore_system(snapshot, d->system, tree);
    NeLocalStep* step = d->step;
    const size_t k = step ? step->state_size(step) : 0;
    // The step state is restored only when its size matches; a null snapshot counts as a mismatch.
    if (snapshot && snapshot->pointer_count == k) {
        if (k > 0) {
            std::vector<double> state(k);
            for (size_t i = 0; i < k; ++i) state[i] = snapshot->pointers[i].real;
            const PmRealVector v{k, state.data()};
            step->restore(step, &v);
        }
    } else if (!failure) {
        // A step state of another size belongs to another model.
        failure = ne_diag_add(tree, 0, ne_message(34));
    }
    return failure;
}

const char* ne_local_solver_stiffness_diagnostic(NeSolver* r, const NeDaeArgs* args, void* argument,
                                                 NeDiagTree* tree) {
    auto hook = ne_host_hooks()->h8_stiffness_diagnostic;
    const NeDaeArgs v = current(r, args);
    // A missing host hook counts as a failure, like a nonzero hook result (message 52).
    if (hook == nullptr || hook(data_of(r)->system, &v, argument) != 0)
        return ne_diag_add(tree, 0, ne_message(52));
    return nullptr;
}

int32_t ne_local_solver_convergence_report(NeSolver* r, const NeDaeArgs* args) {
    NeLocalSolverData* d = data_of(r);
    // Without a reporter there is nothing to fill and 0 is returned.
    if (!d->reporter) return 0;
    const NeDaeArgs v = current(r, args);
    return ne_convergence_report_fill(&v, d->system, d->config.tolerance, d->reporter);
}

void ne_local_solver_install(NeSolver* r, bool time_domain, int32_t setup_mode) {
    r->op71_destroy = ne_local_solver_destroy;
    r->op72_clone = ne_local_solver_clone;
    // Every sparsity pattern output is empty.
    for (NeSolverOutputId k :
         {NE_SOLVER_OUT0_MASS_PATTERN, NE_SOLVER_OUT2_MASS_DX_PATTERN,
          NE_SOLVER_OUT4_MASS_DU_PATTERN, NE_SOLVER_OUT7_DFDX_PATTERN, NE_SOLVER_OUT9_DFDU_PATTERN,
          NE_SOLVER_OUT11_DFDT_PATTERN, NE_SOLVER_OUT14_DYDX_PATTERN})
        r->output[k] = empty_pattern;
    // These value outputs are left untouched.
    for (NeSolverOutputId k :
         {NE_SOLVER_OUT1_MASS_VALUES, NE_SOLVER_OUT3_MASS_DX_VALUES, NE_SOLVER_OUT5_MASS_DU_VALUES,
          NE_SOLVER_OUT6_RESIDUAL, NE_SOLVER_OUT8_DFDX_VALUES, NE_SOLVER_OUT10_DFDU_VALUES,
          NE_SOLVER_OUT12_DFDT_VALUES, NE_SOLVER_OUT15_DYDX_VALUES,
          NE_SOLVER_OUT19_STATE_DERIVATIVES, NE_SOLVER_OUT20_ZERO_CROSSINGS,
          NE_SOLVER_OUT24_SAMPLE_OFFSETS, NE_SOLVER_OUT25_SAMPLE_PERIODS,
          NE_SOLVER_OUT33_EQUATION_TOLERANCES, NE_SOLVER_OUT34_STIFFNESS_FLAGS,
          NE_SOLVER_OUT35_START_VECTOR_A, NE_SOLVER_OUT36_START_VECTOR_B,
          NE_SOLVER_OUT37_STIFFNESS_INDICATOR})
        r->output[k] = nothing;
    r->output[NE_SOLVER_OUT13_OUTPUTS] = forward<NE_M31_OUTPUTS>;
    r->output[NE_SOLVER_OUT16_DYDU_PATTERN] = forward<NE_M36_DYDU_PATTERN>;
    r->output[NE_SOLVER_OUT17_Y_BLOCKS_PATTERN] = forward<NE_M39_Y_BLOCKS_PATTERN>;
    r->output[NE_SOLVER_OUT18_DYDU_VALUES] = forward<NE_M37_DYDU_VALUES>;
    r->output[NE_SOLVER_OUT21_RUNTIME_ASSERTIONS] = forward<NE_M82_RUNTIME_ASSERTIONS>;
    r->output[NE_SOLVER_OUT22_PARAMETER_ASSERTIONS] = forward<NE_M83_PARAMETER_ASSERTIONS>;
    r->output[NE_SOLVER_OUT23_INITIAL_ASSERTIONS] = forward<NE_M84_INITIAL_ASSERTIONS>;
    r->output[NE_SOLVER_OUT26_INT_ARGS] = forward<NE_M64_INT_ARGS>;
    r->output[NE_SOLVER_OUT27_INPUT_FLAGS] = zero_ints;
    r->output[NE_SOLVER_OUT28_DELAY_UPDATE] = delay_history_update;
    r->output[NE_SOLVER_OUT29_NONCONST_DFDX] = forward<NE_M66_NONCONST_DFDX>;
    r->output[NE_SOLVER_OUT30_NONCONST_DFDU] = forward<NE_M67_NONCONST_DFDU>;
    r->output[NE_SOLVER_OUT31_RECORD_VALUES_A] = forward<NE_M86_RECORD_VALUES_A>;
    r->output[NE_SOLVER_OUT32_RECORD_VALUES] = forward<NE_M87_RECORD_VALUES>;
    // Operations 111 to 113 are the initial solves, and 114 is one local step.
    r->op111_initial_solve = initial_solve_0;
    r->op112_initial_solve_from_states = initial_solve_1;
    r->op113_restart = initial_solve_2;
    r->op114_reinitialize = advance;
    r->op115_resolve_modes_fixed = no_solve;
    r->op116_resolve_discrete_fixed = no_solve;
    r->op117_post_update = no_update;
    r->op118_event_presolve = no_update;
    r->op120_set_parameters = set_system_parameters;
    r->op121_report_hook1 = no_report;
    r->op122_report_hook0 = no_report;
    // The convergence report is installed only when the record has a reporter.
    r->op123_convergence_report =
        data_of(r)->reporter ? ne_local_solver_convergence_report : nullptr;
    r->op124_algebraic_residual = nothing;
    r->op125_hook6 = no_hook6;
    r->op126_check_settings = ne_local_solver_set_parameters;
    // The stiffness diagnostic is set only in the time domain; otherwise the slot keeps its
    // earlier value.
    if (time_domain) r->op127_stiffness_diagnostic = ne_local_solver_stiffness_diagnostic;
    // Setup modes 1 and 2 install 129 and 130, mode 0 clears them, and any other mode leaves them
    // as they were.
    if (setup_mode == 1 || setup_mode == 2) {
        r->op129_forward_411 = forward_411;
        r->op130_update_412 = update_412;
    } else if (setup_mode == 0) {
        r->op129_forward_411 = nullptr;
        r->op130_update_412 = nullptr;
    }
    r->op131_noop = noop;
    r->op212_snapshot_take = ne_local_solver_snapshot_take;
    r->op213_snapshot_restore = ne_local_solver_snapshot_restore;
}
