// The trapezoidal step: its implicit problem over the whole state vector and the history
// (previous derivative and a counter) the rule needs.
#include "runtime/solvers/ne_trapezoidal_step.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/kernels/pm_kernels.h"

namespace {

// Shared by the implicit problem's callbacks and by the step object's history operations. x_prev,
// v and c hold one entry per variable of the cloned block; m_values and j_values hold one entry
// per stored entry of the mass and Jacobian patterns. The two iteration matrices read those two
// buffers.
struct TrapData {
    // tr_finish raises it by one per finished step, up to 2. After st_reset the first two steps
    // therefore use the one-step rule, and the third uses the trapezoidal rule.
    uint64_t counter;  // 2: trapezoidal rule; 0 and 1: one-step rule after a reset
    PmRealVector* x_prev;
    // The rate at x_prev: the trapezoidal rule uses it as the previous rate, and tr_finish
    // replaces it with the rate the finished step implies.
    PmRealVector* v;
    PmRealVector* c;
    PmRealVector* m_values;
    PmRealVector* j_values;
    double two_over_h;
    double one_over_h;
    NeDaeArgs local;  // views, refilled from the caller's block
    NeDaeArgs* clone;
    PmMatrixExpr* A2;  // J - (2/h) M
    PmMatrixExpr* A1;  // J - (1/h) M
    NeLocalStepProblem* problem;
    PmAllocator* allocator;
};

// The implicit problem's private record, and the step object's.
struct ProblemRecord {
    PmParamProblem* problem;
    PmAllocator* allocator;
};
struct StepRecord {
    PmAllocator* allocator;
    NeImplicitProblem* implicit;
};

TrapData* data_of(PmParamProblem* P) { return static_cast<TrapData*>(P->state); }

// Points the local block's discrete values and variables at the solver's current iterate. The
// other views stay as prepare or the clone set them.
void point(TrapData* d, const PmIntVector* p, const PmRealVector* x) {
    d->local.int_discrete = *p;
    d->local.vars = *x;
}

// With F0 the residual evaluator's value, F = F0 + M c. On the full rule c = (2/h)(x_prev - x) +
// v, else c = (1/h)(x_prev - x). Example: h = 0.1, x_prev = 1, v = 0.5, x = 1.1 on the full rule
// gives c = 20 * (-0.1) + 0.5 = -1.5.
void tr_residual(PmParamProblem* P, const PmIntVector* p, const PmRealVector* x, PmRealVector* F) {
    TrapData* d = data_of(P);
    point(d, p, x);
    NeLocalStepProblem* sp = d->problem;
    sp->residual->evaluate(&d->local, F, sp->residual->state);
    pm_expr_evaluate(sp->mass, &d->local, d->m_values);
    for (size_t i = 0; i < d->c->count; ++i) d->c->data[i] = d->x_prev->data[i] - x->data[i];
    if (d->counter == 2) {
        for (size_t i = 0; i < d->c->count; ++i)
            d->c->data[i] = d->two_over_h * d->c->data[i] + d->v->data[i];
    } else {
        for (size_t i = 0; i < d->c->count; ++i) d->c->data[i] = d->one_over_h * d->c->data[i];
    }
    pm_sparse_mul_add(F, d->m_values, sp->mass->pattern, d->c);
}

// Fills both value buffers first, because A2 and A1 are sums over constant leaves on m_values and
// j_values and only read what those buffers hold. The result is J plus M times the derivative of
// c, which is -2/h or -1/h.
void tr_jacobian(PmParamProblem* P, const PmIntVector* p, const PmRealVector* x, PmRealVector* J) {
    TrapData* d = data_of(P);
    point(d, p, x);
    pm_expr_evaluate(d->problem->mass, &d->local, d->m_values);
    pm_expr_evaluate(d->problem->jacobian, &d->local, d->j_values);
    pm_expr_evaluate(d->counter == 2 ? d->A2 : d->A1, &d->local, J);
}

// This callback and tr_update only forward to the step problem's evaluators at the iterate.
void tr_tolerance(PmParamProblem* P, const PmIntVector* p, const PmRealVector* x, PmRealVector* g) {
    TrapData* d = data_of(P);
    point(d, p, x);
    d->problem->tolerance->evaluate(&d->local, g, d->problem->tolerance->state);
}

void tr_update(PmParamProblem* P, const PmIntVector* p_in, const PmRealVector* x,
               PmIntVector* p_out) {
    TrapData* d = data_of(P);
    point(d, p_in, x);
    d->problem->parameters->evaluate(&d->local, p_out, d->problem->parameters->state);
}

// Owned by the implicit problem, which frees it.
void tr_param_destroy(PmParamProblem*) {}

TrapData* data_of(const NeImplicitProblem* ip) {
    return data_of(static_cast<ProblemRecord*>(ip->data)->problem);
}

// Starts a step: the caller's block becomes the local views, and its states become both x_prev and
// the Newton start u.
void tr_prepare(NeImplicitProblem* ip, const NeDaeArgs* args, PmRealVector* u) {
    TrapData* d = data_of(ip);
    d->local = *args;
    pm_real_vector_copy_into(d->x_prev, &args->vars);
    pm_real_vector_copy_into(u, &args->vars);
}

// Ends a step at the solution u: passes u on through work and points local back at the clone's
// views. It then rebuilds v. On the full rule v = (2/h)(u - x_prev) - v_old; with h = 0.1, x_prev
// = 1, u = 1.1 and v_old = 0.5 this gives 2 - 0.5 = 1.5, whose mean with 0.5 is the step's slope
// 1. On the one-step rule v = (u - x_prev)/h.
void tr_finish(NeImplicitProblem* ip, const NeDaeArgs*, const PmRealVector* u, PmRealVector* work) {
    TrapData* d = data_of(ip);
    pm_real_vector_copy_into(work, u);
    d->local = *d->clone;
    for (size_t i = 0; i < d->c->count; ++i) d->c->data[i] = u->data[i] - d->x_prev->data[i];
    if (d->counter == 2) {
        for (size_t i = 0; i < d->c->count; ++i) {
            d->c->data[i] = d->two_over_h * d->c->data[i];
            d->v->data[i] = d->c->data[i] - d->v->data[i];
        }
    } else {
        for (size_t i = 0; i < d->c->count; ++i) d->v->data[i] = d->one_over_h * d->c->data[i];
    }
    if (d->counter < 2) ++d->counter;
}

NeDaeSizes* tr_sizes(NeDaeSizes* out, const NeImplicitProblem* ip) {
    return ne_dae_sizes_of_args(out, data_of(ip)->clone);
}

void tr_translate(PmMethodStatistics* out, const NeImplicitProblem*,
                  const PmMethodStatistics* stats) {
    *out = *stats;
}

// Frees the record and everything it owns, the step problem included.
void data_free(TrapData* d) {
    PmAllocator* a = d->allocator;
    for (PmRealVector* v : {d->x_prev, d->v, d->c, d->m_values, d->j_values})
        pm_real_vector_free(v, a);
    if (d->clone) ne_dae_args_free(d->clone, a);
    ne_local_step_problem_free(d->problem, a);
    pm_expr_destroy(d->A2);
    pm_expr_destroy(d->A1);
    pm_release(a, d);
}

// The param problem's own destroy does nothing, so this releases the param problem, the problem
// record and the implicit problem after the shared record.
void tr_destroy(NeImplicitProblem* ip) {
    auto* r = static_cast<ProblemRecord*>(ip->data);
    PmAllocator* a = r->allocator;
    data_free(data_of(r->problem));
    pm_release(a, r->problem);
    pm_release(a, r);
    pm_release(a, ip);
}

TrapData* step_data(NeLocalStep* self) {
    return data_of(static_cast<StepRecord*>(self->data)->implicit);
}

// Gives the full rule a starting rate: v becomes the direction solver's result at args, so the
// next step runs the trapezoidal rule at once.
void st_start_from_derivative(NeLocalStep* self, const NeDaeArgs* args) {
    TrapData* d = step_data(self);
    d->counter = 2;
    NeDirectionSolver* ds = d->problem->direction;
    ds->solve(args, d->v, ds->state);
}

// The history holds the n entries of v plus one slot for the counter, the layout st_take writes
// and st_restore reads.
size_t st_state_size(NeLocalStep* self) { return step_data(self)->v->count + 1; }

void st_reset(NeLocalStep* self) { step_data(self)->counter = 0; }

void st_take(NeLocalStep* self, PmRealVector* out) {
    TrapData* d = step_data(self);
    std::memcpy(out->data, d->v->data, d->v->count * sizeof(double));
    out->data[d->v->count] = static_cast<double>(d->counter);
}

void st_restore(NeLocalStep* self, const PmRealVector* saved) {
    TrapData* d = step_data(self);
    std::memcpy(d->v->data, saved->data, d->v->count * sizeof(double));
    const double c = saved->data[d->v->count];
    // A damaged count is no count the rule knows: anything but 0 and 1 is the full rule.
    d->counter = (c == 0.0 || c == 1.0) ? static_cast<uint64_t>(c) : 2;
}

// Destroys the stepper before the implicit problem it was created over.
void st_destroy(NeLocalStep* self) {
    auto* r = static_cast<StepRecord*>(self->data);
    PmAllocator* a = r->allocator;
    if (self->stepper) self->stepper->destroy(self->stepper);
    r->implicit->destroy(r->implicit);
    pm_release(a, r);
    pm_release(a, self);
}

// J + s M over constant leaves on the two value buffers.
PmMatrixExpr* iteration_matrix(TrapData* d, double s) {
    PmAllocator* a = d->allocator;
    // Both leaves share the value buffers and take their views from the clone, so refreshing
    // m_values and j_values in tr_jacobian is what updates A2 and A1.
    PmMatrixExpr* J = pm_matfun_constant(d->problem->jacobian->pattern, d->j_values, d->clone, a);
    PmMatrixExpr* M = pm_matfun_constant(d->problem->mass->pattern, d->m_values, d->clone, a);
    return pm_expr_sum(J, M ? pm_matfun_scaled(s, M, a) : nullptr, a);
}

// The implicit problem over a new private record; NULL (the step problem freed) on failure.
NeImplicitProblem* implicit_create(NeLocalStepProblem* sp, PmAllocator* a) {
    // On any failure the step problem is freed: directly when this allocation fails, and through
    // data_free later.
    auto* d = pm_alloc<TrapData>(a, 1);
    if (!d) {
        ne_local_step_problem_free(sp, a);
        return nullptr;
    }
    d->allocator = a;
    d->problem = sp;
    // A new step starts on the full rule; st_reset sends it back to the one-step rule.
    d->counter = 2;
    d->clone = ne_dae_args_clone(sp->residual->input_block(sp->residual), a);
    // n is 0 when the clone failed; ok below then fails the build anyway.
    const size_t n = d->clone ? d->clone->vars.count : 0;
    d->x_prev = pm_real_vector_new(n, a);
    d->v = pm_real_vector_new(n, a);
    d->c = pm_real_vector_new(n, a);
    d->m_values = pm_real_vector_new(pm_pattern_nnz(sp->mass->pattern), a);
    d->j_values = pm_real_vector_new(pm_pattern_nnz(sp->jacobian->pattern), a);
    // The caller accepts only a positive finite step, so both factors are finite and positive; for
    // example, h = 0.5 gives 4 and 2.
    d->two_over_h = 2.0 / sp->step;
    d->one_over_h = 1.0 / sp->step;
    bool ok = d->clone && d->x_prev && d->v && d->c && d->m_values && d->j_values;
    if (ok) {
        // The local views start as the clone's before the iteration matrices are built.
        d->local = *d->clone;
        d->A2 = iteration_matrix(d, -d->two_over_h);
        d->A1 = iteration_matrix(d, -d->one_over_h);
        ok = d->A2 && d->A1;
    }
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
          tr_residual, tr_jacobian,     tr_tolerance,
          tr_update,   tr_param_destroy};
    *r = {P, a};
    *ip = {};
    // The param problem's state is the record d, its pattern is A2's, and its discrete count comes
    // from the clone.
    ip->problem = P;
    ip->data = r;
    ip->prepare = tr_prepare;
    ip->finish = tr_finish;
    ip->sizes = tr_sizes;
    ip->translate = tr_translate;
    ip->destroy = tr_destroy;
    return ip;
}

}  // namespace

NeLocalStep* ne_trapezoidal_step_create(NeLocalStepProblem* sp, PmAllocator* a) {
    if (!sp) return nullptr;
    if (!(sp->step > 0.0) || !std::isfinite(sp->step)) {
        // A step that is not a positive finite size has no iteration matrix.
        ne_local_step_problem_free(sp, a);
        return nullptr;
    }
    // Read before implicit_create, which frees sp when it fails.
    PmMethodFactory* factory = sp->factory;
    NeImplicitProblem* ip = implicit_create(sp, a);
    if (!ip) return nullptr;
    auto* r = pm_alloc<StepRecord>(a, 1);
    auto* self = r ? pm_alloc<NeLocalStep>(a, 1) : nullptr;
    NeNewtonStep* stepper = self ? ne_newton_step_create(factory, ip, -1.0, a) : nullptr;
    if (!stepper) {
        pm_release(a, self);
        pm_release(a, r);
        ip->destroy(ip);
        return nullptr;
    }
    *r = {a, ip};
    *self = {};
    self->data = r;
    self->stepper = stepper;
    self->history = 1;
    self->start_from_derivative = st_start_from_derivative;
    self->state_size = st_state_size;
    self->reset = st_reset;
    self->restore = st_restore;
    self->take = st_take;
    self->destroy = st_destroy;
    return self;
}
