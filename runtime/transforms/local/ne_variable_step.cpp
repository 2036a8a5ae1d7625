// The variable-step method: predictor, implicit solve, error test and step-size control.
#include "runtime/transforms/local/ne_variable_step.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/solvers/nonlinear/ne_lagrange_history.h"

namespace {

// The step runner.
struct RunnerState {
    // Instance built from the main factory; always present once the runner exists.
    PmParamMethodInstance* main;
    PmParamMethodInstance* alternative;
    // The instance chosen by the latest run, whether it succeeded or not; statistics read from it.
    PmParamMethodInstance* last;
    NeImplicitProblem* problem;
    // Unknown vector handed to the instance, sized by the problem pattern's column count.
    PmRealVector* u;
    // Solution in variable space written by finish, sized by size slot 5.
    PmRealVector* work;
    // Integer arguments handed to the instance, sized by size slot 1.
    PmIntVector* p;
    PmAllocator* allocator;
};

// Copies the block's integer arguments into p over their common length, and lets the problem
// prepare u from args. It then overwrites u with the predicted point y before running. On a
// nonzero code it returns before finish, so args' vars and integers keep their values. On success,
// finish maps u into work, and the integers and variables are copied back over their common
// lengths.
int runner_run(NeStepRunner* self, NeDaeArgs* args, const PmRealVector* y, bool use_alternative) {
    auto* s = static_cast<RunnerState*>(self->state);
    const size_t np = std::min(s->p->count, args->int_discrete.count);
    std::copy(args->int_discrete.data, args->int_discrete.data + np, s->p->data);
    s->problem->prepare(s->problem, args, s->u);
    pm_real_vector_copy_into(s->u, y);
    // The alternative is used only when asked for and present; otherwise main runs.
    s->last = (use_alternative && s->alternative) ? s->alternative : s->main;
    const int code = s->last->run(s->last, s->p, s->u);
    if (code != 0) return code;
    s->problem->finish(s->problem, args, s->u, s->work);
    std::copy(s->p->data, s->p->data + np, args->int_discrete.data);
    const size_t nx = std::min(s->work->count, args->vars.count);
    std::copy(s->work->data, s->work->data + nx, args->vars.data);
    return 0;
}

void runner_statistics(PmMethodStatistics* out, NeStepRunner* self) {
    auto* s = static_cast<RunnerState*>(self->state);
    *out = s->last->statistics(s->last);
}

// Serves both a failed create and destroy. The problem is not freed here because it stays the
// caller's.
void runner_state_free(RunnerState* s) {
    PmAllocator* a = s->allocator;
    for (PmParamMethodInstance* i : {s->main, s->alternative})
        if (i) i->destroy(i);
    pm_real_vector_free(s->u, a);
    pm_real_vector_free(s->work, a);
    pm_int_vector_free(s->p, a);
    pm_release(a, s);
}

void runner_destroy(NeStepRunner* self) {
    auto* s = static_cast<RunnerState*>(self->state);
    PmAllocator* a = s->allocator;
    runner_state_free(s);
    pm_release(a, self);
}

// The integrator record.
struct Integrator {
    // Also picks the predictor (Euler below 2, history extrapolation at 2), the error constant and
    // the exponent in the step-size factors.
    uint64_t order;  // accepted sub-steps since the last start, at most 2
    NeImplicitProblem* implicit;
    NeStepRunner* runner;
    NeDirectionSolver* direction;
    // The implicit step's state taken at the start of each sub-step and restored when that
    // sub-step is rejected. vs_restore reads the order from its last entry.
    PmRealVector* snapshot;
    // Predicted point for the current sub-step; the error test compares it against the solution.
    PmRealVector* y;
    PmRealVector* xdot;
    // Integer arguments saved at the start of a sub-step so that a rejection can put them back.
    PmIntVector* ints;
    double r_tol;
    PmRealVector* a_tol;
    double h_min;
    // h is the size the next sub-step tries; h_prev and h_prev2 are the last two accepted sizes.
    double h, h_prev, h_prev2;
    // Target time: sub-steps never go past it, and advance returns 4 once it is reached.
    double T;
    size_t k;  // variables the error test covers
    NeLagrangeHistory* history;
    PmAllocator* allocator;
};

// The step object's data record; it keeps the allocator so the step can be freed after the
// integrator.
struct Holder {
    PmAllocator* allocator;
    Integrator* integrator;
};

Integrator* integrator_of(const NeLocalStep* self) {
    return static_cast<Holder*>(self->data)->integrator;
}

// Error constant of the trapezoidal rule's predictor difference.
constexpr double kTrapezoidalErrorConstant = 0.08333333333333333;

// Returns the largest scaled difference between the prediction y and the solution over the first k
// variables. Example: rtol 1e-3, x = 2, atol 1e-6 gives scale 2e-3. A difference of 1e-3 with c_e
// = 1 then gives 0.5. The !(ei <= e) test also admits NaN, which is then turned into infinity.
double error_estimate(const Integrator* g, const PmRealVector* x_new, double c_e) {
    double e = 0.0;
    for (size_t i = 0; i < g->k; ++i) {
        const double scale = std::max(g->r_tol * std::fabs(x_new->data[i]), g->a_tol->data[i]);
        const double ei = std::fabs(g->y->data[i] - x_new->data[i]) * c_e / scale;
        // A NaN difference is no small error.
        if (!(ei <= e)) e = std::isnan(ei) ? std::numeric_limits<double>::infinity() : ei;
    }
    return e;
}

// At order 2 it extrapolates the stored points to t + h. Otherwise it takes an explicit Euler step
// x + h·x', with x' from the direction solver. When that solve fails, the prediction is the
// current x.
void predict(Integrator* g, NeDaeArgs* args, double t, double h) {
    if (g->order == 2) {
        g->history->evaluate(g->history, g->order, t + h, g->y);
        return;
    }
    const PmRealVector& x = args->vars;
    const bool ok = g->direction->solve(args, g->xdot, g->direction->state) == 0;
    for (size_t i = 0; i < g->y->count; ++i)
        g->y->data[i] = ok ? x.data[i] + h * g->xdot->data[i] : x.data[i];
}

// The Newton stepper's solve is one sub-step; its state is the step object itself.
int sub_step(NeNewtonStep* stepper, NeDaeArgs* args) {
    return ne_variable_step_advance(static_cast<NeLocalStep*>(stepper->state), args);
}

void stepper_statistics(PmMethodStatistics* out, NeNewtonStep* stepper) {
    Integrator* g = integrator_of(static_cast<NeLocalStep*>(stepper->state));
    g->runner->statistics(out, g->runner);
}

void stepper_notify(NeNewtonStep*, double) {}

// The direction solver is not freed here; the integrator only holds it.
void integrator_free(Integrator* g) {
    PmAllocator* a = g->allocator;
    if (g->runner) g->runner->destroy(g->runner);
    if (g->implicit) g->implicit->destroy(g->implicit);
    for (PmRealVector* v : {g->snapshot, g->y, g->xdot, g->a_tol}) pm_real_vector_free(v, a);
    pm_int_vector_free(g->ints, a);
    if (g->history) g->history->destroy(g->history);
    pm_release(a, g);
}

// The stepper belongs to the step object and goes with it.
void stepper_destroy(NeNewtonStep*) {}

// Restarts the implicit step from args and sets order to 0. The next sub-steps therefore use the
// Euler predictor and the low-order error test.
void vs_start(NeLocalStep* self, const NeDaeArgs* args) {
    Integrator* g = integrator_of(self);
    ne_implicit_step_start(g->implicit, args);
    ne_implicit_step_reset(g->implicit);
    g->order = 0;
}
size_t vs_state_size(NeLocalStep* self) {
    return ne_implicit_step_state_size(integrator_of(self)->implicit);
}
void vs_reset(NeLocalStep*) {}
// The snapshot is taken after the restore, so its last entry is the restored scheme word.
void vs_restore(NeLocalStep* self, const PmRealVector* saved) {
    Integrator* g = integrator_of(self);
    ne_implicit_step_restore(g->implicit, saved);
    // The order count moves with the scheme word: a step retaken from a start goes back to
    // backward Euler, and its error test must too.
    ne_implicit_step_take(g->implicit, g->snapshot);
    g->order = static_cast<uint64_t>(g->snapshot->data[g->snapshot->count - 1]);
}
void vs_take(NeLocalStep* self, PmRealVector* out) {
    ne_implicit_step_take(integrator_of(self)->implicit, out);
}
// The allocator is read from the holder before the holder is released; the stepper, holder and
// step are released after the integrator.
void vs_destroy(NeLocalStep* self) {
    auto* h = static_cast<Holder*>(self->data);
    PmAllocator* a = h->allocator;
    integrator_free(h->integrator);
    pm_release(a, self->stepper);
    pm_release(a, h);
    pm_release(a, self);
}

// Pattern columns are the variables; one past the last column with an entry.
size_t last_mass_column(const PmSparsityPattern* p) {
    // Example: n = 4 with jc = {0,1,1,2,2} has entries in columns 0 and 2, giving k = 3. Variables
    // from k on have no mass entry and are left out of the error test.
    size_t k = 0;
    for (size_t j = 0; j < p->n; ++j)
        if (p->jc[j + 1] > p->jc[j]) k = j + 1;
    return k;
}

}  // namespace

NeStepRunner* ne_step_runner_create(PmMethodFactory* main, PmMethodFactory* alternative,
                                    NeImplicitProblem* problem, PmAllocator* a) {
    // The problem and factories are only referenced here; runner_state_free never frees them.
    auto* s = pm_alloc<RunnerState>(a, 1);
    if (!s) return nullptr;
    *s = {};
    s->allocator = a;
    s->problem = problem;
    NeDaeSizes sizes;
    problem->sizes(&sizes, problem);
    s->u = pm_real_vector_new(problem->problem->pattern->n, a);
    s->work = pm_real_vector_new(sizes.count[5], a);
    s->p = pm_int_vector_new(sizes.count[1], a);
    bool ok = s->u && s->work && s->p;
    // Instances are created only once every vector exists. When an alternative is given, failing
    // to build it fails the whole runner.
    if (ok) s->main = pm_param_method_factory_create(main, problem->problem);
    ok = ok && s->main;
    if (ok && alternative) {
        s->alternative = pm_param_method_factory_create(alternative, problem->problem);
        ok = s->alternative != nullptr;
    }
    auto* r = ok ? pm_alloc<NeStepRunner>(a, 1) : nullptr;
    if (!r) {
        runner_state_free(s);
        return nullptr;
    }
    // last starts at main so that statistics are valid before the first run.
    s->last = s->main;
    *r = {s, runner_run, runner_statistics, runner_destroy};
    return r;
}

NeLocalStep* ne_variable_step_create(NeLocalStepProblem* sp, PmAllocator* a) {
    if (!sp) return nullptr;
    // The pieces are read before sp is passed to the implicit problem, which takes it over.
    const double local_step = sp->step;
    PmMethodFactory* main = sp->factory;
    PmMethodFactory* alternative = sp->alt_factory;
    NeDirectionSolver* direction = sp->direction;
    const size_t k = last_mass_column(sp->mass->pattern);
    NeImplicitProblem* ip = ne_implicit_step_problem_create(sp, true, a);
    if (!ip) return nullptr;
    auto* g = pm_alloc<Integrator>(a, 1);
    if (!g) {
        ip->destroy(ip);
        return nullptr;
    }
    *g = {};
    g->allocator = a;
    g->implicit = ip;
    g->direction = direction;
    NeDaeSizes sizes;
    ip->sizes(&sizes, ip);
    const size_t n = sizes.count[5];
    // Capped at the variable count so the error test never reads past y or a_tol.
    g->k = std::min(k, n);
    g->runner = ne_step_runner_create(main, alternative, ip, a);
    g->snapshot = pm_real_vector_new(ne_implicit_step_state_size(ip), a);
    g->y = pm_real_vector_new(n, a);
    g->xdot = pm_real_vector_new(n, a);
    g->ints = pm_int_vector_new(sizes.count[1], a);
    g->a_tol = pm_real_vector_new(n, a);
    g->history = ne_lagrange_history_create(n, 2, a);
    // Until the local solver restarts it: a usable default, not a zero tolerance.
    g->r_tol = 1e-3;
    if (g->a_tol)
        for (size_t i = 0; i < n; ++i) g->a_tol->data[i] = 1e-6;
    // Example: a local step of 0.5 gives h_min 5e-13, a first trial size of 0.01 and T = 0.5.
    g->h_min = 1e-12 * local_step;
    g->h = g->h_prev = g->h_prev2 = 0.02 * local_step;
    g->T = local_step;
    const bool ok =
        g->runner && g->snapshot && g->y && g->xdot && g->ints && g->a_tol && g->history;
    // Holder, step object and stepper are allocated in a chain. Any failure releases the ones that
    // exist and the whole integrator.
    auto* h = ok ? pm_alloc<Holder>(a, 1) : nullptr;
    auto* self = h ? pm_alloc<NeLocalStep>(a, 1) : nullptr;
    auto* stepper = self ? pm_alloc<NeNewtonStep>(a, 1) : nullptr;
    if (!stepper) {
        pm_release(a, self);
        pm_release(a, h);
        integrator_free(g);
        return nullptr;
    }
    *h = {a, g};
    *stepper = {self, sub_step, stepper_statistics, stepper_notify, stepper_destroy};
    *self = {};
    self->data = h;
    self->stepper = stepper;
    self->history = 0;
    self->start_from_derivative = vs_start;
    self->state_size = vs_state_size;
    self->reset = vs_reset;
    self->restore = vs_restore;
    self->take = vs_take;
    self->destroy = vs_destroy;
    return self;
}

int ne_variable_step_advance(NeLocalStep* step, NeDaeArgs* args) {
    Integrator* g = integrator_of(step);
    double* time = args->time.data;
    const double t = time[0];
    // Zero or negative once t has reached T; NaN also fails the test below. Both give 4 before any
    // state is touched.
    const double h_lim = std::min(g->h_min, g->T - t);
    if (!(h_lim > 0.0)) return 4;
    // The starting point joins the history first, so a rejection can interpolate back to t.
    g->history->add(g->history, t, &args->vars);
    // Integer arguments and implicit state are saved here because a rejected attempt must start
    // again from exactly this point.
    std::copy(args->int_discrete.data, args->int_discrete.data + g->ints->count, g->ints->data);
    ne_implicit_step_take(g->implicit, g->snapshot);
    double h = g->h;
    // The remainder becomes the current step, also for a sub-step that then fails.
    if (t + 1.1 * h > g->T) h = g->h = g->T - t;
    double e = 0.0;
    for (;;) {
        if (h < h_lim) return 4;
        predict(g, args, t, h);
        time[0] = t + h;
        ne_implicit_step_set_size(g->implicit, h);
        // Near the floor (below twice h_lim) the alternative factory, when present, gets the
        // attempt.
        const int code = g->runner->run(g->runner, args, g->y, h < 2.0 * h_lim);
        if (code != 0) {
            // The runner left args' state untouched, so halving needs no restore; time[0] is
            // rewritten at the top of the loop.
            h *= 0.5;
            if (h < h_lim) return code;
            continue;
        }
        // The constant is 1/12 for the trapezoidal rule and 1 for backward Euler.
        e = error_estimate(g, &args->vars, g->order == 2 ? kTrapezoidalErrorConstant : 1.0);
        // Errors up to 1.5 are accepted, not only up to 1.
        if (e <= 1.5) break;
        // Rejected: back to the start of the sub-step with a smaller step.
        h *= std::max(0.1, 0.7 / std::pow(e, 1.0 / static_cast<double>(g->order + 1)));
        // Through every stored point: when a retaken local step found t already stored, the
        // newest point is a later one, and only the full interpolant gives the state at t.
        g->history->evaluate(g->history, g->history->order(g->history), t, &args->vars);
        ne_implicit_step_restore(g->implicit, g->snapshot);
        std::copy(g->ints->data, g->ints->data + g->ints->count, args->int_discrete.data);
    }
    // Counted only after acceptance, so two accepted sub-steps after a start move the scheme to
    // order 2.
    if (g->order < 2) ++g->order;
    // The sub-step of the remaining time lands on T, which t + (T - t) can miss by a rounding
    // (past T when T is negative and near 0). Any other sub-step ends at least a tenth of
    // itself short of T: that gap is time still to integrate, however close to T it lies.
    if (h == g->T - t) time[0] = g->T;
    g->h_prev2 = g->h_prev;
    g->h_prev = h;
    double f = 1.5;
    // The order was already raised, so its exponent is used. Example: order 2, e = 1 gives factor
    // 0.8. e = 0.1 gives about 1.72, clamped to 1.5; e = 0 takes the full 1.5.
    if (e > 0.0)
        f = std::clamp(0.8 / std::pow(e, 1.0 / static_cast<double>(g->order + 1)), 0.2, 1.5);
    g->h = h * f;
    return 0;
}

// a_tol is copied over the common length, so a shorter vector leaves the remaining tolerances
// unchanged; NULL keeps them all.
void ne_variable_step_set_tolerances(NeLocalStep* step, double r_tol, const PmRealVector* a_tol,
                                     double h_min) {
    Integrator* g = integrator_of(step);
    g->r_tol = r_tol;
    if (a_tol) {
        const size_t n = std::min(a_tol->count, g->a_tol->count);
        std::copy(a_tol->data, a_tol->data + n, g->a_tol->data);
    }
    g->h_min = h_min;
}

void ne_variable_step_set_target_time(NeLocalStep* step, double T) { integrator_of(step)->T = T; }

double ne_variable_step_current(const NeLocalStep* step) { return integrator_of(step)->h; }
