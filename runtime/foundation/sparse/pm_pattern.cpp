/*
 * Allocates, copies, compares and frees compressed-column patterns through a caller-given
 * allocator, and builds full, empty and (partial) identity patterns. pm_pattern_init does the
 * allocation that pm_pattern_new and every builder share. It sets jc[n] to the entry count so that
 * pm_pattern_nnz is valid before the builder fills the remaining starts and the row indices. Copy
 * and dup need a destination with the source's column and entry counts. Release frees the arrays
 * but keeps the header; free also frees the header.
 */
#include "runtime/foundation/sparse/pm_pattern.h"

#include <climits>
#include <cstring>

int pm_pattern_init(PmSparsityPattern* p, size_t nnz, size_t m, size_t n, PmAllocator* a) {
    p->n = n;
    p->m = m;
    p->jc = nullptr;
    p->ir = nullptr;
    // Entry numbers and column starts are 32-bit: larger patterns cannot be represented.
    if (nnz > static_cast<size_t>(INT32_MAX) || n >= static_cast<size_t>(INT32_MAX)) return 1;
    int32_t* jc = pm_alloc<int32_t>(a, n + 1);
    if (!jc) return 1;
    int32_t* ir = nullptr;
    // With no entries ir stays NULL. Copy and equal test the count before touching ir.
    if (nnz != 0) {
        ir = pm_alloc<int32_t>(a, nnz);
        if (!ir) {
            a->release(a, jc);
            return 1;
        }
    }
    // Only the final start is written here; the other starts are left for the caller to fill.
    jc[n] = static_cast<int32_t>(nnz);
    p->jc = jc;
    p->ir = ir;
    return 0;
}

PmSparsityPattern* pm_pattern_new(size_t nnz, size_t m, size_t n, PmAllocator* a) {
    PmSparsityPattern* p = pm_alloc<PmSparsityPattern>(a, 1);
    if (!p) return nullptr;
    if (pm_pattern_init(p, nnz, m, n, a) != 0) {
        a->release(a, p);
        return nullptr;
    }
    return p;
}

void pm_pattern_copy(PmSparsityPattern* dst, const PmSparsityPattern* src) {
    size_t nnz = pm_pattern_nnz(src);
    // Skipped when both point at the same array, because memcpy over overlapping ranges is
    // undefined.
    if (dst->jc != src->jc) std::memcpy(dst->jc, src->jc, (src->n + 1) * sizeof(int32_t));
    // dst holds src's entry count, so it has row indices whenever src has entries.
    if (nnz != 0 && dst->ir != src->ir)
        // NOLINTNEXTLINE(clang-analyzer-core.NonNullParamChecker)
        std::memcpy(dst->ir, src->ir, nnz * sizeof(int32_t));
}

int pm_pattern_equal(const PmSparsityPattern* a, const PmSparsityPattern* b) {
    // Starts are compared first. Equal starts mean equal entry counts, so the row comparison reads
    // only valid entries of both.
    if (std::memcmp(a->jc, b->jc, (a->n + 1) * sizeof(int32_t)) != 0) return 0;
    size_t nnz = pm_pattern_nnz(a);
    return nnz == 0 || std::memcmp(a->ir, b->ir, nnz * sizeof(int32_t)) == 0;
}

PmSparsityPattern* pm_pattern_dup(const PmSparsityPattern* src, PmAllocator* a) {
    PmSparsityPattern* p = pm_pattern_new(pm_pattern_nnz(src), src->m, src->n, a);
    if (p) pm_pattern_copy(p, src);
    return p;
}

void pm_pattern_release(PmSparsityPattern* p, PmAllocator* a) {
    if (p->jc) a->release(a, p->jc);
    if (p->ir) a->release(a, p->ir);
    p->jc = nullptr;
    p->ir = nullptr;
}

void pm_pattern_free(PmSparsityPattern* p, PmAllocator* a) {
    if (!p) return;
    pm_pattern_release(p, a);
    a->release(a, p);
}

PmSparsityPattern* pm_pattern_new_full(size_t m, size_t n, PmAllocator* a) {
    // Checks m * n against INT32_MAX before multiplying, so the product cannot wrap. For example,
    // m = 70000 and n = 40000 is rejected, since INT32_MAX / 40000 = 53687.
    if (n != 0 && m > static_cast<size_t>(INT32_MAX) / n) return nullptr;
    PmSparsityPattern* p = pm_pattern_new(m * n, m, n, a);
    if (!p || m * n == 0) return p;
    for (size_t j = 0; j < n; ++j) {
        // Column j holds all m rows starting at j * m; for example, m = 3 gives starts 0, 3, 6.
        p->jc[j] = static_cast<int32_t>(j * m);
        for (size_t i = 0; i < m; ++i) p->ir[j * m + i] = static_cast<int32_t>(i);
    }
    return p;
}

PmSparsityPattern* pm_pattern_new_empty(size_t m, size_t n, PmAllocator* a) {
    return pm_pattern_new(0, m, n, a);
}

PmSparsityPattern* pm_pattern_new_partial_identity(size_t k, size_t n, PmAllocator* a) {
    if (k > n) return nullptr;
    PmSparsityPattern* p = pm_pattern_new(k, n, n, a);
    if (!p) return nullptr;
    // Columns at or past k are empty. For example, k = 2 and n = 4 gives starts 0, 1, 2, 2, 2 and
    // rows 0, 1.
    for (size_t j = 0; j <= n; ++j) p->jc[j] = static_cast<int32_t>(j < k ? j : k);
    for (size_t j = 0; j < k; ++j) p->ir[j] = static_cast<int32_t>(j);
    return p;
}

PmSparsityPattern* pm_pattern_new_identity(size_t n, PmAllocator* a) {
    return pm_pattern_new_partial_identity(n, n, a);
}
