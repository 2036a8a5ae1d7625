// The four growable array kinds share one implementation over their element type.
#include "runtime/multibody/sm_array.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

// The element type is read off the data pointer, so one template serves all four kinds.
template <class A>
using Elem = std::remove_pointer_t<decltype(A::data)>;

// The callers index what they asked for without a check: a heap that has run out throws
// instead of handing them NULL.
template <class A>
Elem<A>* alloc_elems(uint64_t n) {
    auto* p = static_cast<Elem<A>*>(std::malloc(n * sizeof(Elem<A>)));
    // malloc(0) may return NULL without failing, so only a nonzero request throws.
    if (p == nullptr && n != 0) throw std::bad_alloc();
    return p;
}

// The buffer comes first, so that a failure leaves the array as it was.
template <class A>
void init(A* a, uint64_t n, const Elem<A>& fill) {
    a->data = alloc_elems<A>(n);
    a->size = a->capacity = n;
    for (uint64_t i = 0; i < n; ++i) a->data[i] = fill;
}

template <class A>
void copy(A* dst, const A* src) {
    dst->data = alloc_elems<A>(src->size);
    // The copy's capacity is the source's size, not the source's capacity.
    dst->size = dst->capacity = src->size;
    if (src->size) std::memcpy(dst->data, src->data, src->size * sizeof(Elem<A>));
}

template <class A>
void release(A* a) {
    std::free(a->data);
    // Resetting to empty lets a released array be released again or reused, since free of NULL
    // does nothing.
    a->data = nullptr;
    a->size = a->capacity = 0;
}

// A new buffer of exactly n elements holding the size elements in use.
template <class A>
void regrow(A* a, uint64_t n) {
    // Allocating before freeing keeps the old buffer if this throws. n must be at least size,
    // which reserve and push both ensure.
    Elem<A>* data = alloc_elems<A>(n);
    if (a->size) std::memcpy(data, a->data, a->size * sizeof(Elem<A>));
    std::free(a->data);
    a->data = data;
    a->capacity = n;
}

template <class A>
void reserve(A* a, uint64_t n) {
    if (a->capacity < n) regrow(a, n);
}

// By value: the element may live in the buffer that growing frees.
template <class A>
uint64_t push(A* a, Elem<A> v) {
    const uint64_t need = a->size + 1;
    if (need > a->capacity) {
        // Capacity grows to the least power of two not below need: size 4 and capacity 4 give need
        // 5, and cap doubles from 2 to 4 to 8. The cap * 2 > cap test stops doubling before it
        // wraps.
        uint64_t cap = 1;
        if (need > 1) {
            cap = 2;
            while (cap < need && cap * 2 > cap) cap *= 2;
        }
        regrow(a, cap);
    }
    a->data[a->size] = v;
    return ++a->size;
}

}  // namespace

// One block of the thirteen named operations per kind.
#define SM_ARRAY_OPS(prefix, A, T)                                 \
    void prefix##_copy(A* dst, const A* src) { copy(dst, src); }   \
    void prefix##_release(A* a) { release(a); }                    \
    bool prefix##_is_empty(const A* a) { return a->size == 0; }    \
    uint64_t prefix##_size(const A* a) { return a->size; }         \
    uint64_t prefix##_capacity(const A* a) { return a->capacity; } \
    T* prefix##_data(A* a) { return a->data; }                     \
    void prefix##_reserve(A* a, uint64_t n) { reserve(a, n); }     \
    void prefix##_clear(A* a) { a->size = 0; }                     \
    void prefix##_pop(A* a) { --a->size; }

SM_ARRAY_OPS(sm_real_array, SmRealArray, double)
SM_ARRAY_OPS(sm_int_array, SmIntArray, int32_t)
SM_ARRAY_OPS(sm_word_array, SmWordArray, uint64_t)
SM_ARRAY_OPS(sm_pair_array, SmPairArray, SmPair)
#undef SM_ARRAY_OPS

void sm_real_array_init(SmRealArray* a, uint64_t n, double fill) { init(a, n, fill); }
double sm_real_array_get(const SmRealArray* a, uint64_t i) { return a->data[i]; }
void sm_real_array_set(SmRealArray* a, uint64_t i, double v) { a->data[i] = v; }
void sm_real_array_push(SmRealArray* a, double v) { push(a, v); }

void sm_int_array_init(SmIntArray* a, uint64_t n, int32_t fill) { init(a, n, fill); }
int32_t sm_int_array_get(const SmIntArray* a, uint64_t i) { return a->data[i]; }
void sm_int_array_set(SmIntArray* a, uint64_t i, int32_t v) { a->data[i] = v; }
void sm_int_array_push(SmIntArray* a, int32_t v) { push(a, v); }

void sm_word_array_init(SmWordArray* a, uint64_t n, uint64_t fill) { init(a, n, fill); }
uint64_t sm_word_array_get(const SmWordArray* a, uint64_t i) { return a->data[i]; }
void sm_word_array_set(SmWordArray* a, uint64_t i, uint64_t v) { a->data[i] = v; }
uint64_t sm_word_array_push(SmWordArray* a, uint64_t v) { return push(a, v); }

void sm_pair_array_init(SmPairArray* a, uint64_t n, const SmPair* fill) { init(a, n, *fill); }
// The address points into the buffer, so a push that grows the buffer leaves it dangling.
SmPair* sm_pair_array_get(const SmPairArray* a, uint64_t i) { return a->data + i; }
void sm_pair_array_set(SmPairArray* a, uint64_t i, const SmPair* v) { a->data[i] = *v; }
uint64_t sm_pair_array_push(SmPairArray* a, const SmPair* v) { return push(a, *v); }

uint64_t sm_pair_array_find(const SmPairArray* table, uint64_t key) {
    uint64_t lo = 0, hi = table->size;
    while (lo < hi) {
        // For firsts 2 5 9, key 5 is found at 1. Key 6 moves lo to 2, then hi to 2, and gives 3,
        // the size.
        const uint64_t mid = (lo + hi) / 2;
        const uint64_t k = table->data[mid].first;
        if (k == key) return mid;
        if (key > k)
            lo = mid + 1;
        else
            hi = mid;
    }
    return table->size;
}

void sm_word_array_from_flags(SmWordArray* list, const SmByteArray* flags) {
    uint64_t n = 0;
    for (uint64_t i = 0; i < flags->size; ++i)
        if (flags->data[i]) list->data[n++] = i;
    list->size = n;
    for (uint64_t i = n; i < list->capacity; ++i) list->data[i] = 0;
}

void sm_real_int_arrays_init(SmRealIntArrays* rec, uint64_t n, uint64_t m) {
    sm_real_array_init(&rec->reals, n, 0.0);
    sm_int_array_init(&rec->ints, m, 0);
}

void sm_real_int_arrays_copy(const SmRealIntArrays* src, SmRealIntArrays* dst) {
    sm_real_array_copy(&dst->reals, &src->reals);
    sm_int_array_copy(&dst->ints, &src->ints);
    // copy leaves each capacity at the source's size. Reserving then grows each one to exactly the
    // source capacity.
    sm_real_array_reserve(&dst->reals, src->reals.capacity);
    sm_int_array_reserve(&dst->ints, src->ints.capacity);
}

void sm_real_int_arrays_release(SmRealIntArrays* rec) {
    sm_real_array_release(&rec->reals);
    sm_int_array_release(&rec->ints);
}
