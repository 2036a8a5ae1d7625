// Sparse matrix-vector kernels on (values, pattern) and pattern masks.
#include <cmath>
#include <cstring>

#include "runtime/foundation/kernels/pm_kernels.h"

static inline void mul_add(double* y, const double* v, const PmSparsityPattern* p,
                           const double* x) {
    // Column pointers: the entries of column j are k in [jc[j], jc[j+1]), with row ir[k] and value
    // v[k].
    const int32_t* jc = p->jc;
    const int32_t* ir = p->ir;
    for (size_t j = 0; j < p->n; ++j) {
        const double xj = x[j];
        // Adds column j scaled by x[j], giving y += A x in column order.
        for (int32_t k = jc[j]; k < jc[j + 1]; ++k) y[ir[k]] += v[k] * xj;
    }
}

void pm_sparse_mul_add(PmRealVector* y, const PmRealVector* values, const PmSparsityPattern* p,
                       const PmRealVector* x) {
    mul_add(y->data, values->data, p, x->data);
}

void pm_sparse_mul_add_listed_cols(PmRealVector* y, const PmRealVector* values,
                                   const PmSparsityPattern* p, const PmRealVector* x,
                                   const PmIntVector* cols) {
    const int32_t* jc = p->jc;
    const int32_t* ir = p->ir;
    double* yd = y->data;
    const double* v = values->data;
    for (size_t c = 0; c < cols->count; ++c) {
        const int32_t j = cols->data[c];
        const double xj = x->data[j];
        // Only the listed columns contribute, and a column listed twice adds twice.
        for (int32_t k = jc[j]; k < jc[j + 1]; ++k) yd[ir[k]] += v[k] * xj;
    }
}

void pm_sparse_abs_mul_add(PmRealVector* y, const PmRealVector* values, const PmSparsityPattern* p,
                           const PmRealVector* x) {
    for (size_t j = 0; j < p->n; ++j) {
        const double xj = x->data[j];
        for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k)
            y->data[p->ir[k]] += std::fabs(values->data[k]) * xj;
    }
}

void pm_sparse_mul_add_via_work(PmRealVector* y, const PmRealVector* values,
                                const PmSparsityPattern* p, const PmRealVector* x,
                                PmRealVector* w) {
    // Clears w, builds A x in it, adds it to y, and clears w again, so w is all zero on return.
    if (p->m) std::memset(w->data, 0, p->m * sizeof(double));
    mul_add(w->data, values->data, p, x->data);
    for (size_t i = 0; i < y->count; ++i) y->data[i] += w->data[i];
    if (p->m) std::memset(w->data, 0, p->m * sizeof(double));
}

void pm_sparse_mul_add_via_zeroed_work(PmRealVector* y, const PmRealVector* values,
                                       const PmSparsityPattern* p, const PmRealVector* x,
                                       PmRealVector* w) {
    double* wd = w->data;
    // w must already be all zero: nothing clears it before accumulating.
    mul_add(wd, values->data, p, x->data);
    double* yd = y->data;
    const size_t n = y->count, m = p->m < n ? p->m : n;
    // Adds and clears in one pass over the rows y and w share.
    for (size_t i = 0; i < m; ++i) {
        yd[i] += wd[i];
        wd[i] = 0.0;
    }
    for (size_t i = m; i < n; ++i) yd[i] += wd[i];
    // Clears the rest of the m rows that y did not cover, so w returns to zero.
    for (size_t i = m; i < p->m; ++i) wd[i] = 0.0;
}

// Row i of A x from A's transpose: a sum from +0 in A's column order.
static inline double row_dot(const int32_t* jc, const int32_t* ic, const double* v, const double* x,
                             size_t i) {
    double s = 0.0;
    const int32_t end = jc[i + 1];
    // Here the transpose's columns are A's rows, and ic holds A's column indices.
    for (int32_t k = jc[i]; k < end; ++k) s += v[k] * x[ic[k]];
    return s;
}

void pm_sparse_mul_add_by_rows(PmRealVector* y, const PmRealVector* values_t,
                               const PmSparsityPattern* t, const PmRealVector* x) {
    double* yd = y->data;
    const size_t n = y->count, m = t->n < n ? t->n : n;
    // Row i of the product comes from column i of the transpose.
    for (size_t i = 0; i < m; ++i) yd[i] += row_dot(t->jc, t->ir, values_t->data, x->data, i);
    for (size_t i = m; i < n; ++i) yd[i] += 0.0;
}

void pm_sparse_mul_add_listed_rows(PmRealVector* y, const PmRealVector* values_t,
                                   const PmSparsityPattern* t, const PmRealVector* x,
                                   const PmIntVector* rows) {
    double* yd = y->data;
    const size_t n = y->count;
    for (size_t r = 0; r < rows->count; ++r) {
        const size_t i = static_cast<size_t>(rows->data[r]);
        // Rows past y->count are skipped, and a row listed twice adds twice.
        if (i < n) yd[i] += row_dot(t->jc, t->ir, values_t->data, x->data, i);
    }
}

void pm_sparse_mul_by_rows(PmRealVector* y, const PmRealVector* values_t,
                           const PmSparsityPattern* t, const PmRealVector* x) {
    double* yd = y->data;
    const size_t n = y->count, m = t->n < n ? t->n : n;
    for (size_t i = 0; i < m; ++i) yd[i] = row_dot(t->jc, t->ir, values_t->data, x->data, i);
    // Overwrites y. Rows beyond the transpose's columns have no entries and become 0.
    for (size_t i = m; i < n; ++i) yd[i] = 0.0;
}

void pm_sparse_mul_add_raw(PmRealVector* y, const PmRealVector* values, const PmSparsityPattern* p,
                           const double* x) {
    // x is a raw array, and it needs at least p->n entries.
    mul_add(y->data, values->data, p, x);
}

void pm_sparse_mul_add_blocks(PmRealVector* y, const PmRealVector* values,
                              const PmSparsityPattern* p, const PmRealVector* blocks, size_t k) {
    size_t j = 0;
    for (size_t b = 0; b < k; ++b) {
        // Blocks supply x in order across block boundaries, and the walk stops at p->n columns.
        // Example: block sizes 2 and 3 with n = 4 use both entries of block 0, then two of block
        // 1, and leave the last one unread.
        for (size_t i = 0; i < blocks[b].count && j < p->n; ++i, ++j) {
            const double xj = blocks[b].data[i];
            for (int32_t e = p->jc[j]; e < p->jc[j + 1]; ++e)
                y->data[p->ir[e]] += values->data[e] * xj;
        }
    }
}

void pm_sparse_col_axpy(PmRealVector* y, const PmRealVector* values, const PmSparsityPattern* p,
                        size_t j, double a) {
    // Adds a times column j to y.
    for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k) y->data[p->ir[k]] += a * values->data[k];
}

void pm_sparse_scale_rows(PmRealVector* values, const PmSparsityPattern* p, const PmRealVector* d) {
    // jc[n] is the total count of stored entries.
    const int32_t nnz = p->jc[p->n];
    // Scales each entry by d at its row, giving D A.
    for (int32_t k = 0; k < nnz; ++k) values->data[k] *= d->data[p->ir[k]];
}

void pm_sparse_column_abs_max(PmRealVector* out, const PmRealVector* values,
                              const PmSparsityPattern* p) {
    for (size_t j = 0; j < p->n; ++j) {
        double mx = 0.0;
        for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k) {
            double a = std::fabs(values->data[k]);
            if (a > mx) mx = a;
        }
        // An empty column gives 0.
        out->data[j] = mx;
    }
}

void pm_sparse_zero_masked_rows(PmRealVector* values, const PmSparsityPattern* p,
                                const PmBoolVector* m) {
    const int32_t nnz = p->jc[p->n];
    // Values become zero while the pattern keeps its entries.
    for (int32_t k = 0; k < nnz; ++k)
        if (m->data[p->ir[k]]) values->data[k] = 0.0;
}

void pm_sparse_zero_masked_cols(PmRealVector* values, const PmSparsityPattern* p,
                                const PmBoolVector* m) {
    for (size_t j = 0; j < p->n; ++j)
        if (m->data[j])
            for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k) values->data[k] = 0.0;
}

void pm_sparse_row_nonzero_mask(PmBoolVector* m, const PmSparsityPattern* p,
                                const PmRealVector* values) {
    if (m->count) std::memset(m->data, 0, m->count);
    const int32_t nnz = p->jc[p->n];
    for (int32_t k = 0; k < nnz; ++k)
        if (values->data[k] != 0.0) m->data[p->ir[k]] = 1;
}

void pm_pattern_col_flags(PmIntVector* out, const PmSparsityPattern* p) {
    if (out->count) std::memset(out->data, 0, out->count * sizeof(int32_t));
    for (size_t j = 0; j < p->n; ++j)
        if (p->jc[j + 1] > p->jc[j]) out->data[j] = 1;
}

PmIntVector* pm_pattern_used_cols(const PmSparsityPattern* p, PmAllocator* a) {
    size_t used = 0;
    // The first pass counts columns with entries, so the vector is allocated at the exact size.
    for (size_t j = 0; j < p->n; ++j) used += p->jc[j + 1] > p->jc[j];
    PmIntVector* cols = pm_int_vector_new(used, a);
    // Allocation failure returns nullptr.
    if (cols == nullptr) return nullptr;
    size_t c = 0;
    for (size_t j = 0; j < p->n; ++j)
        if (p->jc[j + 1] > p->jc[j]) cols->data[c++] = static_cast<int32_t>(j);
    return cols;
}

void pm_pattern_mark_cols(PmBoolVector* m, const PmSparsityPattern* p) {
    for (size_t j = 0; j < p->n; ++j)
        if (p->jc[j + 1] > p->jc[j]) m->data[j] = 1;
}

void pm_pattern_col_mask(PmBoolVector* m, const PmSparsityPattern* p) {
    // Clears first, so only this pattern's columns remain set.
    if (m->count) std::memset(m->data, 0, m->count);
    pm_pattern_mark_cols(m, p);
}

void pm_pattern_row_mask(PmBoolVector* m, const PmSparsityPattern* p) {
    if (m->count) std::memset(m->data, 0, m->count);
    const int32_t nnz = p->jc[p->n];
    // Rows with any stored entry are marked, whatever its value.
    for (int32_t k = 0; k < nnz; ++k) m->data[p->ir[k]] = 1;
}

void pm_pattern_rows_of_cols(PmBoolVector* m, const PmSparsityPattern* p, const PmBoolVector* c) {
    // Adds to m the rows touched by the columns selected in c; m is not cleared first.
    for (size_t j = 0; j < p->n; ++j)
        if (c->data[j])
            for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k) m->data[p->ir[k]] = 1;
}
