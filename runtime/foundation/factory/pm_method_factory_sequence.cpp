// Fallback sequences: every child starts from the caller's start point; the first child
// that succeeds ends the run.
#include <cstdarg>

#include "runtime/foundation/core/pm_math.h"
#include "runtime/foundation/factory/pm_method_factory.h"

namespace {

struct SequenceFactory {
    PmAllocator* allocator;
    PmMethodFactory** children;
    size_t count;
};

struct SequenceInstance {
    PmAllocator* allocator;
    PmRealVector start;
    PmMethodInstance** children;
    size_t count;
    uint8_t success;
};

struct ParamSequenceInstance {
    PmAllocator* allocator;
    PmRealVector start;
    PmIntVector start_p;
    PmParamMethodInstance** children;
    size_t count;
    uint8_t success;
};

// Plain sequence instance.
int seq_run(PmMethodInstance* self, PmRealVector* x) {
    auto* s = static_cast<SequenceInstance*>(self->state);
    s->success = 0;
    pm_real_vector_copy(&s->start, x);
    int result = 1;
    for (size_t i = 0; i < s->count; ++i) {
        pm_real_vector_copy(x, &s->start);
        result = s->children[i]->run(s->children[i], x);
        if (result == 0) {
            s->success = 1;
            return 0;
        }
        if (pm_interrupt_requested()) {
            s->success = 0;
            return result;
        }
    }
    return result;
}

PmMethodStatistics seq_statistics(PmMethodInstance* self) {
    auto* s = static_cast<SequenceInstance*>(self->state);
    if (s->success || s->count == 0) return pm_method_statistics_none();
    PmMethodInstance* last = s->children[s->count - 1];
    return last->statistics(last);
}

void seq_notify(PmMethodInstance* self, double v) {
    auto* s = static_cast<SequenceInstance*>(self->state);
    for (size_t i = 0; i < s->count; ++i) s->children[i]->notify(s->children[i], v);
}

void seq_destroy(PmMethodInstance* self) {
    auto* s = static_cast<SequenceInstance*>(self->state);
    PmAllocator* a = s->allocator;
    for (size_t i = 0; i < s->count; ++i) s->children[i]->destroy(s->children[i]);
    pm_real_vector_release(&s->start, a);
    pm_release(a, s->children);
    pm_release(a, s);
    pm_release(a, self);
}

void* seq_create(PmMethodFactory* self, void* problem) {
    auto* f = static_cast<SequenceFactory*>(self->state);
    auto* P = static_cast<PmNonlinearProblem*>(problem);
    PmAllocator* a = f->allocator;
    auto* inst = pm_alloc<PmMethodInstance>(a, 1);
    auto* s = pm_alloc<SequenceInstance>(a, 1);
    s->allocator = a;
    pm_real_vector_init(&s->start, P->pattern->n, a);
    s->children = pm_alloc<PmMethodInstance*>(a, f->count > 0 ? f->count : 1);
    s->count = f->count;
    for (size_t i = 0; i < f->count; ++i)
        s->children[i] = pm_method_factory_create(f->children[i], P);
    s->success = 1;
    *inst = {s, seq_statistics, seq_run, seq_notify, seq_destroy};
    return inst;
}

// Parameter sequence instance.
int pseq_run(PmParamMethodInstance* self, PmIntVector* p, PmRealVector* x) {
    auto* s = static_cast<ParamSequenceInstance*>(self->state);
    s->success = 0;
    pm_real_vector_copy(&s->start, x);
    pm_int_vector_copy(&s->start_p, p);
    int result = 1;
    for (size_t i = 0; i < s->count; ++i) {
        pm_real_vector_copy(x, &s->start);
        pm_int_vector_copy(p, &s->start_p);
        result = s->children[i]->run(s->children[i], p, x);
        if (result == 0) {
            s->success = 1;
            return 0;
        }
    }
    return result;
}

PmMethodStatistics pseq_statistics(PmParamMethodInstance* self) {
    auto* s = static_cast<ParamSequenceInstance*>(self->state);
    if (s->success || s->count == 0) return pm_method_statistics_none();
    PmParamMethodInstance* last = s->children[s->count - 1];
    return last->statistics(last);
}

void pseq_notify(PmParamMethodInstance* self, double v) {
    auto* s = static_cast<ParamSequenceInstance*>(self->state);
    for (size_t i = 0; i < s->count; ++i) s->children[i]->notify(s->children[i], v);
}

void pseq_destroy(PmParamMethodInstance* self) {
    auto* s = static_cast<ParamSequenceInstance*>(self->state);
    PmAllocator* a = s->allocator;
    for (size_t i = 0; i < s->count; ++i) s->children[i]->destroy(s->children[i]);
    pm_real_vector_release(&s->start, a);
    pm_int_vector_release(&s->start_p, a);
    pm_release(a, s->children);
    pm_release(a, s);
    pm_release(a, self);
}

void* pseq_create(PmMethodFactory* self, void* problem) {
    auto* f = static_cast<SequenceFactory*>(self->state);
    auto* P = static_cast<PmParamProblem*>(problem);
    PmAllocator* a = f->allocator;
    auto* inst = pm_alloc<PmParamMethodInstance>(a, 1);
    auto* s = pm_alloc<ParamSequenceInstance>(a, 1);
    s->allocator = a;
    pm_real_vector_init(&s->start, P->pattern->n, a);
    pm_int_vector_init(&s->start_p, P->param_count, a);
    s->children = pm_alloc<PmParamMethodInstance*>(a, f->count > 0 ? f->count : 1);
    s->count = f->count;
    for (size_t i = 0; i < f->count; ++i)
        s->children[i] = pm_param_method_factory_create(f->children[i], P);
    s->success = 1;
    *inst = {s, pseq_run, pseq_statistics, pseq_notify, pseq_destroy};
    return inst;
}

void seq_factory_destroy(PmMethodFactory* self) {
    auto* f = static_cast<SequenceFactory*>(self->state);
    PmAllocator* a = f->allocator;
    for (size_t i = 0; i < f->count; ++i) f->children[i]->destroy(f->children[i]);
    pm_release(a, f->children);
    pm_release(a, f);
    pm_release(a, self);
}

PmMethodFactory* make_sequence(PmAllocator* a, size_t count, va_list ap,
                               void* (*create)(PmMethodFactory*, void*)) {
    auto* self = pm_alloc<PmMethodFactory>(a, 1);
    auto* f = pm_alloc<SequenceFactory>(a, 1);
    f->allocator = a;
    f->children = pm_alloc<PmMethodFactory*>(a, count > 0 ? count : 1);
    f->count = count;
    for (size_t i = 0; i < count; ++i) f->children[i] = va_arg(ap, PmMethodFactory*);
    *self = {f, create, seq_factory_destroy};
    return self;
}

}  // namespace

PmMethodFactory* pm_sequence_factory_new(PmAllocator* a, size_t count, ...) {
    va_list ap;
    va_start(ap, count);
    PmMethodFactory* f = make_sequence(a, count, ap, seq_create);
    va_end(ap);
    return f;
}

PmMethodFactory* pm_param_sequence_factory_new(PmAllocator* a, size_t count, ...) {
    va_list ap;
    va_start(ap, count);
    PmMethodFactory* f = make_sequence(a, count, ap, pseq_create);
    va_end(ap);
    return f;
}
