// The one-step rules' implicit problem over the whole state vector, with the derivative
// history the trapezoidal rule needs.
#include "runtime/transforms/local/ne_implicit_step_problem.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/kernels/pm_kernels.h"

namespace {

// Per-problem state reached from the param callbacks through P->state and from the
// implicit-problem hooks through ProblemRecord. The iteration matrices A2 and A1 are built over
// the two value buffers and over the addresses of c2 and c1, so these are updated in place.
struct StepData {
    // With history on, st_finish advances this from 0 to 1 to 2. After a reset, the first two
    // accepted steps therefore use backward Euler, which needs no stored derivative, and every
    // later step uses the trapezoidal rule.
    uint64_t scheme;  // 2: trapezoidal rule; 0 and 1: backward Euler
    bool history;
    // Start of the current step, set by st_prepare. Both the residual and st_finish measure x -
    // x_prev against it.
    PmRealVector* x_prev;
    PmRealVector* v;  // d, the derivative at x_prev
    // Scratch of n entries holding the per-step factor that st_residual multiplies by M.
    PmRealVector* c;
    // Sized to the nonzeros of the mass pattern, as j_values is to the nonzeros of the Jacobian
    // pattern. st_jacobian refills both before evaluating A1 or A2.
    PmRealVector* m_values;
    PmRealVector* j_values;
    double c2;        // -2/h
    double c1;        // -1/h
    NeDaeArgs local;  // views, refilled from the caller's block
    // An owned copy of the residual's input block. It fixes n and the integer count, and local is
    // set back to it after each accepted step so that local stops viewing the caller's storage.
    NeDaeArgs* clone;
    PmMatrixExpr* A2;  // J + c2 M
    PmMatrixExpr* A1;  // J + c1 M
    NeLocalStepProblem* problem;
    PmAllocator* allocator;
};

// The implicit problem's private record.
struct ProblemRecord {
    PmParamProblem* problem;
    PmAllocator* allocator;
};

StepData* data_of(PmParamProblem* P) { return static_cast<StepData*>(P->state); }
StepData* data_of(const NeImplicitProblem* ip) {
    return data_of(static_cast<ProblemRecord*>(ip->data)->problem);
}

// Only re-points the two views. Every other field of local stays as st_prepare, st_finish or
// creation left it.
void point(StepData* d, const PmIntVector* p, const PmRealVector* x) {
    d->local.int_discrete = *p;
    d->local.vars = *x;
}

// F = f(x) + M (c (x - x_prev) + b), b = d for the trapezoidal rule and 0 otherwise.
void st_residual(PmParamProblem* P, const PmIntVector* p, const PmRealVector* x, PmRealVector* F) {
    StepData* d = data_of(P);
    point(d, p, x);
    NeLocalStepProblem* sp = d->problem;
    sp->residual->evaluate(&d->local, F, sp->residual->state);
    pm_expr_evaluate(sp->mass, &d->local, d->m_values);
    const double* xp = d->x_prev->data;
    double* c = d->c->data;
    // Example with h = 0.1, so c2 = -20 and c1 = -10. If x - xp = 0.01 and d = 0.5, the
    // trapezoidal rule gives c = -0.2 + 0.5 = 0.3, and backward Euler gives c = -0.1.
    if (d->scheme == 2) {
        for (size_t i = 0; i < d->c->count; ++i)
            c[i] = d->c2 * (x->data[i] - xp[i]) + d->v->data[i];
    } else {
        for (size_t i = 0; i < d->c->count; ++i) c[i] = d->c1 * (x->data[i] - xp[i]);
    }
    // Adds M·c to f(x) in place. F = 0 then means M(2(x - xp)/h - d) = f for scheme 2, or M(x -
    // xp)/h = f otherwise.
    pm_sparse_mul_add(F, d->m_values, sp->mass->pattern, d->c);
}

// The iteration matrix is J + s·M, with s the active rule's coefficient. Both value buffers are
// refreshed at x before A1 or A2 is evaluated, because those matrices read them.
void st_jacobian(PmParamProblem* P, const PmIntVector* p, const PmRealVector* x, PmRealVector* J) {
    StepData* d = data_of(P);
    point(d, p, x);
    pm_expr_evaluate(d->problem->mass, &d->local, d->m_values);
    pm_expr_evaluate(d->problem->jacobian, &d->local, d->j_values);
    pm_expr_evaluate(d->scheme == 2 ? d->A2 : d->A1, &d->local, J);
}

void st_tolerance(PmParamProblem* P, const PmIntVector* p, const PmRealVector* x, PmRealVector* g) {
    StepData* d = data_of(P);
    point(d, p, x);
    d->problem->tolerance->evaluate(&d->local, g, d->problem->tolerance->state);
}

// The network's parameter callback gives the next integer parameters p_out at (p_in, x).
void st_update(PmParamProblem* P, const PmIntVector* p_in, const PmRealVector* x,
               PmIntVector* p_out) {
    StepData* d = data_of(P);
    point(d, p_in, x);
    d->problem->parameters->evaluate(&d->local, p_out, d->problem->parameters->state);
}

// Owned by the implicit problem, which frees it.
void st_param_destroy(PmParamProblem*) {}

// The previous point and the Newton starting guess u both start from the block's variables. local
// takes the caller's whole block so that later point() calls keep its other vectors.
void st_prepare(NeImplicitProblem* ip, const NeDaeArgs* args, PmRealVector* u) {
    StepData* d = data_of(ip);
    d->local = *args;
    pm_real_vector_copy_into(d->x_prev, &args->vars);
    pm_real_vector_copy_into(u, &args->vars);
}

// Accepts the step at u.
void st_finish(NeImplicitProblem* ip, const NeDaeArgs*, const PmRealVector* u, PmRealVector* work) {
    StepData* d = data_of(ip);
    pm_real_vector_copy_into(work, u);
    d->local = *d->clone;
    // Without history, scheme stays 0 and v is never written.
    if (!d->history) return;
    const double* xp = d->x_prev->data;
    double* v = d->v->data;
    if (d->scheme == 2) {
        // The trapezoidal derivative at the accepted point is d_new = 2(u - xp)/h - d_old. For
        // example, h = 0.1, u - xp = 0.01 and d_old = 0.5 give 0.2 - 0.5 = -0.3.
        for (size_t i = 0; i < d->v->count; ++i) v[i] = -d->c2 * (u->data[i] - xp[i]) - v[i];
    } else {
        // Backward Euler's derivative is (u - xp)/h, which is what seeds d for the trapezoidal
        // rule later.
        for (size_t i = 0; i < d->v->count; ++i) v[i] = -d->c1 * (u->data[i] - xp[i]);
    }
    // Saturates at 2. After one accepted step from 0 the scheme is 1, and after two it is 2.
    if (d->scheme < 2) ++d->scheme;
}

NeDaeSizes* st_sizes(NeDaeSizes* out, const NeImplicitProblem* ip) {
    return ne_dae_sizes_of_args(out, data_of(ip)->clone);
}

void st_translate(PmMethodStatistics* out, const NeImplicitProblem*,
                  const PmMethodStatistics* stats) {
    *out = *stats;
}

// Frees everything StepData holds, including the step problem itself. It serves both the creation
// failure path and st_destroy.
void data_free(StepData* d) {
    PmAllocator* a = d->allocator;
    for (PmRealVector* v : {d->x_prev, d->v, d->c, d->m_values, d->j_values})
        pm_real_vector_free(v, a);
    if (d->clone) ne_dae_args_free(d->clone, a);
    ne_local_step_problem_free(d->problem, a);
    pm_expr_destroy(d->A2);
    pm_expr_destroy(d->A1);
    pm_release(a, d);
}

// Frees the data first, through P->state, and only then P, the record and ip.
void st_destroy(NeImplicitProblem* ip) {
    auto* r = static_cast<ProblemRecord*>(ip->data);
    PmAllocator* a = r->allocator;
    data_free(data_of(r->problem));
    pm_release(a, r->problem);
    pm_release(a, r);
    pm_release(a, ip);
}

// J + s M over constant leaves on the two value buffers, s read at every evaluation.
PmMatrixExpr* iteration_matrix(StepData* d, const double* s) {
    PmAllocator* a = d->allocator;
    PmMatrixExpr* J = pm_matfun_constant(d->problem->jacobian->pattern, d->j_values, d->clone, a);
    PmMatrixExpr* M = pm_matfun_constant(d->problem->mass->pattern, d->m_values, d->clone, a);
    // The scaled mass term is built only when the mass leaf was created.
    return pm_expr_sum(J, M ? pm_expr_scale_by_ref(s, M, a) : nullptr, a);
}

}  // namespace

NeImplicitProblem* ne_implicit_step_problem_create(NeLocalStepProblem* sp, bool history,
                                                   PmAllocator* a) {
    // A null problem leaves nothing to free.
    if (!sp) return nullptr;
    // The negated comparison also rejects a NaN step, and isfinite rejects an infinite one.
    if (!(sp->step > 0.0) || !std::isfinite(sp->step)) {
        // A step that is not a positive finite size has no iteration matrix.
        ne_local_step_problem_free(sp, a);
        return nullptr;
    }
    auto* d = pm_alloc<StepData>(a, 1);
    if (!d) {
        ne_local_step_problem_free(sp, a);
        return nullptr;
    }
    d->allocator = a;
    d->problem = sp;
    d->history = history;
    d->scheme = history ? 2 : 0;
    d->clone = ne_dae_args_clone(sp->residual->input_block(sp->residual), a);
    // n is 0 when the clone failed; ok below is false in that case anyway.
    const size_t n = d->clone ? d->clone->vars.count : 0;
    d->x_prev = pm_real_vector_new(n, a);
    d->v = pm_real_vector_new(n, a);
    d->c = pm_real_vector_new(n, a);
    d->m_values = pm_real_vector_new(pm_pattern_nnz(sp->mass->pattern), a);
    d->j_values = pm_real_vector_new(pm_pattern_nnz(sp->jacobian->pattern), a);
    // For example, a step of 0.01 gives c2 = -200 and c1 = -100.
    d->c2 = -2.0 / sp->step;
    d->c1 = -1.0 / sp->step;
    bool ok = d->clone && d->x_prev && d->v && d->c && d->m_values && d->j_values;
    if (ok) {
        d->local = *d->clone;
        d->A2 = iteration_matrix(d, &d->c2);
        d->A1 = iteration_matrix(d, &d->c1);
        ok = d->A2 && d->A1;
    }
    // Each allocation is tried only if the one before it succeeded. Any failure releases what
    // exists, and data_free also frees the step problem, keeping the ownership rule.
    auto* P = ok ? pm_alloc<PmParamProblem>(a, 1) : nullptr;
    auto* r = P ? pm_alloc<ProblemRecord>(a, 1) : nullptr;
    auto* ip = r ? pm_alloc<NeImplicitProblem>(a, 1) : nullptr;
    if (!ip) {
        pm_release(a, P);
        pm_release(a, r);
        data_free(d);
        return nullptr;
    }
    *P = {d,           d->A2->pattern,  d->clone->int_discrete.count,
          st_residual, st_jacobian,     st_tolerance,
          st_update,   st_param_destroy};
    *r = {P, a};
    *ip = {};
    ip->problem = P;
    ip->data = r;
    ip->prepare = st_prepare;
    ip->finish = st_finish;
    ip->sizes = st_sizes;
    ip->translate = st_translate;
    ip->destroy = st_destroy;
    return ip;
}

// Makes the very next step trapezoidal, with d taken from the direction solver at args, skipping
// the two backward-Euler steps that a reset would give.
void ne_implicit_step_start(NeImplicitProblem* ip, const NeDaeArgs* args) {
    StepData* d = data_of(ip);
    d->scheme = 2;
    NeDirectionSolver* ds = d->problem->direction;
    ds->solve(args, d->v, ds->state);
}

void ne_implicit_step_reset(NeImplicitProblem* ip) { data_of(ip)->scheme = 0; }

size_t ne_implicit_step_state_size(const NeImplicitProblem* ip) {
    // The extra entry is the scheme word, stored as a double after the n derivative entries.
    return data_of(ip)->v->count + 1;
}

void ne_implicit_step_take(const NeImplicitProblem* ip, PmRealVector* out) {
    StepData* d = data_of(ip);
    std::memcpy(out->data, d->v->data, d->v->count * sizeof(double));
    out->data[d->v->count] = static_cast<double>(d->scheme);
}

void ne_implicit_step_restore(NeImplicitProblem* ip, const PmRealVector* saved) {
    StepData* d = data_of(ip);
    std::memcpy(d->v->data, saved->data, d->v->count * sizeof(double));
    // For example, a saved 1.0 leaves one more backward-Euler step, while 3.0 or NaN gives scheme
    // 2.
    const double c = saved->data[d->v->count];
    // A damaged scheme word is no rule the step knows: anything but 0 and 1 is the full rule.
    d->scheme = (c == 0.0 || c == 1.0) ? static_cast<uint64_t>(c) : 2;
}

void ne_implicit_step_set_size(NeImplicitProblem* ip, double h) {
    StepData* d = data_of(ip);
    // st_residual and st_finish read these same fields, so the whole next step uses the new h.
    d->c1 = -1.0 / h;
    d->c2 = -2.0 / h;
}

NeLocalStepProblem* ne_implicit_step_local_problem(const NeImplicitProblem* ip) {
    return data_of(ip)->problem;
}

// The step objects of the one-step rules.
namespace {

// The step object's private record. The implicit problem it points to belongs to the Newton
// stepper.
struct StepRecord {
    PmAllocator* allocator;
    NeImplicitProblem* implicit;
};

NeImplicitProblem* implicit_of(NeLocalStep* self) {
    return static_cast<StepRecord*>(self->data)->implicit;
}

void so_start(NeLocalStep* self, const NeDaeArgs* args) {
    ne_implicit_step_start(implicit_of(self), args);
}
size_t so_state_size(NeLocalStep* self) { return ne_implicit_step_state_size(implicit_of(self)); }
void so_reset(NeLocalStep* self) { ne_implicit_step_reset(implicit_of(self)); }
void so_restore(NeLocalStep* self, const PmRealVector* saved) {
    ne_implicit_step_restore(implicit_of(self), saved);
}
void so_take(NeLocalStep* self, PmRealVector* out) {
    ne_implicit_step_take(implicit_of(self), out);
}

// The history-free variants report a state size of 0, so callers snapshot nothing and start, reset
// and restore have no effect.
void so_start_none(NeLocalStep*, const NeDaeArgs*) {}
size_t so_state_size_none(NeLocalStep*) { return 0; }
void so_reset_none(NeLocalStep*) {}
void so_restore_none(NeLocalStep*, const PmRealVector*) {}
void so_take_none(NeLocalStep*, PmRealVector*) {}

// The stepper owns the implicit problem.
void so_destroy(NeLocalStep* self) {
    auto* r = static_cast<StepRecord*>(self->data);
    PmAllocator* a = r->allocator;
    if (self->stepper) self->stepper->destroy(self->stepper);
    pm_release(a, r);
    pm_release(a, self);
}

}  // namespace

NeLocalStep* ne_implicit_step_object_create(NeLocalStepProblem* sp, bool history, PmAllocator* a) {
    if (!sp) return nullptr;
    // Read before the call, because ne_implicit_step_problem_create takes the step problem into
    // its ownership.
    PmMethodFactory* factory = sp->factory;
    NeImplicitProblem* ip = ne_implicit_step_problem_create(sp, history, a);
    if (!ip) return nullptr;
    auto* r = pm_alloc<StepRecord>(a, 1);
    auto* self = r ? pm_alloc<NeLocalStep>(a, 1) : nullptr;
    if (!self) {
        pm_release(a, r);
        // Destroys the whole implicit problem, which also frees the step problem.
        ip->destroy(ip);
        return nullptr;
    }
    NeNewtonStep* stepper = ne_newton_step_create_self_aux(factory, ip, -1.0, a);
    if (!stepper) {
        pm_release(a, self);
        pm_release(a, r);
        return nullptr;
    }
    *r = {a, ip};
    *self = {};
    self->data = r;
    self->stepper = stepper;
    // Mirrors which set of history hooks is installed below.
    self->history = history ? 1 : 0;
    self->start_from_derivative = history ? so_start : so_start_none;
    self->state_size = history ? so_state_size : so_state_size_none;
    self->reset = history ? so_reset : so_reset_none;
    self->restore = history ? so_restore : so_restore_none;
    self->take = history ? so_take : so_take_none;
    self->destroy = so_destroy;
    return self;
}
