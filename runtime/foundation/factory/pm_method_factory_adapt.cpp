// The adapter that serves parameter problems with a plain-problem factory, and the shift
// factory that turns a problem into a homotopy for continuation.
#include "runtime/foundation/factory/pm_method_factory.h"

#include <initializer_list>

namespace {

// Adapter: the adapted problem evaluates P at the parameters that update gives for x.
struct AdapterFactory {
    // Factory that makes the solving method for each adapted problem; the adapter owns it and
    // destroys it in ad_factory_destroy.
    PmMethodFactory* inner;
    PmAllocator* allocator;
};

// State behind the plain problem handed to the inner method: p_in is the parameter vector the run
// started from, and p_out gets update's result at every evaluation, so it always holds the
// parameters for the last x a callback saw.
struct AdaptedProblem {
    PmParamProblem* P;
    PmAllocator* allocator;
    PmIntVector p_in;
    PmIntVector p_out;
};

// The inner instance was built on `adapted` and calls back into it, so `adapted` and its state
// must outlive `inner`; ad_destroy tears them down in that order.
struct AdapterInstance {
    PmAllocator* allocator;
    PmNonlinearProblem* adapted;
    PmMethodInstance* inner;
};

// Parameters are always derived from the run's start p_in, never from the previous p_out, so the
// residual, Jacobian and tolerance at one x all see the same parameters.
void ad_residual(PmNonlinearProblem* self, const PmRealVector* x, PmRealVector* F) {
    auto* s = static_cast<AdaptedProblem*>(self->state);
    s->P->update(s->P, &s->p_in, x, &s->p_out);
    s->P->residual(s->P, &s->p_out, x, F);
}

void ad_jacobian(PmNonlinearProblem* self, const PmRealVector* x, PmRealVector* J) {
    auto* s = static_cast<AdaptedProblem*>(self->state);
    s->P->update(s->P, &s->p_in, x, &s->p_out);
    s->P->jacobian(s->P, &s->p_out, x, J);
}

void ad_tolerance(PmNonlinearProblem* self, const PmRealVector* x, PmRealVector* g) {
    auto* s = static_cast<AdaptedProblem*>(self->state);
    s->P->update(s->P, &s->p_in, x, &s->p_out);
    s->P->tolerance(s->P, &s->p_out, x, g);
}

// Owned by the adapter instance, which frees it; nothing to do when called directly.
void ad_problem_destroy(PmNonlinearProblem*) {}

// p is both in and out. After the inner run, p receives the parameters from the last evaluation;
// that matches the returned x only if the inner method's last evaluation was at that x.
int ad_run(PmParamMethodInstance* self, PmIntVector* p, PmRealVector* x) {
    auto* s = static_cast<AdapterInstance*>(self->state);
    auto* st = static_cast<AdaptedProblem*>(s->adapted->state);
    pm_int_vector_copy(&st->p_in, p);
    // A run that evaluates nothing hands back the caller's parameters unchanged.
    pm_int_vector_copy(&st->p_out, p);
    const int r = s->inner->run(s->inner, x);
    pm_int_vector_copy(p, &st->p_out);
    return r;
}

// Statistics come from the inner instance alone; the adapter counts nothing itself.
PmMethodStatistics ad_statistics(PmParamMethodInstance* self) {
    auto* s = static_cast<AdapterInstance*>(self->state);
    return s->inner->statistics(s->inner);
}

void ad_notify(PmParamMethodInstance* self, double v) {
    auto* s = static_cast<AdapterInstance*>(self->state);
    s->inner->notify(s->inner, v);
}

// The allocator is read first because `s` is freed before `self`. The inner instance goes first,
// since it may still reference the adapted problem. The caller's P is not destroyed here.
void ad_destroy(PmParamMethodInstance* self) {
    auto* s = static_cast<AdapterInstance*>(self->state);
    PmAllocator* a = s->allocator;
    s->inner->destroy(s->inner);
    auto* st = static_cast<AdaptedProblem*>(s->adapted->state);
    pm_int_vector_release(&st->p_in, a);
    pm_int_vector_release(&st->p_out, a);
    pm_release(a, st);
    pm_release(a, s->adapted);
    pm_release(a, s);
    pm_release(a, self);
}

// Builds four records: the adapted problem's state, its plain problem record, the adapter state
// and the returned instance. The inner instance is then created on the adapted problem.
void* ad_create(PmMethodFactory* self, void* problem) {
    auto* f = static_cast<AdapterFactory*>(self->state);
    auto* P = static_cast<PmParamProblem*>(problem);
    PmAllocator* a = f->allocator;
    auto* st = pm_alloc<AdaptedProblem>(a, 1);
    auto* adapted = pm_alloc<PmNonlinearProblem>(a, 1);
    auto* s = pm_alloc<AdapterInstance>(a, 1);
    auto* inst = pm_alloc<PmParamMethodInstance>(a, 1);
    // All four allocations are checked together, so one failure path handles every combination.
    bool ok = st && adapted && s && inst;
    if (ok) {
        *st = {};
        st->P = P;
        st->allocator = a;
        ok = pm_int_vector_init(&st->p_in, P->param_count, a) == 0 &&
             pm_int_vector_init(&st->p_out, P->param_count, a) == 0;
    }
    if (ok) {
        *adapted = {st, P->pattern, ad_residual, ad_jacobian, ad_tolerance, ad_problem_destroy};
        s->allocator = a;
        s->adapted = adapted;
        // A null inner instance from the inner factory counts as failure like an allocation
        // failure.
        s->inner = pm_method_factory_create(f->inner, adapted);
        ok = s->inner != nullptr;
    }
    if (!ok) {
        // Nothing half-built is handed out.
        if (st) {
            pm_int_vector_release(&st->p_in, a);
            pm_int_vector_release(&st->p_out, a);
        }
        for (void* q : {static_cast<void*>(st), static_cast<void*>(adapted), static_cast<void*>(s),
                        static_cast<void*>(inst)})
            pm_release(a, q);
        return nullptr;
    }
    *inst = {s, ad_run, ad_statistics, ad_notify, ad_destroy};
    return inst;
}

// The inner factory was taken over at construction, so it is destroyed here with the adapter.
void ad_factory_destroy(PmMethodFactory* self) {
    auto* f = static_cast<AdapterFactory*>(self->state);
    PmAllocator* a = f->allocator;
    f->inner->destroy(f->inner);
    pm_release(a, f);
    pm_release(a, self);
}

// Shift: G(x) = F(x) + (s - 1) d with d = F(x0).
struct ShiftFactory {
    // Only the allocator is kept; homotopies made by one factory share no state.
    PmAllocator* allocator;
};

// With d = F(x0): at s = 0, G(x0) = F(x0) - d = 0, so x0 solves G, and at s = 1, G is F. Example:
// F(x0) = [2, -4], s = 0.5 gives c = -0.5 and G(x0) = [1, -2].
struct ShiftedProblem {
    PmAllocator* allocator;
    PmNonlinearProblem* F;
    PmRealVector d;
    double s;
};

// The shift covers d's m entries, the pattern's row count.
void sh_residual(PmNonlinearProblem* self, const PmRealVector* x, PmRealVector* G) {
    auto* st = static_cast<ShiftedProblem*>(self->state);
    st->F->residual(st->F, x, G);
    const double c = st->s - 1.0;
    for (size_t i = 0; i < st->d.count; ++i) G->data[i] = G->data[i] + c * st->d.data[i];
}

// The shift does not depend on x, so G's Jacobian is F's.
void sh_jacobian(PmNonlinearProblem* self, const PmRealVector* x, PmRealVector* J) {
    auto* st = static_cast<ShiftedProblem*>(self->state);
    st->F->jacobian(st->F, x, J);
}

void sh_tolerance(PmNonlinearProblem* self, const PmRealVector* x, PmRealVector* g) {
    auto* st = static_cast<ShiftedProblem*>(self->state);
    st->F->tolerance(st->F, x, g);
}

// Owned by the homotopy, which frees it.
void sh_problem_destroy(PmNonlinearProblem*) {}

// Takes effect at the next residual evaluation; nothing is recomputed here.
void sh_set_parameter(PmHomotopy* self, double s) {
    static_cast<ShiftedProblem*>(self->problem->state)->s = s;
}

// Writes F(x0) into d. This must come before continuation starts from x0; otherwise s = 0 does not
// have x0 as its root.
void sh_set_reference(PmHomotopy* self, const PmRealVector* x0) {
    auto* st = static_cast<ShiftedProblem*>(self->problem->state);
    st->F->residual(st->F, x0, &st->d);
}

// Frees d, the state, G and the homotopy. F belongs to the caller and is left alone.
void sh_destroy(PmHomotopy* self) {
    auto* st = static_cast<ShiftedProblem*>(self->problem->state);
    PmAllocator* a = st->allocator;
    pm_real_vector_release(&st->d, a);
    pm_release(a, st);
    pm_release(a, self->problem);
    pm_release(a, self);
}

// The allocations are chained, so a failed one skips the rest. A non-null h therefore means G and
// st exist too.
void* sh_create(PmMethodFactory* self, void* problem) {
    auto* f = static_cast<ShiftFactory*>(self->state);
    auto* F = static_cast<PmNonlinearProblem*>(problem);
    PmAllocator* a = f->allocator;
    auto* st = pm_alloc<ShiftedProblem>(a, 1);
    auto* G = st ? pm_alloc<PmNonlinearProblem>(a, 1) : nullptr;
    auto* h = G ? pm_alloc<PmHomotopy>(a, 1) : nullptr;
    if (!h || pm_real_vector_init(&st->d, F->pattern->m, a) != 0) {
        pm_release(a, h);
        pm_release(a, G);
        pm_release(a, st);
        return nullptr;
    }
    st->allocator = a;
    st->F = F;
    // s starts at 0, the end of the path where the reference point is a root.
    st->s = 0.0;
    *G = {st, F->pattern, sh_residual, sh_jacobian, sh_tolerance, sh_problem_destroy};
    *h = {st, G, sh_set_parameter, sh_set_reference, sh_destroy};
    return h;
}

void sh_factory_destroy(PmMethodFactory* self) {
    auto* f = static_cast<ShiftFactory*>(self->state);
    PmAllocator* a = f->allocator;
    pm_release(a, f);
    pm_release(a, self);
}

}  // namespace

// Takes ownership of inner on both outcomes, so the caller never destroys it after this call.
PmMethodFactory* pm_adapter_factory_new(PmMethodFactory* inner, PmAllocator* a) {
    auto* self = pm_alloc<PmMethodFactory>(a, 1);
    auto* f = pm_alloc<AdapterFactory>(a, 1);
    if (!self || !f) {
        // The inner factory is taken over also when the wrapper cannot be built.
        pm_release(a, self);
        pm_release(a, f);
        if (inner) inner->destroy(inner);
        return nullptr;
    }
    f->inner = inner;
    f->allocator = a;
    *self = {f, ad_create, ad_factory_destroy};
    return self;
}

// The second allocation is tried only if the first succeeded.
PmMethodFactory* pm_shift_factory_new(PmAllocator* a) {
    auto* self = pm_alloc<PmMethodFactory>(a, 1);
    auto* f = self ? pm_alloc<ShiftFactory>(a, 1) : nullptr;
    if (!f) {
        pm_release(a, self);
        return nullptr;
    }
    f->allocator = a;
    *self = {f, sh_create, sh_factory_destroy};
    return self;
}
