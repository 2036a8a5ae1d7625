// Value companions of the pattern operations: fill a result's values on its fixed
// pattern, allocating nothing and leaving the dense work vector zero.
#include "runtime/foundation/sparse/pm_pattern_ops.h"

namespace {
// A NULL mask counts every index as set.
inline bool set(const PmBoolVector* m, size_t i) { return !m || m->data[i] != 0; }
}  // namespace

void pm_values_transpose(PmRealVector* out, PmSparsityPattern* At, const PmRealVector* Av,
                         const PmSparsityPattern* A) {
    // Each cursor starts at its column's start and advances as values land there, so At must
    // already be built.
    int32_t* cur = At->jc;  // column starts of A' used as running cursors
    for (size_t j = 0; j < A->n; ++j)
        for (int32_t k = A->jc[j]; k < A->jc[j + 1]; ++k) out->data[cur[A->ir[k]]++] = Av->data[k];
    // Each start now holds the next one: shift back by one position.
    for (size_t i = At->n; i > 0; --i) cur[i] = cur[i - 1];
    cur[0] = 0;
}

void pm_values_select(PmRealVector* out, const PmRealVector* Av, const PmSparsityPattern* A,
                      const PmBoolVector* rows, const PmBoolVector* cols) {
    // Columns ascending, then entries in column order: this must match the pattern selection for
    // the values to line up with entries.
    size_t e = 0;
    for (size_t j = 0; j < A->n; ++j) {
        if (!set(cols, j)) continue;
        for (int32_t k = A->jc[j]; k < A->jc[j + 1]; ++k)
            if (set(rows, A->ir[k])) out->data[e++] = Av->data[k];
    }
}

void pm_values_block(PmRealVector* out, const PmRealVector* Av, const PmSparsityPattern* A,
                     size_t r0, size_t r1, size_t c0, size_t c1) {
    const int32_t lo = static_cast<int32_t>(r0), hi = static_cast<int32_t>(r1);
    size_t e = 0;
    for (size_t j = c0; j < c1; ++j)
        for (int32_t k = A->jc[j]; k < A->jc[j + 1]; ++k)
            if (A->ir[k] >= lo && A->ir[k] < hi) out->data[e++] = Av->data[k];
}

// Gathers column j of C from the work vector and clears what it read.
static inline void gather_clear(PmRealVector* out, const PmSparsityPattern* C, size_t j,
                                double* w) {
    // Only the rows stored in C's column j are read and cleared. w returns to zero only if every
    // row that A or B wrote in that column is in C's pattern.
    for (int32_t k = C->jc[j]; k < C->jc[j + 1]; ++k) {
        out->data[k] = w[C->ir[k]];
        w[C->ir[k]] = 0.0;
    }
}

void pm_values_sum(PmRealVector* out, const PmSparsityPattern* C, const PmRealVector* Av,
                   const PmSparsityPattern* A, const PmRealVector* Bv, const PmSparsityPattern* B,
                   PmRealVector* work) {
    double* w = work->data;
    for (size_t j = 0; j < C->n; ++j) {
        // Assigning here equals adding, because w is zero on entry.
        for (int32_t k = A->jc[j]; k < A->jc[j + 1]; ++k) w[A->ir[k]] = Av->data[k];
        for (int32_t k = B->jc[j]; k < B->jc[j + 1]; ++k) w[B->ir[k]] += Bv->data[k];
        gather_clear(out, C, j, w);
    }
}

void pm_values_product(PmRealVector* out, const PmSparsityPattern* C, const PmRealVector* Av,
                       const PmSparsityPattern* A, const PmRealVector* Bv,
                       const PmSparsityPattern* B, PmRealVector* work) {
    double* w = work->data;
    for (size_t j = 0; j < C->n; ++j) {
        for (int32_t t = B->jc[j]; t < B->jc[j + 1]; ++t) {
            const int32_t k = B->ir[t];
            const double b = Bv->data[t];
            // Column j of C is the sum, over k, of B(k,j) times column k of A.
            for (int32_t e = A->jc[k]; e < A->jc[k + 1]; ++e) w[A->ir[e]] += b * Av->data[e];
        }
        gather_clear(out, C, j, w);
    }
}

void pm_values_triangular_solve(PmRealVector* out, const PmSparsityPattern* X,
                                const PmRealVector* Tv, const PmSparsityPattern* T,
                                const PmRealVector* Bv, const PmSparsityPattern* B,
                                PmRealVector* work, PmIntVector* iwork, int lower) {
    // An empty system has nothing to solve, and its work vectors no storage to search.
    if (T->n == 0) return;
    double* x = work->data;
    const int32_t n = static_cast<int32_t>(T->n);
    const int32_t* Tp = T->jc;
    const int32_t* Ti = T->ir;
    const double* Tx = Tv->data;
    for (size_t j = 0; j < B->n; ++j) {
        // iwork from top to n - 1 lists the columns to eliminate, in the order the loop below
        // visits them.
        const int32_t top = pm_pattern_reach(T, B, j, iwork->data, nullptr);
        for (int32_t t = B->jc[j]; t < B->jc[j + 1]; ++t) x[B->ir[t]] = Bv->data[t];
        for (int32_t px = top; px < n; ++px) {
            const int32_t c = iwork->data[px];
            // The diagonal is taken as the first stored entry of column c for a lower T and the
            // last for an upper T. The rest of the column is then eliminated from x.
            x[c] /= Tx[lower ? Tp[c] : Tp[c + 1] - 1];
            const int32_t p0 = lower ? Tp[c] + 1 : Tp[c];
            const int32_t p1 = lower ? Tp[c + 1] : Tp[c + 1] - 1;
            for (int32_t p = p0; p < p1; ++p) x[Ti[p]] -= Tx[p] * x[c];
        }
        gather_clear(out, X, j, x);
    }
}
