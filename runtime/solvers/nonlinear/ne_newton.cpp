// Damped Newton iteration: construction, the run and its statistics.
#include "runtime/solvers/nonlinear/ne_newton.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/kernels/pm_two_norm.h"

namespace {

constexpr double kEps = 2.220446049250313e-16;  // 2^-52
constexpr double kContinueRatio = 0.333;        // deliberately not 1/3

// Tested entries 0 .. m - k - 1 all within |g_i| >= |F_i|.
bool within_tolerance(const PmRealVector* F, const PmRealVector* g, uint64_t k) {
    // With k at or above the count nothing is tested and the result is true. The negated >= makes
    // a NaN residual or tolerance fail. Example: count 5 and k 2 test entries 0, 1 and 2.
    const size_t tested = k < F->count ? F->count - k : 0;
    for (size_t i = 0; i < tested; ++i)
        if (!(std::fabs(g->data[i]) >= std::fabs(F->data[i]))) return false;
    return true;
}

// Some tested entry still above eps times its tolerance.
bool above_rounding(const PmRealVector* F, const PmRealVector* g, uint64_t k) {
    // A NaN residual never counts as above the rounding level.
    const size_t tested = k < F->count ? F->count - k : 0;
    for (size_t i = 0; i < tested; ++i)
        if (std::fabs(F->data[i]) > std::fabs(kEps * g->data[i])) return true;
    return false;
}

void scaled_tolerance(NeNewtonInstance* s, const PmRealVector* at) {
    // The problem's tolerances at the point, multiplied by scale, which is 1.0 unless
    // newton_set_scale changes it.
    s->problem->tolerance(s->problem, at, s->g);
    for (size_t i = 0; i < s->g->count; ++i) s->g->data[i] = s->scale * s->g->data[i];
}

// Residual at the rounding level of its equation (2 eps sum |J_rc x_c|) or within tolerance,
// for every tested entry.
bool at_rounding_level(NeNewtonInstance* s, uint64_t k) {
    const PmSparsityPattern* P = s->problem->pattern;
    // |J_rc x_c| = |J_rc| |x_c| exactly; the trial vector is free scratch here.
    pm_real_vector_zero(s->E);
    pm_real_vector_abs(s->trial, s->x);
    pm_sparse_abs_mul_add(s->E, s->J, P, s->trial);
    const size_t tested = k < s->F->count ? s->F->count - k : 0;
    for (size_t i = 0; i < tested; ++i) {
        const double f = std::fabs(s->F->data[i]);
        // An infinite bound (an overflowed derivative) would pass any residual: such rows
        // must meet their tolerance.
        const double e = s->E->data[i];
        if (!((2.0 * kEps * e >= f && std::isfinite(e)) || s->g->data[i] >= f)) return false;
    }
    return true;
}

PmMethodStatistics newton_statistics(PmMethodInstance* self) {
    auto* s = static_cast<NeNewtonInstance*>(self->state);
    PmMethodStatistics out = pm_method_statistics_none();
    // While solved is set (before any run and after a converged one), no rows are reported.
    // Otherwise out.rows is filled through a five-entry view by pm_largest_entries_select from F
    // and g.
    if (s->solved) return out;
    PmIntVector rows{5, out.rows};
    pm_largest_entries_select(&rows, s->F, s->g);
    return out;
}

void newton_set_scale(PmMethodInstance* self, double v) {
    static_cast<NeNewtonInstance*>(self->state)->scale = v;
}

void newton_instance_free(NeNewtonInstance* s, PmAllocator* a) {
    for (PmRealVector* v : {s->x, s->F, s->E, s->trial, s->dx, s->g, s->J})
        pm_real_vector_free(v, a);
    if (s->normal) pm_normal_solver_free(s->normal);
    pm_linear_solver_destroy(s->linear);
    pm_release(a, s);
}

void newton_destroy(PmMethodInstance* self) {
    auto* s = static_cast<NeNewtonInstance*>(self->state);
    // The allocator is read from the settings before s, which holds them, is released.
    PmAllocator* a = s->settings.allocator;
    newton_instance_free(s, a);
    pm_release(a, self);
}

void* newton_factory_create_op(PmMethodFactory* self, void* problem) {
    return ne_newton_instance_create(self, problem);
}

void newton_factory_destroy(PmMethodFactory* self) {
    auto* st = static_cast<NeNewtonSettings*>(self->state);
    // Same order here: the allocator is taken from st before st is released.
    PmAllocator* a = st->allocator;
    pm_release(a, st);
    pm_release(a, self);
}

}  // namespace

double ne_newton_residual_norm(const PmRealVector* v, uint64_t k) {
    // A k at or above the count gives an empty sum.
    const size_t count = k < v->count ? v->count - k : 0;
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) sum += v->data[i] * v->data[i];
    // The line search compares these norms: Inf with Inf or 0 with 0 would refuse every step.
    return pm_two_norm_from_sum(sum, count, [v](size_t i) { return v->data[i]; });
}

PmMethodFactory* ne_newton_factory_create(PmAllocator* a, const PmLinearSolverKind* kind,
                                          uint64_t iteration_limit, uint64_t halving_limit,
                                          uint64_t k_norm, uint64_t k_block, uint8_t fixed_count,
                                          uint8_t fallback, int16_t* counter) {
    auto* st = pm_alloc<NeNewtonSettings>(a, 1);
    auto* f = pm_alloc<PmMethodFactory>(a, 1);
    // If either allocation fails, both are released.
    if (!st || !f) {
        pm_release(a, st);
        pm_release(a, f);
        return nullptr;
    }
    *st = {a,       kind,        iteration_limit, halving_limit, k_norm,
           k_block, fixed_count, fallback,        counter};
    // A given counter starts at 0, so the first run either raises it to that run's
    // first-convergence iteration or sets it to -1.
    if (counter) *counter = 0;
    *f = {st, newton_factory_create_op, newton_factory_destroy};
    return f;
}

PmMethodFactory* ne_newton_factory(PmAllocator* a, const PmLinearSolverKind* kind,
                                   uint64_t iteration_limit, uint64_t halving_limit,
                                   uint8_t fixed_count, uint8_t fallback) {
    return ne_newton_factory_create(a, kind, iteration_limit, halving_limit, 0, 0, fixed_count,
                                    fallback, nullptr);
}

PmMethodFactory* ne_newton_factory_norm_skip(PmAllocator* a, const PmLinearSolverKind* kind,
                                             uint64_t iteration_limit, uint64_t halving_limit,
                                             uint64_t k_norm, uint8_t fixed_count,
                                             uint8_t fallback) {
    return ne_newton_factory_create(a, kind, iteration_limit, halving_limit, k_norm, 0, fixed_count,
                                    fallback, nullptr);
}

PmMethodFactory* ne_newton_factory_block(PmAllocator* a, const PmLinearSolverKind* kind,
                                         uint64_t iteration_limit, uint64_t halving_limit,
                                         uint64_t k_block, uint8_t fixed_count, uint8_t fallback) {
    return ne_newton_factory_create(a, kind, iteration_limit, halving_limit, 0, k_block,
                                    fixed_count, fallback, nullptr);
}

PmMethodFactory* ne_newton_factory_counted(PmAllocator* a, const PmLinearSolverKind* kind,
                                           uint64_t iteration_limit, uint64_t halving_limit,
                                           uint8_t fallback, int16_t* counter) {
    // The counted factory always runs the fixed count.
    return ne_newton_factory_create(a, kind, iteration_limit, halving_limit, 0, 0, 1, fallback,
                                    counter);
}

void* ne_newton_instance_create(PmMethodFactory* self, void* problem) {
    auto* settings = static_cast<NeNewtonSettings*>(self->state);
    auto* P = static_cast<PmNonlinearProblem*>(problem);
    PmAllocator* a = settings->allocator;
    const PmSparsityPattern* pat = P->pattern;
    // A block reduction beyond the unknowns leaves nothing to order: refuse it.
    if (settings->k_block > pat->n) return nullptr;
    auto* s = pm_alloc<NeNewtonInstance>(a, 1);
    if (!s) return nullptr;
    s->problem = P;
    // solved starts at 1, so statistics report nothing before the first run; scale starts at 1.0.
    s->solved = 1;
    s->scale = 1.0;
    s->settings = *settings;
    // x, trial and dx have n entries (the unknowns), F, E and g have m entries (the equations),
    // and J has one entry per pattern nonzero.
    s->x = pm_real_vector_new(pat->n, a);
    s->F = pm_real_vector_new(pat->m, a);
    s->E = pm_real_vector_new(pat->m, a);
    s->trial = pm_real_vector_new(pat->n, a);
    s->dx = pm_real_vector_new(pat->n, a);
    s->g = pm_real_vector_new(pat->m, a);
    s->J = pm_real_vector_new(pm_pattern_nnz(pat), a);
    bool ok = s->x && s->F && s->E && s->trial && s->dx && s->g && s->J;
    if (ok && settings->fallback) {
        s->normal = pm_normal_solver_new(pat, settings->kind, a);
        ok = s->normal != nullptr;
    }
    if (ok)
        ok = settings->kind->create_ex(settings->kind, &s->linear, pat,
                                       pat->n - settings->k_block) == 1;
    auto* inst = ok ? pm_alloc<PmMethodInstance>(a, 1) : nullptr;
    if (!inst) {
        newton_instance_free(s, a);
        return nullptr;
    }
    *inst = {s, newton_statistics, ne_newton_run, newton_set_scale, newton_destroy};
    return inst;
}

int ne_newton_run(PmMethodInstance* self, PmRealVector* xc) {
    auto* s = static_cast<NeNewtonInstance*>(self->state);
    const NeNewtonSettings& cfg = s->settings;
    PmNonlinearProblem* P = s->problem;
    PmRealVector* x = s->x;
    PmRealVector* F = s->F;
    PmRealVector* dx = s->dx;
    PmRealVector* trial = s->trial;
    const size_t n = x->count;
    const bool fixed = cfg.fixed_count != 0;
    // Zero would try no step length at all; one length is the least that moves.
    const uint64_t halvings = cfg.halving_limit ? cfg.halving_limit : 1;

    // solved stays 0 on every early return, so statistics then report the largest rows.
    s->solved = 0;
    pm_real_vector_copy(x, xc);
    P->residual(P, x, F);
    double h = ne_newton_residual_norm(F, 0);  // the norm each trial must fall below
    scaled_tolerance(s, x);
    uint64_t k = 0;  // trailing residuals left out of the norms and tests
    bool tail = false;
    bool cont = false;
    uint64_t i = 0;  // iterations
    uint64_t u = 0;  // iterations through the fallback
    uint64_t o = 0;  // the first iteration within tolerance, for the counter

    // With no iterations allowed, x is copied back unchanged and the final test decides the
    // result: 0, or 3 since i is 0.
    if (cfg.iteration_limit == 0) {
        pm_real_vector_copy(xc, x);
    } else {
        for (;;) {
            // The stop test runs before each iteration. It never runs in fixed-count mode, and it
            // is skipped after a step that earned a continuation.
            if (!fixed && !cont && within_tolerance(F, s->g, k)) {
                pm_real_vector_copy(xc, x);
                break;
            }
            ++i;
            // Once tail is set, norms and tests from this iteration on leave out the last k_norm
            // residuals.
            if (tail) k = cfg.k_norm;
            // F is negated in place to serve as the right-hand side -F; the line search overwrites
            // it with new residuals.
            for (size_t r = 0; r < F->count; ++r) F->data[r] = -F->data[r];
            P->jacobian(P, x, s->J);

            // Newton direction J dx = -F.
            int rc;
            // A Jacobian that does not factor counts toward u. Without the fallback the run ends
            // with 2 and xc still holds the start point.
            if (s->linear->factor(s->linear, s->J->data) == 1) {
                rc = s->linear->solve(s->linear, s->J->data, dx->data, F->data);
            } else {
                ++u;
                if (!cfg.fallback) return 2;
                rc = pm_normal_solver_solve(s->J->data, dx->data, F->data, s->normal, P->pattern);
            }
            // A failed solve ends the run with 2 before xc is written.
            if (rc != 1) return 2;

            // Halving line search; the last (smallest) length is taken when none reduces.
            double lambda = 1.0;
            double v = 0.0;
            bool accepted = false;
            // The lengths tried are 1, 1/2, 1/4 and so on. With halvings = 3 and no reduction,
            // trial ends at x + 0.25 dx and is still taken.
            for (uint64_t t = 0; t < halvings; ++t) {
                for (size_t c = 0; c < n; ++c) trial->data[c] = x->data[c] + lambda * dx->data[c];
                // Bitwise equality with x means lambda dx was lost in rounding. This shortcut is
                // not taken in fixed-count mode.
                if (!fixed && n > 0 && std::memcmp(trial->data, x->data, n * sizeof(double)) == 0) {
                    // The step vanished in rounding: take the full step without comparing.
                    for (size_t c = 0; c < n; ++c) trial->data[c] += dx->data[c];
                    P->residual(P, trial, F);
                    v = ne_newton_residual_norm(F, k);
                    accepted = true;
                    break;
                }
                P->residual(P, trial, F);
                v = ne_newton_residual_norm(F, k);
                if (v < h) {
                    accepted = true;
                    break;
                }
                lambda *= 0.5;
            }
            // No length reduced the norm; with k_norm set, the tail is switched on for the next
            // iteration.
            if (!accepted && cfg.k_norm != 0) tail = true;

            pm_real_vector_copy(x, trial);
            scaled_tolerance(s, x);
            // A step that still cuts the norm to a third, above the rounding level, earns
            // another even within tolerance.
            cont = v < kContinueRatio * h && above_rounding(F, s->g, k);
            // o keeps the first iteration whose result is within tolerance; it is tracked only
            // when a counter is given.
            if (cfg.counter && o == 0 && within_tolerance(F, s->g, k)) o = i;
            // At the limit the last iterate is copied out without updating h.
            if (i == cfg.iteration_limit) {
                pm_real_vector_copy(xc, x);
                break;
            }
            // This iteration's norm becomes the target for the next line search.
            h = v;
        }
    }

    // xc already holds the last iterate here. Failing both tests gives 2 when more than two
    // iterations ran and at least half went through the fallback, else 3. For example, i = 4 and u
    // = 2 give 2, while i = 2 and u = 2 give 3.
    if (!fixed && !within_tolerance(F, s->g, k) && !at_rounding_level(s, k))
        return (i > 2 && 2 * u >= i) ? 2 : 3;
    s->solved = 1;
    // -1 is kept once set, because a later run only raises a non-negative counter to its o, capped
    // at INT16_MAX. A run with o = 0 sets -1; this includes a run that is within tolerance before
    // its first iteration.
    if (cfg.counter) {
        if (o == 0)
            *cfg.counter = -1;
        else if (*cfg.counter >= 0 && *cfg.counter < static_cast<int64_t>(o))
            *cfg.counter = static_cast<int16_t>(o < INT16_MAX ? o : INT16_MAX);
    }
    return 0;
}
