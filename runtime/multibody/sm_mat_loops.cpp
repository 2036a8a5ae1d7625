// Matrix loops of the dense kernel family (column-major).
#include "runtime/multibody/sm_dense.h"

#include <cstddef>

namespace {
// Column-major index of (i, j) with leading dimension ld. j is widened to size_t before the
// multiply, so j * ld cannot wrap in 32 bits.
inline size_t at(uint32_t i, uint32_t j, uint32_t ld) { return i + static_cast<size_t>(j) * ld; }
}  // namespace

void sm_mat_copy_block(uint32_t m, uint32_t n, uint32_t lds, uint32_t ldd, const double* src,
                       double* dst) {
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < m; ++i) dst[at(i, j, ldd)] = src[at(i, j, lds)];
}

// Computes b = a + aᵀ. Each off-diagonal pair is computed once and written to both mirror
// positions, so b is exactly symmetric. Both source entries are read before either write, so b may
// be the same array as a.
void sm_mat_add_transpose(uint32_t n, const double* a, double* b) {
    for (uint32_t j = 0; j < n; ++j) {
        for (uint32_t i = 0; i < j; ++i) {
            const double s = a[at(i, j, n)] + a[at(j, i, n)];
            b[at(i, j, n)] = s;
            b[at(j, i, n)] = s;
        }
        b[at(j, j, n)] = a[at(j, j, n)] + a[at(j, j, n)];
    }
}

// Computes b = a - aᵀ. The lower entry is computed once and its negation is stored above the
// diagonal, so b is exactly antisymmetric. The diagonal is set to 0 rather than computed, so an
// infinite diagonal entry cannot produce NaN. The in-place use allowed in sm_mat_add_transpose
// holds here too.
void sm_mat_sub_transpose(uint32_t n, const double* a, double* b) {
    for (uint32_t j = 0; j < n; ++j) {
        for (uint32_t i = 0; i < j; ++i) {
            const double lower = a[at(j, i, n)] - a[at(i, j, n)];
            b[at(j, i, n)] = lower;
            b[at(i, j, n)] = -lower;
        }
        b[at(j, j, n)] = 0.0;
    }
}

// c (m x n) = a (m x k) times b (k x n), each with its own leading dimension so that blocks of
// larger arrays can be used. With k = 0, c is filled with zeros. c must not overlap a or b.
void sm_mat_mul_ld(uint32_t m, uint32_t k, uint32_t n, uint32_t lda, uint32_t ldb, uint32_t ldc,
                   const double* a, const double* b, double* c) {
    for (uint32_t j = 0; j < n; ++j) {
        const double* bj = b + static_cast<size_t>(j) * ldb;
        for (uint32_t i = 0; i < m; ++i) {
            double s = 0.0;
            for (uint32_t l = 0; l < k; ++l) s += a[at(i, l, lda)] * bj[l];
            c[at(i, j, ldc)] = s;
        }
    }
}

void sm_mat_mul(uint32_t m, uint32_t k, uint32_t n, const double* a, const double* b, double* c) {
    sm_mat_mul_ld(m, k, n, m, k, m, a, b, c);
}

// a is k x m and b is k x n, both packed. Entry (i, j) is the dot product of column i of a with
// column j of b, which gives c = aᵀ b (m x n).
void sm_mat_mul_tn(uint32_t k, uint32_t m, uint32_t n, const double* a, const double* b,
                   double* c) {
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < m; ++i)
            c[at(i, j, m)] =
                sm_vec_dot(k, a + static_cast<size_t>(i) * k, b + static_cast<size_t>(j) * k);
}

// Computes c = A diag(d), so column j is scaled by d[j]. sm_mat_scale_rows computes diag(d) A in
// the same loop order.
void sm_mat_scale_cols(uint32_t m, uint32_t n, const double* a, const double* d, double* c) {
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < m; ++i) c[at(i, j, m)] = a[at(i, j, m)] * d[j];
}

void sm_mat_scale_rows(uint32_t m, uint32_t n, const double* a, const double* d, double* c) {
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < m; ++i) c[at(i, j, m)] = d[i] * a[at(i, j, m)];
}

void sm_mat_div_cols(uint32_t m, uint32_t n, const double* a, const double* d, double* c) {
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < m; ++i) c[at(i, j, m)] = a[at(i, j, m)] / d[j];
}

void sm_mat_div_rows(uint32_t m, uint32_t n, const double* a, const double* d, double* c) {
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < m; ++i) c[at(i, j, m)] = a[at(i, j, m)] / d[i];
}

// Unlike the other routines, the column count n comes before the row count m. Columns whose flag
// is 0 are zeroed and all others are kept.
void sm_mat_zero_cols(uint32_t n, uint32_t m, const int32_t* flags, double* a) {
    if (m == 0 || n == 0) return;
    for (uint32_t j = 0; j < n; ++j)
        if (flags[j] == 0)
            for (uint32_t i = 0; i < m; ++i) a[at(i, j, m)] = 0.0;
}

// Compacts in place: column j takes column list[j] for j < k, and columns k and beyond are left as
// they were. A source must not be a column already overwritten, so list[j] >= j is required, as
// holds for an increasing list. Example: list {0, 2, 3} with k = 3 and n = 5 skips column 0, then
// copies column 2 into 1 and column 3 into 2. When k >= n nothing changes.
void sm_mat_keep_cols(uint32_t m, uint32_t n, uint32_t k, const int32_t* list, double* a) {
    if (k >= n) return;
    uint32_t j = 0;
    while (j < k && list[j] == static_cast<int32_t>(j)) ++j;  // columns already in place
    for (; j < k; ++j) {
        const uint32_t src = static_cast<uint32_t>(list[j]);
        for (uint32_t i = 0; i < m; ++i) a[at(i, j, m)] = a[at(i, src, m)];
    }
}

// y = A x and its accumulating forms; each entry is one dot product started from 0.
namespace {
// The Mode template argument picks store, add or subtract at compile time. lda lets a be a block
// of a taller array. The sum is formed completely before it touches y, so each entry of y changes
// by one rounding step.
template <int Mode>  // 0 store, 1 add, -1 subtract
void mat_vec(uint32_t m, uint32_t n, uint32_t lda, const double* a, const double* x, double* y) {
    for (uint32_t i = 0; i < m; ++i) {
        double s = 0.0;
        for (uint32_t j = 0; j < n; ++j) s += a[at(i, j, lda)] * x[j];
        if constexpr (Mode == 0)
            y[i] = s;
        else if constexpr (Mode > 0)
            y[i] = y[i] + s;
        else
            y[i] = y[i] - s;
    }
}

// Column j of the packed m x n matrix a, dotted with x, gives entry j of aᵀ x.
template <int Mode>
void mat_t_vec(uint32_t m, uint32_t n, const double* a, const double* x, double* y) {
    for (uint32_t j = 0; j < n; ++j) {
        const double s = sm_vec_dot(m, a + static_cast<size_t>(j) * m, x);
        if constexpr (Mode == 0)
            y[j] = s;
        else if constexpr (Mode > 0)
            y[j] = y[j] + s;
        else
            y[j] = y[j] - s;
    }
}
}  // namespace

void sm_mat_vec(uint32_t m, uint32_t n, const double* a, const double* x, double* y) {
    mat_vec<0>(m, n, m, a, x, y);
}
void sm_mat_vec_ld(uint32_t m, uint32_t n, uint32_t lda, const double* a, const double* x,
                   double* y) {
    mat_vec<0>(m, n, lda, a, x, y);
}
void sm_mat_t_vec(uint32_t m, uint32_t n, const double* a, const double* x, double* y) {
    mat_t_vec<0>(m, n, a, x, y);
}

// Adding an empty product would turn a -0 entry into +0, hence the early returns.
void sm_mat_vec_add(uint32_t m, uint32_t n, const double* a, const double* x, double* y) {
    if (n == 0) return;
    mat_vec<1>(m, n, m, a, x, y);
}
void sm_mat_vec_add_ld(uint32_t m, uint32_t n, uint32_t lda, const double* a, const double* x,
                       double* y) {
    if (n == 0) return;
    mat_vec<1>(m, n, lda, a, x, y);
}
void sm_mat_t_vec_add(uint32_t m, uint32_t n, const double* a, const double* x, double* y) {
    // In the transposed form each dot product has length m, so m is the empty dimension checked
    // here.
    if (m == 0) return;
    mat_t_vec<1>(m, n, a, x, y);
}
void sm_mat_vec_sub(uint32_t m, uint32_t n, const double* a, const double* x, double* y) {
    // The subtract forms need no early return: x - (+0) equals x even when x is -0.
    mat_vec<-1>(m, n, m, a, x, y);
}
void sm_mat_vec_sub_ld(uint32_t m, uint32_t n, uint32_t lda, const double* a, const double* x,
                       double* y) {
    mat_vec<-1>(m, n, lda, a, x, y);
}
void sm_mat_t_vec_sub(uint32_t m, uint32_t n, const double* a, const double* x, double* y) {
    mat_t_vec<-1>(m, n, a, x, y);
}
