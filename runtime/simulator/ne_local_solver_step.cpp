// The local solver's step objects, the step callbacks its iteration object drives and the
// report of a failed step.

#include <cmath>

#include "runtime/engine/ne_equation_locations.h"
#include "runtime/engine/ne_host_hooks.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/simulator/ne_local_solver_record.h"
#include "runtime/solvers/nonlinear/ne_newton.h"
#include "runtime/solvers/nonlinear/ne_solver_factories.h"
#include "runtime/transforms/local/ne_backward_euler_step.h"
#include "runtime/transforms/local/ne_trapezoidal_step.h"
#include "runtime/transforms/local/ne_variable_step.h"

namespace {

// Buffer of the host's text reports. Process-wide, as the message buffers are (a module serves
// one simulation at a time): a loaded module's thread-local storage needs the heap at a
// thread's first use, and glibc ends the process when it cannot have it.
constexpr size_t kReportBytes = 16384;

// Builds the local solver's step objects and supplies the callbacks the iteration object calls:
// the main and fine steps, the commit, state take and restore, and the lazy build of the fine
// object. Callbacks reach the record through a one-cell handle holding its pointer, so record_of
// and data_of first dereference that cell. A failed step with detail becomes a diagnostic node
// through report_failure. It fills one static buffer twice, first with the host's report and then
// with the equation locations, adding each to the tree in turn. The variable-step method is driven
// by sub-steps up to the block's time; the other methods take one stepper solve.
NeSolver* record_of(NeLocalSolverCallbacks* cb) { return *static_cast<NeSolver**>(cb->handle); }
NeLocalSolverData* data_of(NeLocalSolverCallbacks* cb) {
    return static_cast<NeLocalSolverData*>(record_of(cb)->w70_private);
}

// The node of a failed step: the host's report, the components whose equations did not
// converge, then the step message.
const char* report_failure(NeLocalSolverData* d, NeDiagTree* tree, NeNewtonStep* stepper,
                           const NeDaeArgs* args, int code) {
    // This static buffer is shared by every call of report_failure.
    static char buffer[kReportBytes];
    const char* text = ne_local_solver_step_message(code);
    NeDiagNode* node = tree->new_node(tree);
    // The host's report is added as message 25 only when the hook wrote text.
    ne_local_solver_failure_text(d, args, buffer, kReportBytes);
    if (buffer[0] != '\0') ne_diag_add(tree, 0, ne_message(25), buffer);
    // All five rows start at -1, meaning no equation; they keep that value when the stepper gives
    // no statistics.
    PmMethodStatistics st{{-1, -1, -1, -1, -1}};
    if (stepper && stepper->statistics) stepper->statistics(&st, stepper);
    const NeSystem* s = d->system;
    // Rows outside the equation table name no component.
    for (int32_t& row : st.rows)
        if (row >= static_cast<int64_t>(s->w2_equations)) row = -1;
    // The buffer is reused for the list of equation locations.
    buffer[0] = '\0';
    if (s->w62_equations) {
        PmCharVector list{kReportBytes, buffer};
        ne_format_equation_locations(&list, s->w62_equations, s->w72_equation_locations, st.rows);
    }
    if (buffer[0] != '\0') ne_diag_add(tree, 0, ne_message(27), buffer);
    // The node is labelled with the step code's text, and that labelled result is returned.
    return ne_diag_set_node(tree, node, 0, text);
}

// Host hook 2 with the value; the text it writes is not used.
void trace(NeLocalSolverData* d, const NeDaeArgs* args, double value) {
    // The trace has its own buffer, apart from report_failure's.
    static char buffer[kReportBytes];
    buffer[0] = '\0';
    ne_call_diagnostic_hook(d->system, args, NeTextView{kReportBytes, buffer},
                            ne_host_hooks()->h2_local_trace, value, 1);
}

int run_stepper(NeLocalSolverData* d, NeDiagTree* tree, NeNewtonStep* stepper, NeDaeArgs* args,
                bool detailed, const char** text) {
    const int code = stepper->solve(stepper, args);
    *text = nullptr;
    if (code == 0) return 0;
    *text = detailed ? report_failure(d, tree, stepper, args, code)
                     : ne_local_solver_step_message(code);
    return code;
}

// Sub-steps of the variable-step object from t - span to the block's time t; the block's
// time is t again afterwards whatever happened.
int variable_steps(NeLocalSolverData* d, NeLocalStep* step, NeDaeArgs* args, double span,
                   NeDiagTree* tree) {
    if (args->time.count == 0) {
        // A block without a time has no step to reach.
        ne_diag_add(tree, 0, ne_local_solver_step_message(1));
        return 1;
    }
    double& time = args->time.data[0];
    const double t = time;
    // The step object aims at the block's time t.
    ne_variable_step_set_target_time(step, t);
    // Time is rewound by span. With t = 2 and span 0.5, sub-steps run from 1.5 until the time
    // equals 2 exactly.
    time = t - span;
    int code = 0;
    while (time != t) {
        const double before = time;
        code = step->stepper->solve(step->stepper, args);
        if (code != 0) break;
        if (d->trace) trace(d, args, 0.0);
        // A sub-step that no longer moves the time would never reach t.
        if (time == before) {
            // Code 4 reports the stalled time.
            code = 4;
            break;
        }
    }
    // Time is restored to t on success and on failure.
    time = t;
    // Failures of the variable method always get the detailed report.
    if (code != 0) report_failure(d, tree, step->stepper, args, code);
    return code;
}

int take(NeLocalSolverData* d, NeLocalStep* step, double span, NeDaeArgs* args, NeDiagTree* tree) {
    if (!step) {
        // No step object (the choice none): there is nothing that could advance the network.
        ne_diag_add(tree, 0, ne_local_solver_step_message(1));
        return 1;
    }
    if (d->config.local_solver_choice == 3) return variable_steps(d, step, args, span, tree);
    const char* text = nullptr;
    // Fixed-step methods take one stepper solve with the detailed report.
    return run_stepper(d, tree, step->stepper, args, true, &text);
}

template <int A, int B>
void pair(NeLocalSolverCallbacks* cb, const NeDaeArgs* args, void* first, void* second) {
    NeSystem* s = data_of(cb)->system;
    // Both system methods see the same args, in order A then B.
    s->method[A](s, args, first);
    s->method[B](s, args, second);
}

void cb_take_state(NeLocalSolverCallbacks* cb, PmRealVector* out) {
    // Without a main step object, out is left as it is.
    if (NeLocalStep* step = data_of(cb)->step) step->take(step, out);
}
void cb_restore_state(NeLocalSolverCallbacks* cb, const PmRealVector* saved) {
    if (NeLocalStep* step = data_of(cb)->step) step->restore(step, saved);
}
void cb_restore_fine_state(NeLocalSolverCallbacks* cb, const PmRealVector* saved) {
    if (NeLocalStep* step = data_of(cb)->fine_step) step->restore(step, saved);
}
void cb_release(NeLocalSolverCallbacks* cb) {
    PmAllocator* a = data_of(cb)->allocator;
    // The handle cell is freed first, then the callbacks block.
    pm_release(a, cb->handle);
    pm_release(a, cb);
}

}  // namespace

NeLocalStep* ne_local_solver_step_create(bool hooked, NeLocalSolverData* d, double divisor) {
    const NeSolverConfig& c = d->config;
    const int32_t choice = c.local_solver_choice;
    // Choices outside 0 to 3 yield no step object.
    if (choice < 0 || choice > 3) return nullptr;
    PmAllocator* a = d->allocator;
    const bool linear = d->linear != 0;
    PmMethodFactory* factory = nullptr;
    PmMethodFactory* alternative = nullptr;
    // The counted Newton factory is used only for a hooked backward-Euler step on a nonlinear
    // network with fixed iteration; it counts into the record's newton_counter.
    if (hooked && choice == 0 && !linear && c.fixed_iteration) {
        factory = ne_newton_factory_counted(a, d->kind, static_cast<uint64_t>(c.newton_iterations),
                                            1, 0, &d->newton_counter);
    } else if (choice == 3) {
        // The variable-step method pairs a Newton factory with a continuation factory.
        factory = ne_newton_factory(a, d->kind, 20, 1, 0, 1);
        alternative = ne_continuation_newton_factory(
            d->kind, static_cast<uint64_t>(c.continuation_budget), a);
    } else {
        factory = ne_config_newton_factory(&c, d->kind, linear, a);
        // A hooked backward-Euler step on a linear network sets the counter to 1.
        if (hooked && choice == 0 && linear) d->newton_counter = 1;
    }
    // The variable-step method needs both factories. Without the continuation one, the Newton
    // factory is destroyed and NULL is returned.
    if (choice == 3 && !alternative) {
        if (factory) factory->destroy(factory);
        return nullptr;
    }
    NeLocalStepProblem* sp = ne_local_step_problem_create(
        d->system, d->kind, c.local_step / divisor, factory, alternative, a, linear);
    switch (choice) {
        case 0:
            return ne_backward_euler_step_create(sp, a);
        case 3:
            return ne_variable_step_create(sp, a);
        default:  // the trapezoidal rule, also for the refused NDF2 choice
            return ne_trapezoidal_step_create(sp, a);
    }
}

const char* ne_local_solver_step_error(NeLocalSolverData* d, NeDiagTree* tree,
                                       NeNewtonStep* stepper, NeDaeArgs* args, bool detailed) {
    const char* text = nullptr;
    // The step code is dropped and only its text is returned.
    run_stepper(d, tree, stepper, args, detailed, &text);
    return text;
}

void ne_local_solver_trace(NeSolver* r, const NeDaeArgs* args, double value) {
    trace(static_cast<NeLocalSolverData*>(r->w70_private), args, value);
}

void ne_local_solver_failure_text(NeLocalSolverData* d, const NeDaeArgs* args, char* buffer,
                                  size_t capacity) {
    // With no capacity, nothing can be written, not even the terminator.
    if (capacity == 0) return;
    buffer[0] = '\0';
    ne_call_diagnostic_hook(d->system, args, NeTextView{capacity, buffer},
                            ne_host_hooks()->h2_local_trace, d->config.local_step, 1);
}

int ne_local_solver_take_step(NeLocalSolverCallbacks* cb, NeDaeArgs* args, NeDiagTree* tree) {
    NeLocalSolverData* d = data_of(cb);
    // The main step spans h.
    return take(d, d->step, d->config.local_step, args, tree);
}

int ne_local_solver_take_fine_step(NeLocalSolverCallbacks* cb, NeDaeArgs* args, NeDiagTree* tree) {
    NeLocalSolverData* d = data_of(cb);
    // The fine step spans h / 100.
    return take(d, d->fine_step, d->config.local_step / 100.0, args, tree);
}

void ne_local_solver_commit_step(NeLocalSolverCallbacks* cb, NeDaeArgs* args, PmRealVector* state) {
    NeLocalSolverData* d = data_of(cb);
    NeSystem* s = d->system;
    // The post-update runs before the refresh check, so the policy sees the committed values.
    if (s->op403_post_update) s->op403_post_update(s, args);
    NeRefreshPolicy* refresh = d->refresh;
    // When the policy asks for it, the main step's history is reset and its fresh state is written
    // into state.
    if (refresh && d->step && refresh->needs_refresh(refresh, args) != 0) {
        d->step->reset(d->step);
        d->step->take(d->step, state);
    }
}

void ne_local_solver_fine_step_build(NeLocalSolverCallbacks* cb) {
    NeLocalSolverData* d = data_of(cb);
    // The fine step object is built only once, unhooked.
    if (!d->fine_step) d->fine_step = ne_local_solver_step_create(false, d, 100.0);
}

NeLocalSolverCallbacks* ne_local_solver_callbacks_create(NeSolver* r) {
    auto* d = static_cast<NeLocalSolverData*>(r->w70_private);
    PmAllocator* a = d->allocator;
    // When the cell cannot be allocated, the callbacks block is not allocated either.
    auto** cell = pm_alloc<NeSolver*>(a, 1);
    auto* cb = cell ? pm_alloc<NeLocalSolverCallbacks>(a, 1) : nullptr;
    if (!cb) {
        pm_release(a, cell);
        return nullptr;
    }
    *cell = r;
    const NeSystem* s = d->system;
    *cb = {};
    cb->handle = cell;
    // The sizes are copied from the transformed system.
    cb->n = s->w1_variables;
    cb->inputs = s->w4_inputs;
    cb->int_count = s->w7_int_args;
    cb->p = s->w6_discrete_states;
    cb->q = s->w8_modes;
    cb->real_count = s->w9_real_extras;
    cb->int_count2 = s->w10_int_extras;
    // The snapshot size is the main step object's state size, or 0 without one.
    cb->snapshot_size = d->step ? d->step->state_size(d->step) : 0;
    // The accessors hand out the fields of an argument block.
    cb->vars = [](NeDaeArgs* x) { return &x->vars; };
    cb->inputs_of = [](NeDaeArgs* x) { return &x->inputs; };
    cb->time = [](NeDaeArgs* x) { return &x->time; };
    cb->int_args = [](NeDaeArgs* x) { return &x->int_discrete; };
    cb->discrete = [](NeDaeArgs* x) { return &x->real_discrete; };
    cb->modes = [](NeDaeArgs* x) { return &x->modes; };
    cb->reals = [](NeDaeArgs* x) { return &x->reals; };
    cb->ints = [](NeDaeArgs* x) { return &x->ints; };
    cb->hits = [](NeDaeArgs* x) { return &x->sample_hits; };
    // Each pair calls two system methods, for discrete values and modes or their masks, and for
    // the real and int extras.
    cb->pair_99_100 = pair<NE_M99_DISCRETE_VALUES_A, NE_M100_MODE_VALUES_A>;
    cb->pair_93_94 = pair<NE_M93_DISCRETE_MASK_A, NE_M94_MODE_MASK_A>;
    cb->pair_101_102 = pair<NE_M101_DISCRETE_VALUES_B, NE_M102_MODE_VALUES_B>;
    cb->pair_95_96 = pair<NE_M95_DISCRETE_MASK_B, NE_M96_MODE_MASK_B>;
    cb->pair_97_98 = pair<NE_M97_REAL_EXTRAS, NE_M98_INT_EXTRAS>;
    cb->step = ne_local_solver_take_step;
    cb->fine_step = ne_local_solver_take_fine_step;
    cb->commit = ne_local_solver_commit_step;
    cb->take_state = cb_take_state;
    cb->restore_state = cb_restore_state;
    cb->restore_fine_state = cb_restore_fine_state;
    cb->build_fine_step = ne_local_solver_fine_step_build;
    cb->release = cb_release;
    return cb;
}
