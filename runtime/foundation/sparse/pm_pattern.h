// Compressed-column sparsity pattern. Column j holds rows ir[jc[j]] .. ir[jc[j+1]-1],
// ascending; jc[0] = 0 and jc[n] = nnz; ir is NULL when nnz is 0. Values live apart.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"

struct PmSparsityPattern {
    size_t n;     // columns
    size_t m;     // rows
    int32_t* jc;  // n+1 column starts
    int32_t* ir;  // nnz row indices
};
static_assert(offsetof(PmSparsityPattern, n) == 0);
static_assert(offsetof(PmSparsityPattern, m) == 8);
static_assert(offsetof(PmSparsityPattern, jc) == 16);
static_assert(offsetof(PmSparsityPattern, ir) == 24);

inline size_t pm_pattern_nnz(const PmSparsityPattern* p) {
    return static_cast<size_t>(p->jc[p->n]);
}

// Fills a caller-owned header: jc zeroed except jc[n] = nnz. 1 on allocation failure
// (nothing left allocated, jc and ir NULL), else 0.
int pm_pattern_init(PmSparsityPattern* p, size_t nnz, size_t m, size_t n, PmAllocator* a);
PmSparsityPattern* pm_pattern_new(size_t nnz, size_t m, size_t n, PmAllocator* a);
// Copies the source's column starts and row indices into a destination of the same shape.
void pm_pattern_copy(PmSparsityPattern* dst, const PmSparsityPattern* src);
// Compares a's n+1 column starts and a's nnz row indices with b's (row counts not compared).
int pm_pattern_equal(const PmSparsityPattern* a, const PmSparsityPattern* b);
PmSparsityPattern* pm_pattern_dup(const PmSparsityPattern* src, PmAllocator* a);
void pm_pattern_release(PmSparsityPattern* p, PmAllocator* a);
void pm_pattern_free(PmSparsityPattern* p, PmAllocator* a);

PmSparsityPattern* pm_pattern_new_full(size_t m, size_t n, PmAllocator* a);
PmSparsityPattern* pm_pattern_new_empty(size_t m, size_t n, PmAllocator* a);
// n x n with the diagonal entries of the first k columns (k <= n; NULL otherwise).
PmSparsityPattern* pm_pattern_new_partial_identity(size_t k, size_t n, PmAllocator* a);
PmSparsityPattern* pm_pattern_new_identity(size_t n, PmAllocator* a);
