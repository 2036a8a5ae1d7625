// Real vector arithmetic.
#include <bit>
#include <cmath>
#include <cstring>

#include "runtime/foundation/kernels/pm_kernels.h"

void pm_real_vector_zero(PmRealVector* x) {
    // memset gives +0.0, since an all-zero bit pattern is +0.0 in IEEE doubles.
    if (x->count) std::memset(x->data, 0, x->count * sizeof(double));
}
void pm_real_vector_fill(PmRealVector* x, double v) {
    for (size_t i = 0; i < x->count; ++i) x->data[i] = v;
}
void pm_real_vector_add_scalar(PmRealVector* x, double a) {
    for (size_t i = 0; i < x->count; ++i) x->data[i] += a;
}
void pm_real_vector_scale(PmRealVector* x, double a) {
    for (size_t i = 0; i < x->count; ++i) x->data[i] *= a;
}
void pm_real_vector_divide_scalar(PmRealVector* x, double a) {
    // Division by zero follows IEEE rules: ±Inf, or NaN for 0/0.
    for (size_t i = 0; i < x->count; ++i) x->data[i] /= a;
}
void pm_real_vector_add(PmRealVector* x, const PmRealVector* y) {
    for (size_t i = 0; i < x->count; ++i) x->data[i] += y->data[i];
}
void pm_real_vector_sub(PmRealVector* x, const PmRealVector* y) {
    for (size_t i = 0; i < x->count; ++i) x->data[i] -= y->data[i];
}
void pm_real_vector_diff(PmRealVector* z, const PmRealVector* x, const PmRealVector* y) {
    for (size_t i = 0; i < z->count; ++i) z->data[i] = x->data[i] - y->data[i];
}
void pm_real_vector_scaled_copy(PmRealVector* y, double a, const PmRealVector* x) {
    for (size_t i = 0; i < y->count; ++i) y->data[i] = a * x->data[i];
}
void pm_real_vector_axpy(PmRealVector* y, double a, const PmRealVector* x) {
    for (size_t i = 0; i < y->count; ++i) y->data[i] += a * x->data[i];
}
void pm_real_vector_mul(PmRealVector* x, const PmRealVector* y) {
    for (size_t i = 0; i < x->count; ++i) x->data[i] *= y->data[i];
}
void pm_real_vector_div(PmRealVector* x, const PmRealVector* y) {
    for (size_t i = 0; i < x->count; ++i) x->data[i] /= y->data[i];
}
void pm_real_vector_abs(PmRealVector* y, const PmRealVector* x) {
    for (size_t i = 0; i < y->count; ++i)
        y->data[i] =
            std::bit_cast<double>(std::bit_cast<uint64_t>(x->data[i]) & 0x7FFFFFFFFFFFFFFFull);
}
double pm_real_vector_norm2(const PmRealVector* x) {
    double s = 0.0;
    // The squares are summed unscaled. pm_two_norm_from_sum in pm_two_norm.h redoes such a sum
    // scaled when it overflows or underflows.
    for (size_t i = 0; i < x->count; ++i) s += x->data[i] * x->data[i];
    return std::sqrt(s);
}
double pm_real_vector_max(const PmRealVector* x) {
    if (x->count == 0) return 0.0;  // no entry to read
    double r = x->data[0];
    for (size_t i = 1; i < x->count; ++i)
        if (x->data[i] > r) r = x->data[i];
    return r;
}
size_t pm_real_vector_count_nonzero(const PmRealVector* x) {
    size_t c = 0;
    // NaN counts as nonzero, -0.0 does not.
    for (size_t i = 0; i < x->count; ++i) c += (x->data[i] != 0.0);
    return c;
}
int pm_real_vector_contains(const PmRealVector* x, double v) {
    for (size_t i = 0; i < x->count; ++i)
        if (x->data[i] == v) return 1;
    return 0;
}
void pm_real_vector_copy_range(PmRealVector* dst, size_t i0, const PmRealVector* src, size_t j0,
                               size_t k) {
    // memmove allows the two ranges to overlap, for example a shift within one vector.
    if (k) std::memmove(dst->data + i0, src->data + j0, k * sizeof(double));
}
void pm_real_vector_copy_into(PmRealVector* dst, const PmRealVector* src) {
    // Copying onto itself is skipped. dst must hold src->count entries.
    if (src->count && dst->data != src->data)
        std::memmove(dst->data, src->data, src->count * sizeof(double));
}
void pm_real_vector_slice(PmRealVector* view, const PmRealVector* x, size_t begin, size_t end) {
    view->count = end - begin;
    // The view shares x's storage with no copy. Example: begin 2, end 5 gives 3 entries starting
    // at x->data + 2.
    view->data = x->data + begin;
}
void pm_real_vector_concat_add(PmRealVector* dst, const PmRealVector* a, const PmRealVector* b) {
    for (size_t i = 0; i < a->count; ++i) dst->data[i] += a->data[i];
    // b's entries add into dst just after a's, so dst needs a->count + b->count entries.
    for (size_t i = 0; i < b->count; ++i) dst->data[a->count + i] += b->data[i];
}

double pm_abs_finite(double x) {
    const double big = std::bit_cast<double>(uint64_t{0x7FEFFFFFFFFFFFFF});
    double a = std::fabs(x);
    // Values not <= big, including NaN, come back as big.
    return (a <= big) ? a : big;  // NaN fails the comparison
}

void pm_bytes_copy_range(void* dst, size_t dst_offset, const void* src, size_t src_offset,
                         size_t length) {
    if (length)
        std::memmove(static_cast<char*>(dst) + dst_offset,
                     static_cast<const char*>(src) + src_offset, length);
}

void pm_bytes_zero_range(void* dst, size_t offset, size_t length) {
    if (length) std::memset(static_cast<char*>(dst) + offset, 0, length);
}
