// Consistent initialisation and event iteration of the standard solver record.

#include "runtime/simulator/ne_solver_init.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/engine/ne_equation_locations.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/foundation/core/pm_math.h"
#include "runtime/foundation/core/pm_output.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"
#include "runtime/simulator/ne_solver_record.h"
#include "runtime/solvers/init/ne_initial_conditions.h"
#include "runtime/solvers/nonlinear/ne_mode_iteration.h"
#include "runtime/solvers/nonlinear/ne_solver_factories.h"
#include "runtime/solvers/nonlinear/ne_newton.h"
#include "runtime/solvers/nonlinear/ne_solver_adapter.h"

namespace {

// Buffer of the host's text reports. Process-wide, as the message buffers are (a module serves
// one simulation at a time): a loaded module's thread-local storage needs the heap at a
// thread's first use, and glibc ends the process when it cannot have it.
constexpr size_t kReportBytes = 16384;
// Caps the solver rounds of an event iteration that is not run for a fixed count.
constexpr int kEventSolveLimit = 100;

NeSolverPrivate* priv(NeSolver* s) { return ne_solver_private(s); }
NeSolverNumerics* num(NeSolver* s) { return priv(s)->numerics; }
NeSystem* sys(NeSolver* s) { return priv(s)->system; }

// Host text hook h into a cleared buffer; the text or NULL when it wrote nothing.
const char* hook_text(NeSolver* s, const NeDaeArgs* args, NeTextHook hook, uint8_t flag,
                      char* buffer) {
    // Cleared first so that a hook writing nothing is seen as an empty text and gives NULL.
    buffer[0] = '\0';
    ne_call_diagnostic_hook(sys(s), args, NeTextView{kReportBytes, buffer}, hook, num(s)->tolerance,
                            flag);
    return buffer[0] != '\0' ? buffer : nullptr;
}

// Message 61 with the components of the unconverged equations; its text, or NULL when
// there are none to list.
const char* add_unconverged(NeSolver* s, NeDiagTree* tree, const PmMethodStatistics* st) {
    // The static list is shared by every caller, so each call overwrites the text an earlier one
    // returned.
    static char list[kReportBytes];
    PmCharVector buffer{kReportBytes, list};
    list[0] = '\0';
    NeSystem* system = sys(s);
    ne_format_equation_locations(&buffer, system->w62_equations, system->w72_equation_locations,
                                 st->rows);
    return list[0] != '\0' ? ne_diag_add(tree, 0, ne_message(61), list) : nullptr;
}

// Whether two buffers of `bytes` bytes differ bit for bit.
bool differ(const void* a, const void* b, size_t bytes) {
    // Zero bytes count as no difference, so empty vectors never register a change.
    return bytes != 0 && std::memcmp(a, b, bytes) != 0;
}

template <class V>
void copy_into(V& to, const V* from) {
    // Copies only the shorter of the two lengths. A missing or empty source, or an empty target,
    // copies nothing, and entries of `to` beyond the copied length keep their old values.
    if (from && from->count && to.count)
        std::memcpy(to.data, from->data, sizeof(*to.data) * std::min(to.count, from->count));
}

// The configured Newton step in a mode iteration for one event iteration.
struct ConfiguredSolver {
    // Either pointer may be NULL when a stage could not be built; callers test solver before use.
    NeNewtonStep* step = nullptr;
    NeModeSolver* solver = nullptr;
    ConfiguredSolver(NeSolver* s) {
        NeSolverNumerics* nm = num(s);
        PmAllocator* al = priv(s)->allocator;
        step = ne_newton_step_create_for_config(&nm->config, nm->problem, priv(s)->kind,
                                                nm->direct_step != 0, al);
        NeModeSolver* adapter =
            step ? ne_solver_adapter_create(step, static_cast<NeSolverGuard*>(nm->projection))
                 : nullptr;
        solver =
            adapter ? ne_mode_iteration_solver_create(adapter, sys(s), &nm->config, al) : nullptr;
    }
    // Destruction runs in reverse order of construction: the mode solver first, then the step it
    // was built around.
    ~ConfiguredSolver() {
        if (solver) solver->destroy(solver);
        if (step) step->destroy(step);
    }
};

// Whether the equations determine the rates of the differential variables and the
// algebraic variables, structurally: the matrix [M(:, 0..d-1) | J(:, d..n-1)] of the mass
// and Jacobian patterns has a full matching of rows to columns. Without one the DAE is of
// index two or more even after the index reduction, and no integrator can start it.
bool structurally_index_one(const PmSparsityPattern* M, const PmSparsityPattern* J, size_t n,
                            size_t d, PmAllocator* al) {
    // Missing or too-narrow patterns let the start go ahead unchecked.
    if (M == nullptr || J == nullptr || M->n < std::min(d, n) || J->n < n) return true;
    const size_t k = std::min(d, n);
    PmSparsityPattern* rates = pm_pattern_block(M, 0, n, 0, k, al);
    // For example, n = 3 and d = 1 give column 0 from M and columns 1–2 from J: a 3×3 pattern
    // whose structural rank must be 3.
    PmSparsityPattern* algebraic = pm_pattern_block(J, 0, n, k, n, al);
    PmSparsityPattern* both =
        rates != nullptr && algebraic != nullptr ? pm_pattern_hcat(rates, algebraic, al) : nullptr;
    // Without room for the check the start goes ahead, as it would without the check.
    const int32_t rank = both != nullptr ? pm_pattern_structural_rank(both) : -1;
    for (PmSparsityPattern* q : {rates, algebraic, both})
        if (q != nullptr) pm_pattern_free(q, al);
    // A rank of -1 means the check could not run, and it passes.
    return rank < 0 || static_cast<size_t>(rank) == n;
}

// Message 65 when the record's system is of a higher index than its solves can handle.
const char* index_refusal(NeSolver* s, NeDiagTree* tree) {
    const NeSystem* system = sys(s);
    const NeSolverNumerics* nm = num(s);
    if (structurally_index_one(nm->mass_pattern, nm->jacobian_pattern, system->w1_variables,
                               system->w3_differential, priv(s)->allocator))
        return nullptr;
    return ne_diag_add(tree, 0, ne_message(65));
}

// Called with flag 1 by both initial solves and with 0 by restart; a record with no scheduler
// skips it.
void announce_fixed_step(NeSolver* s, int32_t flag) {
    NeSampleScheduler* sched = priv(s)->scheduler;
    if (sched) sched->set_step(sched, flag, num(s)->fixed_step);
}

void update_discrete(NeSolver* s, NeDaeArgs* a) {
    NeSystem* system = sys(s);
    // Recomputes int_discrete from the current arguments, then runs the optional post-update hook.
    system->method[NE_M64_INT_ARGS](system, a, &a->int_discrete);
    if (system->op403_post_update) system->op403_post_update(system, a);
}

const char* format_time_node(NeDiagTree* tree, NeDiagNode* node, int message, const NeDaeArgs* a) {
    char time[100];
    // %.16g keeps enough digits to tell apart neighbouring times; a missing time prints as 0.
    pm_format(time, sizeof time, "%.16g", a->time.count ? a->time.data[0] : 0.0);
    return ne_diag_set_node(tree, node, 0, ne_message(message), time);
}

// One fixed Newton iteration from the consistent states; the states are restored whatever
// it did. A fixed count runs no convergence test, so it fails only where the Newton matrix
// there cannot be factored or solved with (or memory runs out). Only a record built for the
// local solver's initial solves fails on it; otherwise the host's report becomes a warning.
const char* check_solve(NeSolver* s, NeDaeArgs* a) {
    NeSolverNumerics* nm = num(s);
    PmAllocator* al = priv(s)->allocator;
    PmMethodFactory* inner = ne_newton_factory(al, priv(s)->kind, 1, 1, 1, 0);
    PmMethodFactory* factory = inner ? ne_problem_adapter_factory_create(inner, al) : nullptr;
    NeNewtonStep* step =
        factory && nm->problem ? ne_newton_step_create(factory, nm->problem, -1.0, al) : nullptr;
    if (factory) factory->destroy(factory);
    PmRealVector* saved = pm_real_vector_dup(&a->vars, al);
    // If the copy of the states cannot be made, the solve is skipped and status 1 is treated as a
    // failure.
    const int status = step && saved ? step->solve(step, a) : 1;
    if (saved) {
        pm_real_vector_copy_into(&a->vars, saved);
        pm_real_vector_free(saved, al);
    }
    if (step) step->destroy(step);
    if (status == 0) return nullptr;
    // Records built for the local solver fail with message 38 instead of warning.
    if (nm->config.local_solver) return ne_message(38);
    static char text[kReportBytes];
    NeTextHook hook = nm->config.steady_state_start ? ne_host_hooks()->h0_consistent_init_report
                                                    : ne_host_hooks()->h1_init_report;
    if (const char* t = hook_text(s, a, hook, 1, text)) pm_warning("%s", t);
    return nullptr;
}

}  // namespace

void ne_free_if_set(void* p, PmAllocator* allocator) {
    if (p != nullptr) allocator->release(allocator, p);
}

const char* ne_solve_failure_report(NeSolver* s, NeDiagTree* tree, NeTextHook hook,
                                    const PmMethodStatistics* statistics, const NeDaeArgs* args,
                                    int status) {
    static char text[kReportBytes];
    // The node is opened first, so the hook text and the unconverged list sit under it. The node
    // then gets the status message: 2 gives 58, 3 gives 60, anything else 59.
    NeDiagNode* node = tree->new_node(tree);
    if (const char* t = hook_text(s, args, hook, 1, text)) ne_diag_add(tree, 0, ne_message(55), t);
    if (statistics) add_unconverged(s, tree, statistics);
    const int message = status == 2 ? 58 : status == 3 ? 60 : 59;
    return ne_diag_set_node(tree, node, 0, ne_message(message));
}

const char* ne_event_iterate(NeSolver* s, NeDiagTree* tree, NeModeSolver* solver, NeDaeArgs* a,
                             PmIntVector* hits, bool fixed_count) {
    NeSolverNumerics* nm = num(s);
    NeSolverPrivate* p = priv(s);
    NeSystem* system = sys(s);
    NeSampleScheduler* sched = p->scheduler;
    // fixed_count uses the configured round count; otherwise the limit is kEventSolveLimit.
    const int64_t limit = fixed_count ? nm->config.event_rounds : kEventSolveLimit;
    // Tells the scheduler the current time and hits; end_step below closes every call.
    if (sched) sched->set_time(sched, hits, a->time.count ? a->time.data[0] : 0.0);
    int64_t i = 0;
    int status = 0;
    size_t changes = 0;
    bool more = false;
    for (;;) {
        // Cleared before each outer round. Inside the round, methods 93 and 94 refill the masks
        // after every solve, so later solves see the system's own masks.
        pm_bool_vector_zero(nm->event_real_changed);
        pm_bool_vector_zero(nm->event_modes_changed);
        do {
            status = solver->solve(solver, a, nm->event_real_changed, nm->event_modes_changed);
            ++i;
            // The values from before this round are kept for the h10 report of changed modes.
            copy_into(*p->previous_real, &a->real_discrete);
            copy_into(*p->previous_modes, &a->modes);
            system->method[NE_M97_REAL_EXTRAS](system, a, nm->event_reals);
            system->method[NE_M98_INT_EXTRAS](system, a, nm->event_ints);
            system->method[NE_M93_DISCRETE_MASK_A](system, a, nm->event_real_changed);
            system->method[NE_M94_MODE_MASK_A](system, a, nm->event_modes_changed);
            system->method[NE_M99_DISCRETE_VALUES_A](system, a, nm->event_real);
            system->method[NE_M100_MODE_VALUES_A](system, a, nm->event_modes);
            // changes is 0, 1 or 2, one per vector that differs. Discrete values equal but modes
            // different give 1.
            changes = differ(a->real_discrete.data, nm->event_real->data,
                             sizeof(double) * nm->event_real->count) +
                      differ(a->modes.data, nm->event_modes->data,
                             sizeof(int32_t) * nm->event_modes->count);
            // The system's new values become the arguments for the next solve.
            copy_into(a->real_discrete, nm->event_real);
            copy_into(a->modes, nm->event_modes);
            copy_into(a->reals, nm->event_reals);
            copy_into(a->ints, nm->event_ints);
            if (system->op403_post_update) system->op403_post_update(system, a);
            // Hits are zeroed after the first round so that later rounds do not apply them again.
            if (hits) pm_int_vector_zero(hits);
        } while (status == 0 && i < limit && changes != 0);
        more = sched ? sched->update_hits(sched) != 0 : false;
        // A fixed count ignores failures and runs out its rounds. Otherwise the loop stops once
        // there are no more hits, the limit is reached or a solve fails.
        if (fixed_count ? i >= limit : !(more && i < limit && status == 0)) break;
    }
    if (sched) sched->end_step(sched);
    if (status != 0) {
        PmMethodStatistics st{};
        solver->statistics(&st, solver);
        return ne_solve_failure_report(s, tree, ne_host_hooks()->h1_init_report, &st, a, status);
    }
    // Reaching the limit with hits pending or values still changing gives message 57. Message 63
    // is nested under it only when hook h10 names the event variables.
    if (!fixed_count && (more || changes != 0)) {
        static char text[kReportBytes];
        NeDiagNode* node = tree->new_node(tree);
        text[0] = '\0';
        auto h10 = ne_host_hooks()->h10_event_variables;
        if (h10) {
            h10(system, a, p->previous_modes, nm->event_modes, NeTextView{kReportBytes, text});
            if (text[0] != '\0') ne_diag_add(tree, 0, ne_message(63), text);
        }
        return ne_diag_set_node(tree, node, 0, ne_message(57));
    }
    return nullptr;
}

const char* ne_initial_conditions_solve(NeSolver* s, NeDaeArgs* a, NeDiagTree* tree) {
    NeSolverNumerics* nm = num(s);
    NeSystem* system = sys(s);
    const NeSolverConfig* cfg = &nm->config;
    const bool steady = cfg->steady_state_start != 0;
    bool high = false, low = false;
    // high and low decide which retries below are tried.
    ne_variable_class_flags(system, a, &high, &low, cfg);
    int32_t table[NE_INIT_CLASS_TABLE_SIZE];
    std::memcpy(table, NE_INIT_CLASS_TABLE_IDENTITY, sizeof table);

    NeImplicitProblem* problem = nullptr;
    NeNewtonStep* step = nullptr;
    // Each attempt discards the previous problem and step and builds new ones from the current
    // table. A build failure counts as status 1.
    auto attempt = [&]() {
        if (step) step->destroy(step), step = nullptr;
        if (problem) problem->destroy(problem), problem = nullptr;
        problem = ne_initial_solver_create(system, a, table, cfg, nm->tolerance);
        step = problem ? ne_initial_newton_step_create(system, cfg, problem) : nullptr;
        return step ? ne_system_update_and_solve(system, step, a) : 1;
    };
    int status = attempt();
    bool retried = false;
    // The second attempt happens only when high is set; a third follows when high or low is set.
    // Both are skipped on an interrupt.
    if (status != 0 && high && !pm_interrupt_requested()) {
        if (!steady) pm_warning("%s", ne_message(40));
        table[3] = 2;
        status = attempt();
        retried = true;
    }
    if (status != 0 && (high || low) && !pm_interrupt_requested()) {
        if (!steady) pm_warning("%s", ne_message(41));
        table[2] = table[3] = table[6] = table[11] = 1;
        status = attempt();
        retried = true;
    }
    const char* failure = nullptr;
    static char text[kReportBytes];
    // With host text, the failure is 39 for status 5 and 38 otherwise. Without it, the unconverged
    // list and then the nonfinite-equation text (43) are tried, and the latter replaces the former
    // as the returned text.
    if (status != 0) {
        NeTextHook h =
            steady ? ne_host_hooks()->h0_consistent_init_report : ne_host_hooks()->h1_init_report;
        if (const char* t = hook_text(s, a, h, 1, text)) {
            failure = ne_diag_add(tree, 0, ne_message(status == 5 ? 39 : 38), t);
        } else {
            if (step) {
                PmMethodStatistics st{};
                step->statistics(&st, step);
                failure = add_unconverged(s, tree, &st);
            }
            if (const char* t4 = hook_text(s, a, ne_host_hooks()->h4_nonfinite_equations, 0, text))
                failure = ne_diag_add(tree, 0, ne_message(43), t4);
            // Nothing to show: the text says so, but it adds no node.
            if (failure == nullptr) failure = ne_message(35);
        }
    } else if (retried && high && !steady) {
        if (const char* t = hook_text(s, a, ne_host_hooks()->h3_init_warning, 1, text))
            pm_warning("%s", t);
    }
    if (step) step->destroy(step);
    if (problem) problem->destroy(problem);
    // The extras are recomputed whatever the outcome, after the problem is gone.
    system->method[NE_M97_REAL_EXTRAS](system, a, &a->reals);
    system->method[NE_M98_INT_EXTRAS](system, a, &a->ints);
    // A successful steady-state start goes on to the continuation, whose result is returned
    // instead.
    if (failure == nullptr && steady) return ne_steady_state_continuation(s, a, tree);
    return failure;
}

const char* ne_solver_initial_solve(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree) {
    // Order: index check, the optional initial sub-solver, event iteration with a freshly
    // configured solver, then the trial Newton step. The first failure skips the rest.
    NeDaeArgs a = ne_solver_args_with_hits(s, args);
    NeSolverNumerics* nm = num(s);
    NeDiagNode* node = tree->new_node(tree);
    NeSubSolver* init = nm->initial;
    const char* failure = index_refusal(s, tree);
    if (!failure && init) failure = init->solve(init, nullptr, &a, tree);
    if (!failure) {
        ConfiguredSolver solver(s);
        announce_fixed_step(s, 1);
        failure = solver.solver
                      ? ne_event_iterate(s, tree, solver.solver, &a, &args->sample_hits, false)
                      : ne_diag_add(tree, 0, ne_message(59));
    }
    if (!failure) failure = check_solve(s, &a);
    if (failure) {
        // Any failure resets the reporter and labels the node 48 for a steady-state start and 49
        // otherwise; on success the node is discarded.
        if (NeConvergenceReporter* r = priv(s)->reporter; r && r->op15_reset) r->op15_reset(r, 0);
        return ne_diag_set_node(tree, node, 0, ne_message(nm->config.steady_state_start ? 48 : 49));
    }
    tree->discard_node(tree, node);
    return nullptr;
}

// Starts from the given states: no initial sub-solver and no trial step. Discrete values are
// recomputed and the projection runs before the event iteration, whose text is the one returned.
const char* ne_solver_initial_solve_from_states(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree) {
    NeDaeArgs a = ne_solver_args_with_hits(s, args);
    NeDiagNode* node = tree->new_node(tree);
    const char* failure = index_refusal(s, tree);
    if (!failure) {
        announce_fixed_step(s, 1);
        update_discrete(s, &a);
        ne_solver_projection_run(static_cast<NeSolverGuard*>(num(s)->projection), &a);
        ConfiguredSolver solver(s);
        failure = solver.solver
                      ? ne_event_iterate(s, tree, solver.solver, &a, &args->sample_hits, false)
                      : ne_diag_add(tree, 0, ne_message(59));
    }
    if (failure) {
        ne_diag_set_node(tree, node, 0, ne_message(49));
        if (NeConvergenceReporter* r = priv(s)->reporter; r && r->op15_reset) r->op15_reset(r, 0);
        return failure;
    }
    tree->discard_node(tree, node);
    return nullptr;
}

// Announces a non-fixed step and recomputes the discrete values; it always succeeds.
const char* ne_solver_restart(NeSolver* s, NeDaeArgs* args, NeDiagTree*) {
    NeDaeArgs a = ne_solver_args_with_hits(s, args);
    announce_fixed_step(s, 0);
    update_discrete(s, &a);
    return nullptr;
}

const char* ne_solver_reinitialize(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree) {
    NeDaeArgs a = ne_solver_args_with_hits(s, args);
    NeSolverNumerics* nm = num(s);
    NeDiagNode* node = tree->new_node(tree);
    // Uses the record's own mode iteration, with a fixed round count when the configuration asks
    // for one. A failure labels the node 46 with the time.
    const char* failure =
        nm->mode_iteration ? ne_event_iterate(s, tree, nm->mode_iteration, &a, &args->sample_hits,
                                              nm->config.fixed_iteration != 0)
                           : ne_diag_add(tree, 0, ne_message(59));
    if (failure) return format_time_node(tree, node, 46, &a);
    tree->discard_node(tree, node);
    return nullptr;
}

namespace {

const char* resolve_fixed(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree, bool modes) {
    NeDaeArgs a = ne_solver_args_with_hits(s, args);
    NeSolverNumerics* nm = num(s);
    // The projection runs only for systems with input derivatives, and its text ends the call.
    if (sys(s)->f5_input_derivatives)
        if (const char* t =
                ne_solver_projection_run(static_cast<NeSolverGuard*>(nm->projection), &a)) {
            // ne_diag_add hands back its format; the caller wants the projection's text.
            ne_diag_add(tree, 0, "%s", t);
            return t;
        }
    // For DAE-mode or switched-linear records, the mode variant stops after the projection.
    if (modes && (s->f7_dae_mode || s->f9_switched_linear)) return nullptr;
    NeNewtonStep* step = modes ? nm->newton_one_map : nm->newton_two_maps;
    NeDiagNode* node = tree->new_node(tree);
    // A missing step counts as status 1.
    const int status = step ? step->solve(step, &a) : 1;
    if (status != 0) {
        PmMethodStatistics st{};
        if (step) step->statistics(&st, step);
        // The node gets 45 for modes or 47 for discrete values, with the time; it is discarded
        // when the report returns NULL.
        if (ne_solve_failure_report(s, tree, ne_host_hooks()->h1_init_report, &st, &a, status))
            return format_time_node(tree, node, modes ? 45 : 47, &a);
    }
    tree->discard_node(tree, node);
    return nullptr;
}

}  // namespace

const char* ne_solver_resolve_modes_fixed(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree) {
    return resolve_fixed(s, args, tree, true);
}

const char* ne_solver_resolve_discrete_fixed(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree) {
    return resolve_fixed(s, args, tree, false);
}

void ne_solver_install_init(NeSolver* s) {
    // Binds the six initialisation operations of the record to the functions of this file.
    s->op111_initial_solve = ne_solver_initial_solve;
    s->op112_initial_solve_from_states = ne_solver_initial_solve_from_states;
    s->op113_restart = ne_solver_restart;
    s->op114_reinitialize = ne_solver_reinitialize;
    s->op115_resolve_modes_fixed = ne_solver_resolve_modes_fixed;
    s->op116_resolve_discrete_fixed = ne_solver_resolve_discrete_fixed;
}
