// Integer and boolean vector kernels and the in-place integer sort.
#include <cstring>
#include <utility>

#include "runtime/foundation/kernels/pm_kernels.h"

void pm_int_vector_zero(PmIntVector* x) {
    // memset is skipped for an empty vector, so a null data pointer is never passed.
    if (x->count) std::memset(x->data, 0, x->count * sizeof(int32_t));
}
void pm_int_vector_fill(PmIntVector* x, int32_t v) {
    for (size_t i = 0; i < x->count; ++i) x->data[i] = v;
}
void pm_int_vector_iota(PmIntVector* x) {
    // Example: count 4 gives {0,1,2,3}.
    for (size_t i = 0; i < x->count; ++i) x->data[i] = static_cast<int32_t>(i);
}
void pm_int_vector_add_scalar(PmIntVector* x, int32_t a) {
    for (size_t i = 0; i < x->count; ++i) x->data[i] += a;
}
void pm_int_vector_mul(PmIntVector* x, const PmIntVector* y) {
    for (size_t i = 0; i < x->count; ++i) x->data[i] *= y->data[i];
}
int64_t pm_int_vector_sum(const PmIntVector* x) {
    int64_t s = 0;
    // Sums into 64 bits, so totals of many large int32 entries do not wrap.
    for (size_t i = 0; i < x->count; ++i) s += x->data[i];
    return s;
}
int32_t pm_int_vector_max(const PmIntVector* x) {
    // An empty vector has no entry to read and returns 0.
    if (x->count == 0) return 0;
    int32_t r = x->data[0];
    for (size_t i = 1; i < x->count; ++i)
        if (x->data[i] > r) r = x->data[i];
    return r;
}
size_t pm_int_vector_count_nonzero(const PmIntVector* x) {
    size_t c = 0;
    // The comparison yields 0 or 1, so c counts the nonzero entries without a branch.
    for (size_t i = 0; i < x->count; ++i) c += (x->data[i] != 0);
    return c;
}
int pm_int_vector_any_nonzero(const PmIntVector* x) {
    for (size_t i = 0; i < x->count; ++i)
        if (x->data[i] != 0) return 1;
    return 0;
}
int pm_int_vector_contains(const PmIntVector* x, int32_t v) {
    for (size_t i = 0; i < x->count; ++i)
        if (x->data[i] == v) return 1;
    return 0;
}
void pm_int_vector_cumsum(PmIntVector* dst, const PmIntVector* x, int inclusive) {
    int32_t s = 0;
    for (size_t i = 0; i < x->count; ++i) {
        int32_t v = x->data[i];
        // Inclusive adds before storing, exclusive after. Example: x = {3,1,4} gives {3,4,8}
        // inclusive and {0,3,4} exclusive.
        if (inclusive) {
            s += v;
            dst->data[i] = s;
        } else {
            dst->data[i] = s;
            s += v;
        }
    }
}
void pm_int_vector_gather(PmIntVector* dst, const PmIntVector* src, const PmIntVector* idx) {
    // Fills dst->count entries, and each idx entry must be a valid position in src.
    for (size_t i = 0; i < dst->count; ++i) dst->data[i] = src->data[idx->data[i]];
}
void pm_int_vector_scatter(PmIntVector* dst, const PmIntVector* idx, const PmIntVector* src) {
    // A repeated index is overwritten, so the later src entry wins.
    for (size_t i = 0; i < idx->count; ++i) dst->data[idx->data[i]] = src->data[i];
}
void pm_int_vector_remap(PmIntVector* x, const PmIntVector* map) {
    // Each entry is replaced by the map value at its own position, so entries must lie in [0,
    // map->count).
    for (size_t i = 0; i < x->count; ++i) x->data[i] = map->data[x->data[i]];
}
void pm_int_vector_nonzero_positions(PmIntVector* out, const PmIntVector* x) {
    size_t k = 0;
    for (size_t i = 0; i < x->count; ++i)
        if (x->data[i] != 0) out->data[k++] = static_cast<int32_t>(i);
    // Sets out->count to the number of hits; out must have room for x->count entries.
    out->count = k;
}

// Quicksort on the inclusive range [first, last]: middle entry as pivot, recursion on
// the left part and a loop on the right.
static void quicksort(int32_t* x, int64_t first, int64_t last) {
    while (first < last) {
        // Moves the middle entry to the front as pivot, so sorted input still splits near the
        // middle.
        std::swap(x[first], x[(first + last) / 2]);
        const int32_t pivot = x[first];
        int64_t store = first;
        for (int64_t i = first + 1; i <= last; ++i)
            if (x[i] < pivot) std::swap(x[++store], x[i]);
        // Puts the pivot at store, its final sorted position. Example: {3,1,2} puts 1 at store 0
        // and then sorts {3,2} on the right.
        std::swap(x[first], x[store]);
        quicksort(x, first, store - 1);
        // The right part is handled by the loop instead of a second recursive call.
        first = store + 1;
    }
}

void pm_int_vector_sort(PmIntVector* x) {
    // Vectors with 0 or 1 entries are already sorted.
    if (x->count > 1) quicksort(x->data, 0, static_cast<int64_t>(x->count) - 1);
}
void pm_int_vector_sort_range(PmIntVector* x, int64_t a, int64_t b) {
    int64_t last = static_cast<int64_t>(x->count) - 1;
    // Clamps the range to [0, count - 1]. A range that is empty after clamping does nothing,
    // because the loop needs first < last.
    quicksort(x->data, a > 0 ? a : 0, b < last ? b : last);
}

void pm_bool_vector_zero(PmBoolVector* b) {
    if (b->count) std::memset(b->data, 0, b->count);
}
void pm_bool_vector_fill(PmBoolVector* b, uint8_t v) {
    if (b->count) std::memset(b->data, v, b->count);
}
void pm_bool_vector_negate(PmBoolVector* b) {
    // Any nonzero byte becomes 0 and zero becomes 1, so results are always 0 or 1.
    for (size_t i = 0; i < b->count; ++i) b->data[i] = (b->data[i] == 0);
}
void pm_bool_vector_or(PmBoolVector* a, const PmBoolVector* b) {
    for (size_t i = 0; i < a->count; ++i) a->data[i] = (a->data[i] || b->data[i]);
}
void pm_bool_vector_and(PmBoolVector* a, const PmBoolVector* b) {
    for (size_t i = 0; i < a->count; ++i) a->data[i] = (a->data[i] && b->data[i]);
}
size_t pm_bool_vector_count_nonzero(const PmBoolVector* b) {
    size_t c = 0;
    for (size_t i = 0; i < b->count; ++i) c += (b->data[i] != 0);
    return c;
}
size_t pm_bool_vector_count_true(const PmBoolVector* b) {
    size_t c = 0;
    // Counts only bytes equal to 1. Example: {1,2,0} gives 1 here but 2 from
    // pm_bool_vector_count_nonzero.
    for (size_t i = 0; i < b->count; ++i) c += (b->data[i] == 1);
    return c;
}
size_t pm_bool_vector_true_indices(PmIntVector* out, const PmBoolVector* b) {
    size_t k = 0;
    for (size_t i = 0; i < b->count; ++i)
        if (b->data[i] == 1) out->data[k++] = static_cast<int32_t>(i);
    return k;
}
size_t pm_bool_vector_true_end(const PmBoolVector* b) {
    // Scans from the end and returns one past the last nonzero entry. Example: {0,1,0,0} gives 2;
    // all zero gives 0.
    for (size_t i = b->count; i > 0; --i)
        if (b->data[i - 1]) return i;
    return 0;
}
void pm_bool_vector_set_at(PmBoolVector* b, const PmIntVector* idx, uint8_t v) {
    // Repeated indices just set the same byte again.
    for (size_t i = 0; i < idx->count; ++i) b->data[idx->data[i]] = v;
}
void pm_bool_vector_gather(PmBoolVector* dst, const PmBoolVector* src, const PmIntVector* idx) {
    for (size_t i = 0; i < idx->count; ++i) dst->data[i] = src->data[idx->data[i]];
}
void pm_int_vector_compress(PmIntVector* dst, const PmIntVector* src, const PmBoolVector* b) {
    size_t k = 0;
    for (size_t i = 0; i < src->count; ++i)
        if (b->data[i] == 1) dst->data[k++] = src->data[i];
}
