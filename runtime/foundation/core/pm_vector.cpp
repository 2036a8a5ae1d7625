/*
 * Implements the five {count, data} vector types once as templates and stamps out their named
 * functions with macros. The char vector gets no dup or equal, and the word vector gets no dup.
 * init and release leave the header to the caller, while new and free also allocate and release
 * the header itself.
 */
#include "runtime/foundation/core/pm_vector.h"

#include <cstring>
#include <type_traits>

namespace {

// One implementation for the five {count, data} vector types.
template <class V>
int vec_init(V* v, size_t n, PmAllocator* a) {
    using T = std::remove_pointer_t<decltype(v->data)>;
    // The header is reset before allocating, so a failed allocation or n = 0 leaves a valid empty
    // vector with count 0 and data NULL.
    v->count = 0;
    v->data = nullptr;
    if (n == 0) return 0;
    T* d = pm_alloc<T>(a, n);
    if (!d) return 1;
    v->count = n;
    v->data = d;
    return 0;
}

template <class V>
V* vec_new(size_t n, PmAllocator* a) {
    V* v = pm_alloc<V>(a, 1);
    if (!v) return nullptr;
    if (vec_init(v, n, a) != 0) {
        a->release(a, v);
        return nullptr;
    }
    return v;
}

template <class V>
void vec_copy(V* dst, const V* src) {
    // dst must hold at least src->count elements. An empty source or a shared buffer returns
    // early, since memcpy over the same memory is undefined.
    if (src->count == 0 || dst->data == src->data) return;
    std::memcpy(dst->data, src->data, src->count * sizeof(*src->data));
}

template <class V>
V* vec_dup(const V* src, PmAllocator* a) {
    V* v = vec_new<V>(src->count, a);
    if (v) vec_copy(v, src);
    return v;
}

template <class V>
int vec_equal(const V* x, const V* y) {
    if (x->count == 0) return 1;
    return std::memcmp(x->data, y->data, x->count * sizeof(*x->data)) == 0;
}

template <class V>
void vec_release(V* v, PmAllocator* a) {
    if (v->data) a->release(a, v->data);
    // Resetting both fields after the release lets the vector be released again or reinitialised.
    v->data = nullptr;
    v->count = 0;
}

template <class V>
void vec_free(V* v, PmAllocator* a) {
    if (!v) return;
    if (v->data) a->release(a, v->data);
    a->release(a, v);
}

}  // namespace

#define PM_VECTOR_CORE(prefix, V)                                                   \
    int prefix##_init(V* v, size_t n, PmAllocator* a) { return vec_init(v, n, a); } \
    V* prefix##_new(size_t n, PmAllocator* a) { return vec_new<V>(n, a); }          \
    void prefix##_copy(V* dst, const V* src) { vec_copy(dst, src); }                \
    void prefix##_release(V* v, PmAllocator* a) { vec_release(v, a); }              \
    void prefix##_free(V* v, PmAllocator* a) { vec_free(v, a); }
#define PM_VECTOR_DUP(prefix, V) \
    V* prefix##_dup(const V* src, PmAllocator* a) { return vec_dup(src, a); }
#define PM_VECTOR_EQUAL(prefix, V) \
    int prefix##_equal(const V* x, const V* y) { return vec_equal(x, y); }

PM_VECTOR_CORE(pm_real_vector, PmRealVector)
PM_VECTOR_DUP(pm_real_vector, PmRealVector)
PM_VECTOR_EQUAL(pm_real_vector, PmRealVector)

PM_VECTOR_CORE(pm_int_vector, PmIntVector)
PM_VECTOR_DUP(pm_int_vector, PmIntVector)
PM_VECTOR_EQUAL(pm_int_vector, PmIntVector)

PM_VECTOR_CORE(pm_bool_vector, PmBoolVector)
PM_VECTOR_DUP(pm_bool_vector, PmBoolVector)
PM_VECTOR_EQUAL(pm_bool_vector, PmBoolVector)

PM_VECTOR_CORE(pm_char_vector, PmCharVector)

PM_VECTOR_CORE(pm_word_vector, PmWordVector)
PM_VECTOR_EQUAL(pm_word_vector, PmWordVector)
