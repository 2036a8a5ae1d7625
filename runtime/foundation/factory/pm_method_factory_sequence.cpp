// Fallback sequences: every child starts from the caller's start point; the first child
// that succeeds ends the run. The plain and the parameter sequence are one template over
// what they save and restore before each child.
#include <cstdarg>

#include "runtime/foundation/core/pm_math.h"
#include "runtime/foundation/factory/pm_method_factory.h"

namespace {

// The child factories are owned by this factory and destroyed with it.
struct SequenceFactory {
    PmAllocator* allocator;
    PmMethodFactory** children;
    size_t count;
};

// `start` is a copy of the caller's x taken at the start of each run. `success` is 1 after a
// successful run and also before the first run.
struct SequenceInstance {
    PmAllocator* allocator;
    PmRealVector start;
    PmMethodInstance** children;
    size_t count;
    uint8_t success;
};

// Like SequenceInstance, with the parameter vector saved in start_p beside the point.
struct ParamSequenceInstance {
    PmAllocator* allocator;
    PmRealVector start;
    PmIntVector start_p;
    PmParamMethodInstance** children;
    size_t count;
    uint8_t success;
};

// What differs between the two sequences: the records, the saved start (x, or p and x)
// and whether a failed child is followed by the interrupt poll.
template <class S, class I, class P, I* (*Create)(PmMethodFactory*, P*), bool Poll>
struct SequenceKind {
    using State = S;
    using Instance = I;
    using Problem = P;
    // True for the plain sequence and false for the parameter sequence.
    static constexpr bool kPollsInterrupt = Poll;
    static Instance* create_child(PmMethodFactory* f, Problem* p) { return Create(f, p); }
};

// Any state's start point (both states keep it in `start`).
struct Plain : SequenceKind<SequenceInstance, PmMethodInstance, PmNonlinearProblem,
                            pm_method_factory_create, true> {
    // Templated on the state so that Param can reuse these steps on its own state record.
    template <class St>
    static void release_start(St* s, PmAllocator* a) {
        pm_real_vector_release(&s->start, a);
    }
    template <class St>
    static void save(St* s, PmRealVector* x) {
        pm_real_vector_copy(&s->start, x);
    }
    template <class St>
    static void restore(St* s, PmRealVector* x) {
        pm_real_vector_copy(x, &s->start);
    }
    static bool init_start(State* s, Problem* p, PmAllocator* a) {
        return pm_real_vector_init(&s->start, p->pattern->n, a) == 0;
    }
};

// The parameters travel beside the point: each step does the plain step and the same for p.
struct Param : SequenceKind<ParamSequenceInstance, PmParamMethodInstance, PmParamProblem,
                            pm_param_method_factory_create, false> {
    static bool init_start(State* s, Problem* p, PmAllocator* a) {
        return pm_real_vector_init(&s->start, p->pattern->n, a) == 0 &&
               pm_int_vector_init(&s->start_p, p->param_count, a) == 0;
    }
    static void release_start(State* s, PmAllocator* a) {
        Plain::release_start(s, a);
        pm_int_vector_release(&s->start_p, a);
    }
    static void save(State* s, PmIntVector* p, PmRealVector* x) {
        Plain::save(s, x);
        pm_int_vector_copy(&s->start_p, p);
    }
    static void restore(State* s, PmIntVector* p, PmRealVector* x) {
        Plain::restore(s, x);
        pm_int_vector_copy(p, &s->start_p);
    }
};

template <class T>
typename T::State* state_of(typename T::Instance* self) {
    return static_cast<typename T::State*>(self->state);
}

// Args is (x) or (p, x). The start is saved once and restored before every child, so each child
// starts from the caller's values. Example: the first child returns 3 and the second returns 0, so
// the run returns 0 with the second child's result left in the arguments. If every child fails,
// the last child's code is returned and its output is left in place; with no children the result
// is 1.
template <class T, class... Args>
int seq_run(typename T::Instance* self, Args*... args) {
    auto* s = state_of<T>(self);
    s->success = 0;
    T::save(s, args...);
    int result = 1;
    for (size_t i = 0; i < s->count; ++i) {
        T::restore(s, args...);
        result = s->children[i]->run(s->children[i], args...);
        if (result == 0) {
            s->success = 1;
            return 0;
        }
        // Only the plain sequence polls. An interrupt after a failed child ends the run with that
        // child's code.
        if (T::kPollsInterrupt && pm_interrupt_requested()) {
            s->success = 0;
            return result;
        }
    }
    return result;
}

// Reports nothing after a success or when there are no children; otherwise it returns the last
// child's statistics.
template <class T>
PmMethodStatistics seq_statistics(typename T::Instance* self) {
    auto* s = state_of<T>(self);
    if (s->success || s->count == 0) return pm_method_statistics_none();
    typename T::Instance* last = s->children[s->count - 1];
    return last->statistics(last);
}

// Every child is notified, whether or not it ran.
template <class T>
void seq_notify(typename T::Instance* self, double v) {
    auto* s = state_of<T>(self);
    for (size_t i = 0; i < s->count; ++i) s->children[i]->notify(s->children[i], v);
}

// Frees what the state holds: the `count` children made so far, the start, the array.
template <class T>
void release_state(typename T::State* s) {
    // Relies on `count` being the number of children actually made, so a partly built state is
    // released correctly.
    PmAllocator* a = s->allocator;
    for (size_t i = 0; i < s->count; ++i) s->children[i]->destroy(s->children[i]);
    T::release_start(s, a);
    pm_release(a, s->children);
    pm_release(a, s);
}

template <class T>
void seq_destroy(typename T::Instance* self) {
    // The allocator is read before release_state frees the state.
    PmAllocator* a = state_of<T>(self)->allocator;
    release_state<T>(state_of<T>(self));
    pm_release(a, self);
}

// These two overloads fill the two instance layouts, whose field orders differ.
template <class T>
void set_ops(PmMethodInstance* inst, SequenceInstance* s) {
    *inst = {s, seq_statistics<T>, seq_run<T, PmRealVector>, seq_notify<T>, seq_destroy<T>};
}
template <class T>
void set_ops(PmParamMethodInstance* inst, ParamSequenceInstance* s) {
    *inst = {s, seq_run<T, PmIntVector, PmRealVector>, seq_statistics<T>, seq_notify<T>,
             seq_destroy<T>};
}

// The instance, or NULL (nothing left allocated) when an allocation or a child fails.
template <class T>
void* seq_create(PmMethodFactory* self, void* problem) {
    // Children are made in factory order, one per child factory; the first null child stops
    // construction and everything built so far is released.
    auto* f = static_cast<SequenceFactory*>(self->state);
    auto* P = static_cast<typename T::Problem*>(problem);
    PmAllocator* a = f->allocator;
    auto* inst = pm_alloc<typename T::Instance>(a, 1);
    auto* s = pm_alloc<typename T::State>(a, 1);
    if (inst == nullptr || s == nullptr) {
        pm_release(a, s);
        pm_release(a, inst);
        return nullptr;
    }
    s->allocator = a;
    bool ok = T::init_start(s, P, a);
    s->count = 0;  // children made so far
    if (ok) {
        // At least one slot is allocated, so a sequence with no children still has a non-null
        // array.
        s->children = pm_alloc<typename T::Instance*>(a, f->count > 0 ? f->count : 1);
        ok = s->children != nullptr;
    }
    for (size_t i = 0; ok && i < f->count; ++i) {
        typename T::Instance* child = T::create_child(f->children[i], P);
        if (child == nullptr)
            ok = false;
        else
            s->children[s->count++] = child;
    }
    if (!ok) {
        release_state<T>(s);
        pm_release(a, inst);
        return nullptr;
    }
    // Set so that statistics asked for before any run report none.
    s->success = 1;
    set_ops<T>(inst, s);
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

// Takes over the child factories; when the factory cannot be made they are destroyed too.
PmMethodFactory* make_sequence(PmAllocator* a, size_t count, va_list ap,
                               void* (*create)(PmMethodFactory*, void*)) {
    // All `count` variadic arguments are read even when an allocation failed, so each child
    // factory is either stored or destroyed and none leaks.
    auto* self = pm_alloc<PmMethodFactory>(a, 1);
    auto* f = pm_alloc<SequenceFactory>(a, 1);
    auto** children = pm_alloc<PmMethodFactory*>(a, count > 0 ? count : 1);
    for (size_t i = 0; i < count; ++i) {
        PmMethodFactory* child = va_arg(ap, PmMethodFactory*);
        if (children != nullptr)
            children[i] = child;
        else if (child != nullptr)
            child->destroy(child);
    }
    // Stored children are destroyed here, so ownership is taken on failure too.
    if (self == nullptr || f == nullptr || children == nullptr) {
        for (size_t i = 0; children != nullptr && i < count; ++i)
            if (children[i] != nullptr) children[i]->destroy(children[i]);
        pm_release(a, children);
        pm_release(a, f);
        pm_release(a, self);
        return nullptr;
    }
    *f = {a, children, count};
    *self = {f, create, seq_factory_destroy};
    return self;
}

}  // namespace

// Children are variadic PmMethodFactory pointers, `count` of them, each ending up owned by the new
// factory.
PmMethodFactory* pm_sequence_factory_new(PmAllocator* a, size_t count, ...) {
    va_list ap;
    va_start(ap, count);
    PmMethodFactory* f = make_sequence(a, count, ap, seq_create<Plain>);
    va_end(ap);
    return f;
}

// Same as the plain sequence, but its children must make parameter method instances, and it does
// not poll for interrupts.
PmMethodFactory* pm_param_sequence_factory_new(PmAllocator* a, size_t count, ...) {
    va_list ap;
    va_start(ap, count);
    PmMethodFactory* f = make_sequence(a, count, ap, seq_create<Param>);
    va_end(ap);
    return f;
}
