// The problem adapter: a factory over PmNonlinearProblems serving PmParamProblems, with the
// run's parameter vector put before the point in every evaluation.
#include "runtime/solvers/nonlinear/ne_newton.h"

namespace {

// inner is destroyed together with the adapter; allocator serves every record the adapter makes.
struct AdapterFactoryState {
    PmMethodFactory* inner;
    PmAllocator* allocator;
};

// State of the plain problem seen by the inner instance.
struct AdaptedProblem {
    PmParamProblem* P;
    // Sized to P's param_count; ai_run overwrites it before each run, and every evaluation passes
    // it to P.
    PmIntVector p;
};

struct AdaptedInstance {
    PmAllocator* allocator;
    PmNonlinearProblem* problem;
    PmMethodInstance* inner;
};

// Forwards to the parameter problem with the buffered parameters placed before the point; the
// jacobian and tolerance forwarders below do the same.
void ap_residual(PmNonlinearProblem* self, const PmRealVector* x, PmRealVector* F) {
    auto* s = static_cast<AdaptedProblem*>(self->state);
    s->P->residual(s->P, &s->p, x, F);
}

void ap_jacobian(PmNonlinearProblem* self, const PmRealVector* x, PmRealVector* J) {
    auto* s = static_cast<AdaptedProblem*>(self->state);
    s->P->jacobian(s->P, &s->p, x, J);
}

void ap_tolerance(PmNonlinearProblem* self, const PmRealVector* x, PmRealVector* g) {
    auto* s = static_cast<AdaptedProblem*>(self->state);
    s->P->tolerance(s->P, &s->p, x, g);
}

// The adapted instance frees the problem record itself.
void ap_destroy(PmNonlinearProblem*) {}

// Example: a buffer of 3 and a caller's vector of 2 replace entries 0 and 1 only. The inner
// method's code is passed through unchanged.
int ai_run(PmParamMethodInstance* self, PmIntVector* p, PmRealVector* x) {
    auto* s = static_cast<AdaptedInstance*>(self->state);
    auto* ap = static_cast<AdaptedProblem*>(s->problem->state);
    // Copy no more than either vector holds: a short caller's vector leaves the tail as it was.
    const size_t c = p->count < ap->p.count ? p->count : ap->p.count;
    for (size_t i = 0; i < c; ++i) ap->p.data[i] = p->data[i];
    return s->inner->run(s->inner, x);
}

PmMethodStatistics ai_statistics(PmParamMethodInstance* self) {
    auto* s = static_cast<AdaptedInstance*>(self->state);
    return s->inner->statistics(s->inner);
}

void ai_notify(PmParamMethodInstance* self, double v) {
    auto* s = static_cast<AdaptedInstance*>(self->state);
    s->inner->notify(s->inner, v);
}

// The inner method is destroyed first because it was built over the problem record. ap is reached
// only through problem->state, so it is freed here only when that record exists.
void adapted_free(AdaptedInstance* s, PmAllocator* a) {
    if (s->inner) s->inner->destroy(s->inner);
    if (s->problem) {
        auto* ap = static_cast<AdaptedProblem*>(s->problem->state);
        if (ap) pm_int_vector_release(&ap->p, a);
        pm_release(a, ap);
        pm_release(a, s->problem);
    }
    pm_release(a, s);
}

void ai_destroy(PmParamMethodInstance* self) {
    auto* s = static_cast<AdaptedInstance*>(self->state);
    PmAllocator* a = s->allocator;
    adapted_free(s, a);
    pm_release(a, self);
}

// The adapter owns the inner factory and destroys it along with its own two records.
void adapter_factory_destroy(PmMethodFactory* self) {
    auto* f = static_cast<AdapterFactoryState*>(self->state);
    PmAllocator* a = f->allocator;
    f->inner->destroy(f->inner);
    pm_release(a, f);
    pm_release(a, self);
}

}  // namespace

// Takes over inner: on an allocation failure it is destroyed before NULL is returned. A NULL inner
// gives NULL with nothing allocated.
PmMethodFactory* ne_problem_adapter_factory_create(PmMethodFactory* inner, PmAllocator* a) {
    if (!inner) return nullptr;
    auto* st = pm_alloc<AdapterFactoryState>(a, 1);
    auto* f = pm_alloc<PmMethodFactory>(a, 1);
    if (!st || !f) {
        // The inner factory was handed over: it goes with the failed adapter.
        inner->destroy(inner);
        pm_release(a, st);
        pm_release(a, f);
        return nullptr;
    }
    *st = {inner, a};
    *f = {st, ne_problem_adapter_create_instance, adapter_factory_destroy};
    return f;
}

// Builds the AdaptedProblem, a plain problem over P's pattern, the inner method and the parameter
// instance in turn; ok tracks each stage, and one failure path releases whatever exists.
void* ne_problem_adapter_create_instance(PmMethodFactory* self, void* problem) {
    auto* f = static_cast<AdapterFactoryState*>(self->state);
    auto* P = static_cast<PmParamProblem*>(problem);
    PmAllocator* a = f->allocator;
    auto* s = pm_alloc<AdaptedInstance>(a, 1);
    if (!s) return nullptr;
    s->allocator = a;
    auto* ap = pm_alloc<AdaptedProblem>(a, 1);
    s->problem = pm_alloc<PmNonlinearProblem>(a, 1);
    bool ok = ap && s->problem;
    // Linked before the check so that adapted_free can reach ap whenever the problem record
    // exists.
    if (s->problem) s->problem->state = ap;
    if (ok) {
        ap->P = P;
        ok = pm_int_vector_init(&ap->p, P->param_count, a) == 0;
    }
    if (ok) {
        *s->problem = {ap, P->pattern, ap_residual, ap_jacobian, ap_tolerance, ap_destroy};
        s->inner = pm_method_factory_create(f->inner, s->problem);
        ok = s->inner != nullptr;
    }
    auto* inst = ok ? pm_alloc<PmParamMethodInstance>(a, 1) : nullptr;
    if (!inst) {
        // Without a problem record, adapted_free cannot reach ap, so it is released here.
        if (!s->problem) pm_release(a, ap);
        adapted_free(s, a);
        return nullptr;
    }
    *inst = {s, ai_run, ai_statistics, ai_notify, ai_destroy};
    return inst;
}
