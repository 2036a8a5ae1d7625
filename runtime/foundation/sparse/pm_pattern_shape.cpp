// Pattern operations that move entries without combining them: transpose, selections,
// expansion, blocks, row shifts, column padding and concatenation.
#include <cstring>
#include <new>
#include <vector>

#include "runtime/foundation/sparse/pm_pattern_ops.h"

namespace {
// Any nonzero flag selects the index.
inline bool set(const PmBoolVector* m, size_t i) { return !m || m->data[i] != 0; }
inline int32_t i32(size_t v) { return static_cast<int32_t>(v); }
}  // namespace

PmSparsityPattern* pm_pattern_transpose(const PmSparsityPattern* A, PmAllocator* a) {
    const size_t nnz = pm_pattern_nnz(A);
    PmSparsityPattern* T = pm_pattern_new(nnz, A->n, A->m, a);
    if (!T) return nullptr;
    // Counting sort: row counts, prefix sums, then place from the last column backwards
    // at each row's decremented cursor so column numbers come out ascending.
    T->jc[A->m] = 0;
    // Each row's count is stored one slot ahead, at jc[r + 1], so the running sum that follows
    // turns the counts into starts. For example, row counts 2, 0, 1 give starts 0, 2, 2, 3.
    for (size_t k = 0; k < nnz; ++k) ++T->jc[A->ir[k] + 1];
    for (size_t i = 0; i < A->m; ++i) T->jc[i + 1] += T->jc[i];
    try {
        // A separate copy is used so that T's starts survive while the cursors count down from
        // each row's end.
        std::vector<int32_t> cursor(T->jc + 1, T->jc + A->m + 1);
        for (size_t j = A->n; j-- > 0;)
            for (int32_t k = A->jc[j]; k < A->jc[j + 1]; ++k) T->ir[--cursor[A->ir[k]]] = i32(j);
    } catch (const std::bad_alloc&) {
        pm_pattern_free(T, a);
        return nullptr;
    }
    return T;
}

// Works in two passes. newrow maps every row to its index among the set rows, and one count of set
// columns and kept entries sizes the result. The second pass then copies the kept entries with
// renumbered rows. For example, row flags 1, 0, 1 map rows 0 and 2 to 0 and 1.
PmSparsityPattern* pm_pattern_select_compact(const PmSparsityPattern* A, const PmBoolVector* rows,
                                             const PmBoolVector* cols, PmAllocator* a) {
    // Out of memory reads as NULL here as for the pattern itself, so callers' cleanup runs.
    std::vector<int32_t> newrow;
    try {
        newrow.resize(A->m);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    size_t mr = 0, nc = 0, nnz = 0;
    for (size_t i = 0; i < A->m; ++i) {
        // Stored before the increment, so a set row gets the number of set rows before it. Values
        // for unset rows are never read.
        newrow[i] = i32(mr);
        if (set(rows, i)) ++mr;
    }
    for (size_t j = 0; j < A->n; ++j) {
        if (!set(cols, j)) continue;
        ++nc;
        for (int32_t k = A->jc[j]; k < A->jc[j + 1]; ++k) nnz += set(rows, A->ir[k]);
    }
    // jc[nc] = nnz is already set by pm_pattern_new, so the loop writes only the starts of the
    // kept columns.
    PmSparsityPattern* S = pm_pattern_new(nnz, mr, nc, a);
    if (!S) return nullptr;
    size_t c = 0, e = 0;
    for (size_t j = 0; j < A->n; ++j) {
        if (!set(cols, j)) continue;
        S->jc[c++] = i32(e);
        for (int32_t k = A->jc[j]; k < A->jc[j + 1]; ++k)
            if (set(rows, A->ir[k])) S->ir[e++] = newrow[A->ir[k]];
    }
    return S;
}

PmSparsityPattern* pm_pattern_select_keep_shape(const PmSparsityPattern* A,
                                                const PmBoolVector* rows, const PmBoolVector* cols,
                                                PmAllocator* a) {
    size_t nnz = 0;
    for (size_t j = 0; j < A->n; ++j)
        if (set(cols, j))
            for (int32_t k = A->jc[j]; k < A->jc[j + 1]; ++k) nnz += set(rows, A->ir[k]);
    PmSparsityPattern* S = pm_pattern_new(nnz, A->m, A->n, a);
    if (!S) return nullptr;
    size_t e = 0;
    for (size_t j = 0; j < A->n; ++j) {
        S->jc[j] = i32(e);
        // The start is written before the skip, so an unselected column gets an empty range and
        // keeps its position.
        if (!set(cols, j)) continue;
        for (int32_t k = A->jc[j]; k < A->jc[j + 1]; ++k)
            if (set(rows, A->ir[k])) S->ir[e++] = A->ir[k];
    }
    return S;
}

// Scatters A's entries without reordering them. The k-th set row flag receives A's row k. Column j
// takes A's column c, where c is the number of set column flags before j, so unset columns get
// empty ranges. For example, row flags 0, 1, 1 give rowpos = {1, 2}. The masks need as many set
// flags as A has rows and columns.
PmSparsityPattern* pm_pattern_expand(const PmSparsityPattern* A, const PmBoolVector* rows,
                                     const PmBoolVector* cols, PmAllocator* a) {
    // An absent mask keeps A's rows (columns) where they are.
    const size_t nnz = pm_pattern_nnz(A);
    const size_t m = rows ? rows->count : A->m, n = cols ? cols->count : A->n;
    PmSparsityPattern* E = pm_pattern_new(nnz, m, n, a);
    if (!E) return nullptr;
    std::vector<int32_t> rowpos;
    try {
        rowpos.reserve(A->m);
    } catch (const std::bad_alloc&) {
        pm_pattern_free(E, a);
        return nullptr;
    }
    for (size_t i = 0; i < m; ++i)
        if (set(rows, i)) rowpos.push_back(i32(i));
    size_t c = 0;  // set column flags before j
    for (size_t j = 0; j < n; ++j) {
        E->jc[j] = A->jc[c];
        if (set(cols, j)) ++c;
    }
    for (size_t k = 0; k < nnz; ++k) E->ir[k] = rowpos[A->ir[k]];
    return E;
}

// Uses half-open ranges and subtracts r0 from the kept rows. For example, r0 = 2 and r1 = 5 keeps
// rows 2..4 as 0..2. It needs r0 <= r1 and c1 <= A->n.
PmSparsityPattern* pm_pattern_block(const PmSparsityPattern* A, size_t r0, size_t r1, size_t c0,
                                    size_t c1, PmAllocator* a) {
    const int32_t lo = i32(r0), hi = i32(r1);
    size_t nnz = 0;
    for (size_t j = c0; j < c1; ++j)
        for (int32_t k = A->jc[j]; k < A->jc[j + 1]; ++k) nnz += (A->ir[k] >= lo && A->ir[k] < hi);
    PmSparsityPattern* B = pm_pattern_new(nnz, r1 - r0, c1 - c0, a);
    if (!B) return nullptr;
    size_t e = 0;
    for (size_t j = c0; j < c1; ++j) {
        B->jc[j - c0] = i32(e);
        for (int32_t k = A->jc[j]; k < A->jc[j + 1]; ++k)
            if (A->ir[k] >= lo && A->ir[k] < hi) B->ir[e++] = A->ir[k] - lo;
    }
    return B;
}

// Keeps the same entries as pm_pattern_block but at their original rows and columns. Every column
// outside [c0, c1) gets an empty range.
PmSparsityPattern* pm_pattern_block_keep_shape(const PmSparsityPattern* A, size_t r0, size_t r1,
                                               size_t c0, size_t c1, PmAllocator* a) {
    const int32_t lo = i32(r0), hi = i32(r1);
    size_t nnz = 0;
    for (size_t j = c0; j < c1; ++j)
        for (int32_t k = A->jc[j]; k < A->jc[j + 1]; ++k) nnz += (A->ir[k] >= lo && A->ir[k] < hi);
    PmSparsityPattern* B = pm_pattern_new(nnz, A->m, A->n, a);
    if (!B) return nullptr;
    size_t e = 0;
    for (size_t j = 0; j < A->n; ++j) {
        B->jc[j] = i32(e);
        if (j < c0 || j >= c1) continue;
        for (int32_t k = A->jc[j]; k < A->jc[j + 1]; ++k)
            if (A->ir[k] >= lo && A->ir[k] < hi) B->ir[e++] = A->ir[k];
    }
    return B;
}

// Adds k to every row index, so k empty rows appear on top; for example, k = 2 turns row 0 into
// row 2.
void pm_pattern_shift_rows(PmSparsityPattern* A, size_t k) {
    const size_t nnz = pm_pattern_nnz(A);
    for (size_t e = 0; e < nnz; ++e) A->ir[e] += i32(k);
    A->m += k;
}

void pm_pattern_add_rows(PmSparsityPattern* A, size_t k) { A->m += k; }

PmSparsityPattern* pm_pattern_prepend_columns(const PmSparsityPattern* A, size_t k,
                                              PmAllocator* a) {
    const size_t nnz = pm_pattern_nnz(A);
    PmSparsityPattern* R = pm_pattern_new(nnz, A->m, A->n + k, a);
    if (!R) return nullptr;
    // Row indices need no change, because only column numbers move.
    std::memcpy(R->jc + k, A->jc, (A->n + 1) * sizeof(int32_t));  // first k starts stay 0
    if (nnz) std::memcpy(R->ir, A->ir, nnz * sizeof(int32_t));
    return R;
}

PmSparsityPattern* pm_pattern_append_columns(const PmSparsityPattern* A, size_t k, PmAllocator* a) {
    const size_t nnz = pm_pattern_nnz(A);
    PmSparsityPattern* R = pm_pattern_new(nnz, A->m, A->n + k, a);
    if (!R) return nullptr;
    std::memcpy(R->jc, A->jc, (A->n + 1) * sizeof(int32_t));
    // Each appended column starts at nnz and so is empty; R->jc[n + k] = nnz is already set by
    // pm_pattern_new.
    for (size_t j = A->n + 1; j <= A->n + k; ++j) R->jc[j] = i32(nnz);
    if (nnz) std::memcpy(R->ir, A->ir, nnz * sizeof(int32_t));
    return R;
}

// Uses A's row count for the result. B's starts are offset by A's entry count and written from
// slot A->n, which also sets that slot to na, since B's first start is 0. For example, na = 4 with
// B's starts 0, 2, 3 gives 4, 6, 7.
PmSparsityPattern* pm_pattern_hcat(const PmSparsityPattern* A, const PmSparsityPattern* B,
                                   PmAllocator* a) {
    const size_t na = pm_pattern_nnz(A), nb = pm_pattern_nnz(B);
    PmSparsityPattern* R = pm_pattern_new(na + nb, A->m, A->n + B->n, a);
    if (!R) return nullptr;
    std::memcpy(R->jc, A->jc, A->n * sizeof(int32_t));
    for (size_t j = 0; j <= B->n; ++j) R->jc[A->n + j] = B->jc[j] + i32(na);
    if (na) std::memcpy(R->ir, A->ir, na * sizeof(int32_t));
    if (nb) std::memcpy(R->ir + na, B->ir, nb * sizeof(int32_t));
    return R;
}
