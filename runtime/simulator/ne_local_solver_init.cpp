// The local-solver record's initial and steady-state solves: the standard record's
// consistent initialisation over the untransformed network first, then backward-Euler
// steps of growing size from the start values.

#include "runtime/engine/ne_message_table.h"
#include "runtime/foundation/core/pm_output.h"
#include "runtime/foundation/core/pm_switches.h"
#include "runtime/foundation/factory/pm_method_factory.h"
#include "runtime/simulator/ne_local_solver_record.h"
#include "runtime/simulator/ne_solver_record_create.h"
#include "runtime/solvers/init/ne_initial_conditions.h"
#include "runtime/solvers/nonlinear/ne_solver_factories.h"
#include "runtime/transforms/local/ne_backward_euler_step.h"
#include "runtime/transforms/local/ne_local_solver_iteration.h"
#include "runtime/transforms/local/ne_step_hook.h"

namespace {

// Runs the local-solver record's initial solves. The first try is a temporary standard record
// built over the untransformed network. When that fails or is skipped, backward-Euler steps of
// growing size run on the future view of the arguments. ne_local_solver_initial_solve sets the
// order: standard_attempt, then stepping_attempt, which uses ne_local_solver_try_steps and, for an
// ordinary start, deviation_test. After that it primes the main step object, copies discrete
// values and modes into the current view and moves the sample scheduler. Every helper reaches the
// record's shared state through data_of, which reads the private block behind w70_private.
NeLocalSolverData* data_of(NeSolver* r) { return static_cast<NeLocalSolverData*>(r->w70_private); }

NeSolverSolveFn standard_solve(NeSolver* s, int index) {
    // Index 0 picks operation 111 and index 1 picks 112; index 2, and any other value, picks 113.
    return index == 0   ? s->op111_initial_solve
           : index == 1 ? s->op112_initial_solve_from_states
                        : s->op113_restart;
}

// The standard record's initial solve of the given index over the untransformed network,
// at the future view of args. On failure args are as they were.
bool standard_attempt(NeSolver* r, NeDaeArgs* args, NeDiagTree* tree, int index) {
    NeLocalSolverData* d = data_of(r);
    PmAllocator* a = d->allocator;
    NeSolverConfig config = d->config;
    // Only this copy turns the variable-step scheduler on; the record's own config is left as it
    // is.
    config.variable_step_scheduler = 1;
    NeSolver* standard = nullptr;
    NeSystem* transformed = nullptr;
    // add_ref gives the create call its own reference to the untransformed system. The standard
    // record is released at the end whatever the solve returns.
    ne_solver_record_create(&standard, &transformed, ne_system_add_ref(d->untransformed),
                            d->initial_override, 0, &config, true, d->kind, true, nullptr,
                            d->setup_mode, nullptr, nullptr, a);
    if (!standard) return false;
    NeSolverOptions options = d->last_options;
    // The standard record acts as its own host and uses the local step h as its fixed step.
    options.host_solver_class = 0;
    options.fixed_step = d->config.local_step;
    // Its verdict is not wanted: keep its messages out of the tree.
    NeDiagNode* node = tree->new_node(tree);
    // The settings check uses the options last kept by ne_local_solver_set_parameters.
    standard->op126_check_settings(standard, &options, tree);
    tree->discard_node(tree, node);

    NeDaeArgs view;
    ne_local_solver_view_args(&view, r, args, true);
    // The inputs are duplicated, and a new vector of the input count is passed as the input
    // derivatives.
    PmRealVector* inputs = pm_real_vector_dup(&args->inputs, a);
    PmRealVector* rates = pm_real_vector_new(args->inputs.count, a);
    // This clone lets a failed solve put args back. If any of the three allocations fails, ok
    // stays false and args are not touched.
    NeDaeArgs* saved = ne_dae_args_clone(args, a);
    bool ok = false;
    if (inputs && rates && saved) {
        view.inputs = *inputs;
        view.input_derivs = *rates;
        // No sample hits reach the standard record.
        view.sample_hits = {0, nullptr};
        NeSolverSolveFn solve = standard_solve(standard, index);
        // A missing operation counts as a failure. Success means the solve returned no text.
        ok = solve && solve(standard, &view, tree) == nullptr;
        if (!ok) ne_dae_args_copy_values(args, saved);
    }
    if (saved) ne_dae_args_free(saved, a);
    pm_real_vector_free(inputs, a);
    pm_real_vector_free(rates, a);
    ne_solver_release(standard);
    return ok;
}

// The deviation test of an ordinary start from S over steps of a: W has taken two steps of
// a, A one. Warns (message 26) when a class flag is reported or an algebraic variable
// deviates.
void deviation_test(NeSolver* r, NeDiagTree* tree, NeDaeArgs* W, NeDaeArgs* S, NeDaeArgs* A,
                    double a) {
    NeLocalSolverData* d = data_of(r);
    bool class3 = false, class2 = false;
    // The class flags are taken from W, after its two steps; either flag warns at once without the
    // extra steps.
    ne_variable_class_flags(d->system, W, &class3, &class2, &d->config);
    bool warn = class3 || class2;
    if (!warn) {
        // S, still at the start values, takes four steps of a/8, and A, after its one step of a,
        // takes one of a/2. With a = 1 the step sizes total 0.5 for S, 1.5 for A and 2 for W.
        // Failures of these steps are ignored.
        ne_local_solver_try_steps(0.125 * a, r, tree, S, false, false, 49, 4);
        ne_local_solver_try_steps(0.5 * a, r, tree, A, false, false, 49, 1);
        PmAllocator* al = d->allocator;
        const size_t n = S->vars.count;
        PmRealVector* d1 = pm_real_vector_new(n, al);
        PmRealVector* d2 = pm_real_vector_new(n, al);
        // When a difference vector cannot be allocated, no deviation is tested and warn stays
        // false.
        if (d1 && d2) {
            for (size_t j = 0; j < n; ++j) {
                // For each variable, d1 is W minus S and d2 is A minus S.
                d1->data[j] = W->vars.data[j] - S->vars.data[j];
                d2->data[j] = A->vars.data[j] - S->vars.data[j];
            }
            // The differential-variable flags and both tolerances of the config decide which
            // deviations count.
            warn = ne_local_solver_deviates(d1, d2, &S->vars, d->system->w3_differential,
                                            d->config.relative_tolerance,
                                            d->config.absolute_tolerance);
        }
        pm_real_vector_free(d1, al);
        pm_real_vector_free(d2, al);
    }
    if (warn) pm_warning("%s", ne_message(26));
}

// Backward-Euler steps of growing size from the start values: NULL, or the last step's
// failure text.
const char* stepping_attempt(NeSolver* r, NeDaeArgs* W, NeDiagTree* tree, int index) {
    NeLocalSolverData* d = data_of(r);
    NeSystem* s = d->system;
    PmAllocator* al = d->allocator;
    // A start from states (index 1) only refreshes the int arguments through method 64. The other
    // indexes run initialise and the discrete update, each only when the system provides it.
    if (index == 1) {
        s->method[NE_M64_INT_ARGS](s, W, &W->int_discrete);
    } else {
        if (s->op401_initialise) s->op401_initialise(s, W);
        if (s->op402_discrete_update) s->op402_discrete_update(s, W);
    }
    if (s->op403_post_update) s->op403_post_update(s, W);
    // S keeps the start values before any step, for the deviation test. If the clone fails the
    // test is skipped.
    NeDaeArgs* S = ne_dae_args_clone(W, al);
    // A steady-state start applies only to index 0. It changes the label message from 49 to 48 and
    // the sizes chosen.
    const bool steady = d->config.steady_state_start != 0 && index == 0;
    const int message = steady ? 48 : 49;
    double steps[3];
    // Three step sizes are derived from h, taking the steady flag into account.
    ne_local_solver_initial_steps(d->config.local_step, steady, steps);
    const char* failure = nullptr;
    double a = 0.0;
    for (int i = 0; i < 3; ++i) {
        // The sizes are tried in order and the first success stops the loop. Only the third try
        // gets the detailed report and the continuation solver.
        failure = ne_local_solver_try_steps(steps[i], r, tree, W, i == 2, i == 2, message, 1);
        if (!failure) {
            a = steps[i];
            break;
        }
    }
    // After a success, W takes a second step of the same size a. A is cloned before that step, so
    // it holds W after one step, and the second step's failure is not checked.
    if (!failure && !steady) {
        NeDaeArgs* A = ne_dae_args_clone(W, al);
        ne_local_solver_try_steps(a, r, tree, W, false, false, 49, 1);
        // Only an ordinary start (index 0) runs the deviation test.
        if (index == 0 && S && A) deviation_test(r, tree, W, S, A, a);
        if (A) ne_dae_args_free(A, al);
    }
    if (S) ne_dae_args_free(S, al);
    return failure;
}

}  // namespace

const char* ne_local_solver_try_steps(double step, NeSolver* r, NeDiagTree* tree, NeDaeArgs* args,
                                      bool detailed, bool alternative, int message, int count) {
    // The step object gets a fresh factory. A linear network uses the linear-step factory,
    // alternative uses continuation Newton with the configured budget, and any other case uses the
    // Newton pair.
    NeLocalSolverData* d = data_of(r);
    PmAllocator* a = d->allocator;
    const NeSolverConfig& c = d->config;
    NeDiagNode* node = tree->new_node(tree);
    PmMethodFactory* factory = d->linear ? pm_linear_step_factory_new(a, d->kind)
                               : alternative
                                   ? ne_continuation_newton_factory(
                                         d->kind, static_cast<uint64_t>(c.continuation_budget), a)
                                   : ne_newton_pair_factory(d->kind, a);
    NeLocalStepProblem* sp =
        ne_local_step_problem_create(d->system, d->kind, step, factory, nullptr, a, d->linear);
    NeLocalStep* be = ne_backward_euler_step_create(sp, a);
    // If the step object cannot be built, the node is labelled with message and the text of step
    // code 1 is returned.
    if (!be) {
        const char* text = ne_local_solver_step_message(1);
        ne_diag_set_node(tree, node, 0, ne_message(message));
        return text;
    }
    // The step object is primed from the derivative at args before stepping.
    be->start_from_derivative(be, args);
    // The loop stops at the first failing step and returns its text under the labelled node.
    for (int i = 0; i < count; ++i) {
        if (const char* text = ne_local_solver_step_error(d, tree, be->stepper, args, detailed)) {
            ne_diag_set_node(tree, node, 0, ne_message(message));
            be->destroy(be);
            return text;
        }
    }
    be->destroy(be);
    // On success the node is discarded, so the steps leave no messages in the tree.
    tree->discard_node(tree, node);
    return nullptr;
}

const char* ne_local_solver_initial_solve(NeSolver* r, NeDaeArgs* args, NeDiagTree* tree,
                                          bool advance_scheduler, int index) {
    NeLocalSolverData* d = data_of(r);
    NeSystem* s = d->system;
    const NeSolverConfig& c = d->config;
    // The variable-step method starts from its own steps.
    const bool first_ok = c.local_solver_choice != 3 && standard_attempt(r, args, tree, index);
    NeDaeArgs W;
    ne_local_solver_view_args(&W, r, args, true);
    const char* failure = nullptr;
    bool solved = first_ok;
    // A restart (index 2) never steps, so its result is NULL even when the standard solve fails.
    if (!first_ok && index != 2) {
        failure = stepping_attempt(r, &W, tree, index);
        solved = failure == nullptr;
    }
    // After a solve, except for a restart, the main step object is primed from the solved future
    // view.
    if (solved && index != 2 && d->step) d->step->start_from_derivative(d->step, &W);
    // When stepping fails, the convergence reporter is reset.
    if (d->reporter && failure) ne_convergence_report_reset(d->reporter);
    NeDaeArgs C;
    ne_local_solver_view_args(&C, r, args, false);
    // The current view gets the future view's discrete values and modes.
    pm_real_vector_copy(&C.real_discrete, &W.real_discrete);
    pm_int_vector_copy(&C.modes, &W.modes);
    NeSampleScheduler* sched = d->scheduler;
    const double h = c.local_step;
    const double t = args->time.count ? args->time.data[0] : 0.0;
    // The scheduler's step is set to h, with the flag telling whether it advances.
    sched->set_step(sched, advance_scheduler ? 1 : 0, h);
    if (advance_scheduler) {
        sched->set_time(sched, &args->sample_hits, t);
        sched->update_hits(sched);
        sched->end_step(sched);
        // A second scheduler pass, then the iteration object's initialise and the post-update, run
        // only when the global switch is 0, or fixed iteration is on without the mode override.
        if (pm_get_global_switch() == 0 ||
            (c.fixed_iteration != 0 && c.mode_iteration_override == 0)) {
            sched->set_time(sched, &args->sample_hits, t);
            sched->update_hits(sched);
            sched->end_step(sched);
            d->iteration->initialise(d->iteration, &W);
            if (s->op403_post_update) s->op403_post_update(s, &W);
        }
    }
    // Trace value -1.0 marks the initial solve.
    if (d->trace) ne_local_solver_trace(r, &W, -1.0);
    // The step hook sees the current view with counter 0.
    if (NeLocalSolverStepHook hook = ne_local_solver_step_hook_get()) hook(s, &C, 1, 0);
    return failure;
}
