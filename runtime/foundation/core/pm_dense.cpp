/*
 * Creates, frees, copies and compares column-major dense matrices whose storage comes from a
 * caller's allocator, which must also free them. Copies and comparisons act on raw bytes over the
 * first matrix's m*n values, and they return early when the matrix is empty or both sides share
 * one buffer. The sparse scatter reads compressed-column storage: column j's entries sit at
 * positions jc[j] to jc[j+1]-1, each with row ir[k].
 */
#include "runtime/foundation/core/pm_dense.h"

#include <cstdint>
#include <cstring>

PmDenseMatrix* pm_dense_new(size_t m, size_t n, PmAllocator* a) {
    // With a 64-bit size_t, m = 2^61 and n = 2 would make m*n*8 wrap, so the call returns NULL; n
    // = 0 skips the test, which avoids dividing by zero.
    if (n != 0 && m > SIZE_MAX / sizeof(double) / n) return nullptr;  // m*n would wrap
    PmDenseMatrix* d = pm_alloc<PmDenseMatrix>(a, 1);
    if (!d) return nullptr;
    d->m = m;
    d->n = n;
    d->values = nullptr;
    // An empty matrix (m or n zero) keeps values NULL, and the other functions check m*n before
    // touching the buffer.
    if (m * n != 0) {
        d->values = pm_alloc<double>(a, m * n);
        if (!d->values) {
            a->release(a, d);
            return nullptr;
        }
    }
    return d;
}

void pm_dense_free(PmDenseMatrix* d, PmAllocator* a) {
    if (!d) return;
    if (d->values) a->release(a, d->values);
    a->release(a, d);
}

void pm_dense_zero(PmDenseMatrix* d) {
    if (d->m * d->n != 0) std::memset(d->values, 0, d->m * d->n * sizeof(double));
}

size_t pm_dense_count_nonzeros(const PmDenseMatrix* d) {
    size_t c = 0;
    for (size_t k = 0, e = d->m * d->n; k < e; ++k) c += (d->values[k] != 0.0);
    return c;
}

void pm_dense_from_sparse(PmDenseMatrix* d, const PmRealVector* values,
                          const PmSparsityPattern* p) {
    pm_dense_zero(d);
    for (size_t j = 0; j < p->n; ++j)
        for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k)
            d->values[static_cast<size_t>(p->ir[k]) + j * d->m] = values->data[k];
}

void pm_dense_zero_columns(PmDenseMatrix* d, const PmBoolVector* flags) {
    for (size_t j = 0; j < d->n; ++j)
        if (flags->data[j]) std::memset(d->values + j * d->m, 0, d->m * sizeof(double));
}

void pm_dense_copy(PmDenseMatrix* dst, const PmDenseMatrix* src) {
    size_t e = src->m * src->n;
    if (e == 0 || dst->values == src->values) return;
    std::memcpy(dst->values, src->values, e * sizeof(double));
}

PmDenseMatrix* pm_dense_dup(const PmDenseMatrix* src, PmAllocator* a) {
    PmDenseMatrix* d = pm_dense_new(src->m, src->n, a);
    if (d) pm_dense_copy(d, src);
    return d;
}

int pm_dense_equal(const PmDenseMatrix* a, const PmDenseMatrix* b) {
    size_t e = a->m * a->n;
    if (e == 0 || a->values == b->values) return 1;
    return std::memcmp(a->values, b->values, e * sizeof(double)) == 0;
}

int pm_dense_columns_equal(const PmDenseMatrix* a, size_t ca, const PmDenseMatrix* b, size_t cb,
                           size_t c) {
    size_t len = a->m * c;
    if (len == 0) return 1;
    return std::memcmp(a->values + ca * a->m, b->values + cb * a->m, len * sizeof(double)) == 0;
}

void pm_dense_copy_columns(PmDenseMatrix* dst, size_t cd, const PmDenseMatrix* src, size_t cs,
                           size_t c) {
    size_t len = src->m * c;
    if (len == 0) return;
    // memmove, not memcpy, so the source and destination column ranges may overlap inside one
    // matrix.
    std::memmove(dst->values + cd * src->m, src->values + cs * src->m, len * sizeof(double));
}
