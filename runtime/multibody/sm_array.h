// Growable typed arrays on the process heap, fixed-size flag sets, and the mechanism's pair of
// scratch arrays. Nothing here validates: indices are trusted, pop never guards an empty array
// and a failed heap allocation is not detected.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "runtime/foundation/core/pm_vector.h"

// {size, capacity, data}: the first size of capacity elements are in use.
struct SmRealArray {
    uint64_t size;
    uint64_t capacity;
    double* data;
};
struct SmIntArray {
    uint64_t size;
    uint64_t capacity;
    int32_t* data;
};
// An 8-byte word: an index or a pointer.
struct SmWordArray {
    uint64_t size;
    uint64_t capacity;
    uint64_t* data;
};
struct SmPair {
    uint64_t first;
    uint64_t second;
};
// Ascending {key, value} tables (find relies on the order) and {begin, end} ranges.
struct SmPairArray {
    uint64_t size;
    uint64_t capacity;
    SmPair* data;
};
// Fixed-size flag set {size, data}; never grown. Same layout as PmBoolVector.
struct SmByteArray {
    uint64_t size;
    uint8_t* data;
};
struct SmRealIntArrays {
    SmRealArray reals;
    SmIntArray ints;
};
static_assert(sizeof(SmRealArray) == 24 && sizeof(SmIntArray) == 24 && sizeof(SmWordArray) == 24 &&
              sizeof(SmPairArray) == 24);
static_assert(sizeof(SmPair) == 16 && sizeof(SmByteArray) == 16);
static_assert(sizeof(SmRealIntArrays) == 48);
static_assert(offsetof(SmByteArray, data) == offsetof(PmBoolVector, data));

// A record's parts are indexed later without a check: a part the heap could not give throws, as
// the arrays below do, and whoever builds the record releases what was made.
inline void sm_made(bool ok) {
    if (!ok) throw std::bad_alloc();
}

// The thirteen operations of each growable kind. init fills every element with fill; copy
// gives dst (uninitialised) capacity = src.size; reserve grows to exactly n, never shrinks;
// push grows to 1, 2, 4, 8, ...
void sm_real_array_init(SmRealArray* a, uint64_t n, double fill);
void sm_real_array_copy(SmRealArray* dst, const SmRealArray* src);
void sm_real_array_release(SmRealArray* a);
bool sm_real_array_is_empty(const SmRealArray* a);
uint64_t sm_real_array_size(const SmRealArray* a);
uint64_t sm_real_array_capacity(const SmRealArray* a);
double sm_real_array_get(const SmRealArray* a, uint64_t i);
void sm_real_array_set(SmRealArray* a, uint64_t i, double v);
double* sm_real_array_data(SmRealArray* a);
void sm_real_array_reserve(SmRealArray* a, uint64_t n);
void sm_real_array_clear(SmRealArray* a);
void sm_real_array_push(SmRealArray* a, double v);
void sm_real_array_pop(SmRealArray* a);

void sm_int_array_init(SmIntArray* a, uint64_t n, int32_t fill);
void sm_int_array_copy(SmIntArray* dst, const SmIntArray* src);
void sm_int_array_release(SmIntArray* a);
bool sm_int_array_is_empty(const SmIntArray* a);
uint64_t sm_int_array_size(const SmIntArray* a);
uint64_t sm_int_array_capacity(const SmIntArray* a);
int32_t sm_int_array_get(const SmIntArray* a, uint64_t i);
void sm_int_array_set(SmIntArray* a, uint64_t i, int32_t v);
int32_t* sm_int_array_data(SmIntArray* a);
void sm_int_array_reserve(SmIntArray* a, uint64_t n);
void sm_int_array_clear(SmIntArray* a);
void sm_int_array_push(SmIntArray* a, int32_t v);
void sm_int_array_pop(SmIntArray* a);

void sm_word_array_init(SmWordArray* a, uint64_t n, uint64_t fill);
void sm_word_array_copy(SmWordArray* dst, const SmWordArray* src);
void sm_word_array_release(SmWordArray* a);
bool sm_word_array_is_empty(const SmWordArray* a);
uint64_t sm_word_array_size(const SmWordArray* a);
uint64_t sm_word_array_capacity(const SmWordArray* a);
uint64_t sm_word_array_get(const SmWordArray* a, uint64_t i);
void sm_word_array_set(SmWordArray* a, uint64_t i, uint64_t v);
uint64_t* sm_word_array_data(SmWordArray* a);
void sm_word_array_reserve(SmWordArray* a, uint64_t n);
void sm_word_array_clear(SmWordArray* a);
uint64_t sm_word_array_push(SmWordArray* a, uint64_t v);  // the new size
void sm_word_array_pop(SmWordArray* a);

void sm_pair_array_init(SmPairArray* a, uint64_t n, const SmPair* fill);
void sm_pair_array_copy(SmPairArray* dst, const SmPairArray* src);
void sm_pair_array_release(SmPairArray* a);
bool sm_pair_array_is_empty(const SmPairArray* a);
uint64_t sm_pair_array_size(const SmPairArray* a);
uint64_t sm_pair_array_capacity(const SmPairArray* a);
SmPair* sm_pair_array_get(const SmPairArray* a, uint64_t i);  // the element's address
void sm_pair_array_set(SmPairArray* a, uint64_t i, const SmPair* v);
SmPair* sm_pair_array_data(SmPairArray* a);
void sm_pair_array_reserve(SmPairArray* a, uint64_t n);
void sm_pair_array_clear(SmPairArray* a);
uint64_t sm_pair_array_push(SmPairArray* a, const SmPair* v);  // the new size
void sm_pair_array_pop(SmPairArray* a);

// Bisection over the ascending first words; size when the key is missing.
uint64_t sm_pair_array_find(const SmPairArray* table, uint64_t key);
// list = the indices of the set flags, ascending; entries from size to capacity become 0.
// The list's capacity must already hold every set flag.
void sm_word_array_from_flags(SmWordArray* list, const SmByteArray* flags);

// Flag sets. The two-operand operations run over out's size and may write into an operand.
void sm_byte_array_init(SmByteArray* a, uint64_t n);
void sm_byte_array_copy(SmByteArray* dst, const SmByteArray* src);
void sm_byte_array_assign(SmByteArray* dst, const SmByteArray* src);
void sm_byte_array_release(SmByteArray* a);
uint64_t sm_byte_array_size(const SmByteArray* a);
uint64_t sm_byte_array_count(const SmByteArray* a);
bool sm_byte_array_test(const SmByteArray* a, uint64_t i);
void sm_byte_array_clear_all(SmByteArray* a);
void sm_byte_array_set(SmByteArray* a, uint64_t i);
void sm_byte_array_reset(SmByteArray* a, uint64_t i);
void sm_byte_array_not(const SmByteArray* a, SmByteArray* out);
void sm_byte_array_and(const SmByteArray* a, const SmByteArray* b, SmByteArray* out);
void sm_byte_array_or(const SmByteArray* a, const SmByteArray* b, SmByteArray* out);
void sm_byte_array_and_not(const SmByteArray* a, const SmByteArray* b, SmByteArray* out);
// The same count over a PmBoolVector, whose {count, buffer} layout is a flag set's.
inline uint64_t sm_byte_array_count(const PmBoolVector* v) {
    const SmByteArray a{v->count, v->data};
    return sm_byte_array_count(&a);
}

// Real array with n zeros and int array with m zeros; copy keeps the source capacities.
void sm_real_int_arrays_init(SmRealIntArrays* rec, uint64_t n, uint64_t m);
void sm_real_int_arrays_copy(const SmRealIntArrays* src, SmRealIntArrays* dst);
void sm_real_int_arrays_release(SmRealIntArrays* rec);

// The buffer of a scratch array holding at least n elements. The filler sizes scratch once;
// this only grows one it sized too short, so an undersized filler cannot overrun the buffer.
inline double* sm_scratch(SmRealArray* a, uint64_t n) {
    sm_real_array_reserve(a, n);
    return a->data;
}
