// Patterns of sums, products and triangular solves, and the reach of a column.
#include <climits>
#include <new>
#include <vector>

#include <cs.h>

#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"

namespace {
inline int32_t i32(size_t v) { return static_cast<int32_t>(v); }

// Sorted union of column j of A and of B; writes into out when given, returns the count.
size_t merge_column(const PmSparsityPattern* A, const PmSparsityPattern* B, size_t j,
                    int32_t* out) {
    int32_t p = A->jc[j], pe = A->jc[j + 1], q = B->jc[j], qe = B->jc[j + 1];
    size_t c = 0;
    while (p < pe || q < qe) {
        int32_t r;
        if (q >= qe || (p < pe && A->ir[p] < B->ir[q])) {
            r = A->ir[p++];
        } else if (p >= pe || B->ir[q] < A->ir[p]) {
            r = B->ir[q++];
        } else {
            r = A->ir[p++];
            ++q;
        }
        if (out) out[c] = r;
        ++c;
    }
    return c;
}

// Rows of column j of A B: a k-way merge of the columns of A picked by B(:, j).
size_t product_column(const PmSparsityPattern* A, const PmSparsityPattern* B, size_t j,
                      int32_t* pos, int32_t* end, int32_t* out) {
    int32_t ncur = 0;
    for (int32_t t = B->jc[j]; t < B->jc[j + 1]; ++t) {
        const int32_t k = B->ir[t];
        pos[ncur] = A->jc[k];
        end[ncur] = A->jc[k + 1];
        ++ncur;
    }
    size_t c = 0;
    for (;;) {
        int32_t r = INT_MAX;  // sentinel: all cursors exhausted
        for (int32_t t = 0; t < ncur; ++t)
            if (pos[t] < end[t] && A->ir[pos[t]] < r) r = A->ir[pos[t]];
        if (r == INT_MAX) break;
        for (int32_t t = 0; t < ncur; ++t)
            if (pos[t] < end[t] && A->ir[pos[t]] == r) ++pos[t];
        if (out) out[c] = r;
        ++c;
    }
    return c;
}

// A CSparse view of a pattern (no values).
cs_di view(const PmSparsityPattern* p) {
    cs_di c;
    c.nzmax = p->jc[p->n];
    c.m = i32(p->m);
    c.n = i32(p->n);
    c.p = const_cast<int32_t*>(p->jc);
    c.i = const_cast<int32_t*>(p->ir);
    c.x = nullptr;
    c.nz = -1;
    return c;
}
}  // namespace

PmSparsityPattern* pm_pattern_sum(const PmSparsityPattern* A, const PmSparsityPattern* B,
                                  PmAllocator* a) {
    size_t nnz = 0;
    for (size_t j = 0; j < A->n; ++j) nnz += merge_column(A, B, j, nullptr);
    PmSparsityPattern* S = pm_pattern_new(nnz, A->m, A->n, a);
    if (!S) return nullptr;
    size_t e = 0;
    for (size_t j = 0; j < A->n; ++j) {
        S->jc[j] = i32(e);
        e += merge_column(A, B, j, S->ir + e);
    }
    return S;
}

PmSparsityPattern* pm_pattern_product(const PmSparsityPattern* A, const PmSparsityPattern* B,
                                      PmAllocator* a) {
    // Cursor arrays sized by A's column count: a column of B has at most that many entries.
    std::vector<int32_t> cur;
    try {
        cur.resize(2 * A->n + 2);
    } catch (const std::bad_alloc&) {
        return nullptr;  // as when the pattern cannot be had
    }
    int32_t* pos = cur.data();
    int32_t* end = cur.data() + A->n + 1;
    size_t nnz = 0;
    for (size_t j = 0; j < B->n; ++j) nnz += product_column(A, B, j, pos, end, nullptr);
    PmSparsityPattern* P = pm_pattern_new(nnz, A->m, B->n, a);
    if (!P) return nullptr;
    size_t e = 0;
    for (size_t j = 0; j < B->n; ++j) {
        P->jc[j] = i32(e);
        e += product_column(A, B, j, pos, end, P->ir + e);
    }
    return P;
}

int32_t pm_pattern_reach(const PmSparsityPattern* G, const PmSparsityPattern* B, size_t j,
                         int32_t* work, const int32_t* pinv) {
    cs_di g = view(G), b = view(B);
    return cs_di_reach(&g, &b, i32(j), work, pinv);
}

int32_t pm_pattern_structural_rank(const PmSparsityPattern* A) {
    cs_di c = view(A);
    int32_t* match = cs_di_maxtrans(&c, 0);  // the column of each row, then the row of each column
    if (match == nullptr) return -1;
    int32_t rank = 0;
    for (size_t i = 0; i < A->m; ++i) rank += match[i] >= 0;
    cs_di_free(match);
    return rank;
}

PmSparsityPattern* pm_pattern_triangular_solve(const PmSparsityPattern* T,
                                               const PmSparsityPattern* B, PmAllocator* a) {
    const size_t n = T->n;
    std::vector<int32_t> xi;
    try {
        xi.resize(2 * n + 1);
    } catch (const std::bad_alloc&) {
        return nullptr;  // as when the pattern cannot be had
    }
    size_t nnz = 0;
    for (size_t j = 0; j < B->n; ++j)
        nnz += n - static_cast<size_t>(pm_pattern_reach(T, B, j, xi.data(), nullptr));
    PmSparsityPattern* X = pm_pattern_new(nnz, n, B->n, a);
    if (!X) return nullptr;
    size_t e = 0;
    for (size_t j = 0; j < B->n; ++j) {
        const int32_t top = pm_pattern_reach(T, B, j, xi.data(), nullptr);
        X->jc[j] = i32(e);
        PmIntVector reach{n - static_cast<size_t>(top), xi.data() + top};
        pm_int_vector_sort(&reach);
        for (size_t t = 0; t < reach.count; ++t) X->ir[e++] = reach.data[t];
    }
    return X;
}
