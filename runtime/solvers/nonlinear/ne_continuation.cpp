/*
 * Implements the continuation method instance and its factory. A run first tries s = 1 directly
 * from the start point. Each failure shrinks the step to a third of itself. Each success stores
 * the solution in the Lagrange history and sets the next target 2.5 steps further on, capped at 1.
 * Inner solves start from history predictions of rising order, and the homotopy parameter is set
 * before each one. ct_create builds the homotopy from the shift factory and the inner method over
 * the homotopy's problem.
 */
#include "runtime/solvers/nonlinear/ne_continuation.h"

#include <cmath>

#include "runtime/foundation/core/pm_math.h"
#include "runtime/foundation/core/pm_switches.h"

namespace {

NeContinuationInstance* state_of(PmMethodInstance* self) {
    return static_cast<NeContinuationInstance*>(self->state);
}

// rows is empty except after an inner failure with code 3, when it holds that run's statistics. It
// is reset on success.
PmMethodStatistics ct_statistics(PmMethodInstance* self) { return state_of(self)->rows; }

void ct_notify(PmMethodInstance* self, double s) {
    PmMethodInstance* inner = state_of(self)->inner;
    inner->notify(inner, s);
}

int ct_run(PmMethodInstance* self, PmRealVector* x) {
    NeContinuationInstance* c = state_of(self);
    NeLagrangeHistory* hist = c->history;
    // x0 keeps the caller's start point for the single restart.
    pm_real_vector_copy(c->x0, x);
    bool restarted = false;
    for (;;) {
        uint64_t steps = 0, algebra_failures = 0;
        hist->clear(hist);
        // s = 0 is solved by x itself, because x becomes the homotopy reference.
        hist->add(hist, 0.0, x);
        c->homotopy->set_reference(c->homotopy, x);
        c->rows = pm_method_statistics_none();
        // last: the last accepted step in s, 0 before any, -1 since a failure.
        double last = 0.0, target = 1.0, reached = 0.0;
        int result = 1;
        bool restart = false;  // this pass breaks off for the run's one restart
        for (;;) {
            // result is the last failure code, or 1 when none occurred.
            if (steps >= c->step_limit) return result;
            const double sigma = target - reached;
            // A tiny step ends the run only before any success or after a failure. After an
            // accepted step, sigma only grows.
            if (sigma < NE_CONTINUATION_MIN_STEP && last <= 0.0) return result;
            const uint64_t o = hist->order(hist);
            // top is the highest predictor order tried: 0 for steps up to the order-0 limit,
            // otherwise a log bin of sigma between that limit and 1 over o + 1 bins.
            const uint64_t top =
                sigma <= NE_CONTINUATION_ORDER0_STEP
                    ? 0
                    : pm_log_bin_index(sigma, NE_CONTINUATION_ORDER0_STEP, 1.0, o + 1);
            ++steps;
            int code = 1;
            bool accepted = false;
            // Orders 0..top are tried in turn, each prediction overwriting x. The first one the
            // inner method solves is kept.
            for (uint64_t j = 0; j <= top; ++j) {
                hist->evaluate(hist, j, target, x);
                c->homotopy->set_parameter(c->homotopy, target);
                code = c->inner->run(c->inner, x);
                if (code == 0) {
                    accepted = true;
                    break;
                }
            }
            if (accepted) {
                if (target == 1.0) {
                    c->rows = pm_method_statistics_none();
                    return 0;
                }
                hist->add(hist, target, x);
                last = sigma;
                reached = target;
                // Example: reaching 1/3 with sigma = 1/3 gives next = 1/3 + 5/6 > 1, so the target
                // becomes 1.
                const double next = target + 2.5 * sigma;
                target = next < 1.0 ? next : 1.0;
                continue;
            }
            // More than ten code-2 failures in one pass end the run with 2.
            if (code == 2 && ++algebra_failures > 10) return 2;
            if (code == 3) c->rows = c->inner->statistics(c->inner);
            // Example from s = 0: the targets go 1/3, 1/9, and so on. After 17 straight failures
            // the step 3^-17 falls below NE_CONTINUATION_MIN_STEP, which triggers the restart, or
            // ends the run if it already restarted.
            target = reached + sigma * 0.3333333333333333;
            result = code;
            if (!restarted && target - reached < NE_CONTINUATION_MIN_STEP && reached == 0.0) {
                // No progress at all: start once more from a slightly moved point.
                const double d = std::sqrt(pm_eps());
                // Every entry of x0 is shifted by the same amount.
                for (size_t i = 0; i < x->count; ++i) x->data[i] = c->x0->data[i] + d;
                restarted = true;
                restart = true;
                break;
            }
            // Marks a failure, so that a step below the minimum now ends the run.
            last = -1.0;
        }
        if (!restart) return 1;
    }
}

// Accepts a partly built instance from ct_create. inner is destroyed before the homotopy whose
// problem it runs on.
void ct_destroy(PmMethodInstance* self) {
    NeContinuationInstance* c = state_of(self);
    PmAllocator* a = c->allocator;
    if (c->history) c->history->destroy(c->history);
    if (c->inner) c->inner->destroy(c->inner);
    if (c->homotopy) c->homotopy->destroy(c->homotopy);
    pm_real_vector_free(c->x0, a);
    pm_release(a, c);
    pm_release(a, self);
}

void* ct_create(PmMethodFactory* self, void* problem) {
    auto* f = static_cast<NeContinuationSettings*>(self->state);
    auto* P = static_cast<PmNonlinearProblem*>(problem);
    PmAllocator* a = f->allocator;
    auto* inst = pm_alloc<PmMethodInstance>(a, 1);
    auto* c = pm_alloc<NeContinuationInstance>(a, 1);
    if (inst == nullptr || c == nullptr) {
        pm_release(a, inst);
        pm_release(a, c);
        return nullptr;
    }
    *inst = {c, ct_statistics, ct_run, ct_notify, ct_destroy};
    c->allocator = a;
    c->step_limit = f->step_limit;
    c->rows = pm_method_statistics_none();
    // The inner method is created over the homotopy's problem, not over P.
    c->homotopy = pm_homotopy_create(f->shift, P);
    if (c->homotopy) c->inner = pm_method_factory_create(f->inner, c->homotopy->problem);
    c->history = ne_lagrange_history_create(P->pattern->n, f->order, a);
    c->x0 = pm_real_vector_new(P->pattern->n, a);
    if (!c->homotopy || !c->inner || !c->history || !c->x0) {
        ct_destroy(inst);
        return nullptr;
    }
    return inst;
}

// The factory owns both the shift and the inner factories.
void ct_factory_destroy(PmMethodFactory* self) {
    auto* f = static_cast<NeContinuationSettings*>(self->state);
    PmAllocator* a = f->allocator;
    if (f->shift) f->shift->destroy(f->shift);
    if (f->inner) f->inner->destroy(f->inner);
    pm_release(a, f);
    pm_release(a, self);
}

}  // namespace

PmMethodFactory* ne_continuation_solver_factory_create(PmAllocator* a, PmMethodFactory* shift,
                                                       PmMethodFactory* inner, uint64_t step_limit,
                                                       uint64_t order) {
    auto* self = pm_alloc<PmMethodFactory>(a, 1);
    auto* f = pm_alloc<NeContinuationSettings>(a, 1);
    // Both factories are taken over even on failure.
    if (self == nullptr || f == nullptr || shift == nullptr || inner == nullptr) {
        pm_release(a, self);
        pm_release(a, f);
        if (shift) shift->destroy(shift);
        if (inner) inner->destroy(inner);
        return nullptr;
    }
    *f = {a, shift, inner, step_limit, order};
    *self = {f, ct_create, ct_factory_destroy};
    return self;
}
