// Permutation balancing of the pair and the Householder QR of B that starts the reduction.
#include "runtime/multibody/sm_complex.h"
#include "runtime/multibody/sm_eig.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace {
using namespace sm_cx;

// Column-major, one-based index into an n-by-n array: at(1,1,n) is 0, at(2,1,n) is 1, at(1,2,n) is
// n.
inline size_t at(int32_t i, int32_t j, int32_t n) {
    return static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * static_cast<size_t>(n);
}

void swap_rows(SmComplex* a, int32_t n, int32_t r1, int32_t r2, int32_t from_col) {
    for (int32_t j = from_col; j <= n; ++j) std::swap(a[at(r1, j, n)], a[at(r2, j, n)]);
}

void swap_cols(SmComplex* a, int32_t n, int32_t c1, int32_t c2, int32_t to_row) {
    for (int32_t i = 1; i <= to_row; ++i) std::swap(a[at(i, c1, n)], a[at(i, c2, n)]);
}

// kTiny * kHuge is exactly 1, so each kHuge step applied below is undone exactly by one kTiny
// factor on beta.
constexpr double kTiny = 0x1p-970;
constexpr double kHuge = 0x1p970;
constexpr int kMaxSteps = 20;  // bounds the rescaling of a degenerate column

// Reflector I - tau v v^H with v = (1, x) that maps (alpha, x) to (beta, 0) with beta real.
void householder(int32_t count, SmComplex* alpha, SmComplex* x, SmComplex* tau) {
    if (count <= 0) {
        *tau = {0.0, 0.0};
        return;
    }
    double xnorm = sm_cvec_norm2(count - 1, x, 1);
    double alphr = alpha->re, alphi = alpha->im;
    // x is zero and alpha already real: H is the identity and alpha stays as it is, even when
    // negative.
    if (xnorm == 0.0 && alphi == 0.0) {
        *tau = {0.0, 0.0};
        return;
    }
    // beta takes the sign opposite to alphr (negative when alphr is zero) so that alphr - beta
    // adds magnitudes instead of cancelling.
    auto signed_norm = [&] {
        const double r = sm_norm3(alphr, alphi, xnorm);
        return alphr < 0.0 ? r : -r;
    };
    double beta = signed_norm();
    int knt = 0;
    // A tiny beta would cost tau and 1/(alpha - beta) their precision, so x and alpha are
    // multiplied by kHuge up to kMaxSteps times and the norm is recomputed.
    if (std::fabs(beta) < kTiny) {
        do {
            ++knt;
            for (int32_t i = 0; i < count - 1; ++i) x[i] = scale(kHuge, x[i]);
            beta *= kHuge;
            alphi *= kHuge;
            alphr *= kHuge;
        } while (std::fabs(beta) < kTiny && knt < kMaxSteps);
        xnorm = sm_cvec_norm2(count - 1, x, 1);
        beta = signed_norm();
    }
    *tau = sm_complex_div({beta - alphr, -alphi}, {beta, 0.0});
    SmComplex inv;
    sm_complex_recip(&inv, {alphr - beta, alphi});
    for (int32_t i = 0; i < count - 1; ++i) x[i] = mul(inv, x[i]);
    // Only beta needs unscaling: x was divided by alpha - beta, which carries the same factor.
    for (int k = 0; k < knt; ++k) beta *= kTiny;
    *alpha = {beta, 0.0};
}
}  // namespace

// Applies I - t v v^H, v = (1, below), to a rows-by-columns block with column stride ldc: w[j]
// first holds c_j^H v, then c_j -= t v (v^H c_j); w needs columns entries.
void sm_cx::reflect_left(int32_t rows, int32_t columns, const SmComplex* below, SmComplex t,
                         SmComplex* c, int32_t ldc, SmComplex* w) {
    if (is_zero(t)) return;
    const SmComplex one = {1.0, 0.0};
    for (int32_t j = 0; j < columns; ++j) {
        const SmComplex* cj = c + static_cast<size_t>(j) * ldc;
        SmComplex s = mul(conj(cj[0]), one);
        for (int32_t i = 1; i < rows; ++i) s = add(s, mul(conj(cj[i]), below[i - 1]));
        w[j] = s;
    }
    for (int32_t j = 0; j < columns; ++j) {
        if (is_zero(w[j])) continue;
        const SmComplex temp = mul(neg(t), conj(w[j]));
        SmComplex* cj = c + static_cast<size_t>(j) * ldc;
        cj[0] = add(cj[0], mul(one, temp));
        for (int32_t i = 1; i < rows; ++i) cj[i] = add(cj[i], mul(below[i - 1], temp));
    }
}

void sm_eig_balance(int32_t n, SmComplex* ac, SmComplex* bc, int32_t* ilo, int32_t* ihi,
                    int32_t* record) {
    // Each isolated position k ends with record[k-1] set to the column swapped into it; positions
    // still inside ilo..ihi keep 1.
    for (int32_t k = 0; k < n; ++k) record[k] = 1;
    *ilo = 1;
    *ihi = n;
    if (n <= 1) {
        *ihi = 1;
        return;
    }
    auto nonzero = [&](int32_t i, int32_t j) {
        return !is_zero(ac[at(i, j, n)]) || !is_zero(bc[at(i, j, n)]);
    };
    // Exchange rows r1, r2 (over columns from `from_col`) and columns c1, c2 (over rows
    // 1..to_row) of both matrices.
    auto permute = [&](int32_t r1, int32_t r2, int32_t from_col, int32_t c1, int32_t c2,
                       int32_t to_row) {
        if (r1 != r2) {
            swap_rows(ac, n, r1, r2, from_col);
            swap_rows(bc, n, r1, r2, from_col);
        }
        if (c1 != c2) {
            swap_cols(ac, n, c1, c2, to_row);
            swap_cols(bc, n, c1, c2, to_row);
        }
    };
    int32_t lo = 1, hi = n;
    // Rows with at most one nonzero in columns 1..hi isolate an eigenvalue at the bottom.
    bool columns_next = false;
    // Each pass moves the first row, scanning hi down to 1, with fewer than two nonzeros in
    // columns 1..hi to row hi; a pass that moves nothing ends this search.
    while (hi > 1 && !columns_next) {
        columns_next = true;
        for (int32_t i = hi; i >= 1; --i) {
            int32_t found = 0, col = hi;
            for (int32_t j = 1; j <= hi && found < 2; ++j)
                if (nonzero(i, j)) {
                    ++found;
                    col = j;
                }
            if (found >= 2) continue;
            // The nonzero's column (hi if the row is empty) moves to column hi; rows swap across
            // all n columns, columns only over rows 1..hi.
            permute(i, hi, 1, col, hi, hi);
            record[hi - 1] = col;
            --hi;
            columns_next = false;
            break;
        }
    }
    // Every row was isolated, so no block is left for the QZ steps.
    if (hi == 1) {
        record[0] = 1;
        *ilo = 1;
        *ihi = 1;
        return;
    }
    // Columns with at most one nonzero in rows lo..hi isolate an eigenvalue at the top.
    while (lo < hi) {
        bool moved = false;
        // Moves the first column of lo..hi with fewer than two nonzeros in rows lo..hi to column
        // lo, and the row of its nonzero (row hi if none) to row lo.
        for (int32_t j = lo; j <= hi; ++j) {
            int32_t found = 0, row = hi;
            for (int32_t i = lo; i <= hi && found < 2; ++i)
                if (nonzero(i, j)) {
                    ++found;
                    row = i;
                }
            if (found >= 2) continue;
            permute(row, lo, lo, j, lo, hi);
            record[lo - 1] = j;
            ++lo;
            moved = true;
            break;
        }
        // No column qualifies: lo..hi is the block left to reduce.
        if (!moved) break;
        if (lo == hi) record[lo - 1] = lo;
    }
    *ilo = lo;
    *ihi = hi;
}

void sm_eig_qr_factor(int32_t rows, int32_t columns, SmComplex* bc, int32_t ilo, int32_t ihi,
                      int32_t n, SmComplex* tau, SmComplex* work) {
    (void)ihi;  // the block's last row is ilo + rows - 1
    // One reflector per column up to min(rows, columns); reflector kk is stored below the diagonal
    // of column ilo + kk, with R on and above it.
    const int32_t k = rows < columns ? rows : columns;
    for (int32_t j = 0; j < columns; ++j) work[j] = {0.0, 0.0};
    for (int32_t j = 0; j < k; ++j) tau[j] = {0.0, 0.0};
    for (int32_t kk = 0; kk < k; ++kk) {
        SmComplex* col = bc + at(ilo + kk, ilo + kk, n);
        householder(rows - kk, col, col + 1, &tau[kk]);
        // col + n is the next column in the same row; conj(tau) applies H^H to the trailing
        // columns, as apply_qh does to A.
        if (kk + 1 < columns)
            reflect_left(rows - kk, columns - kk - 1, col + 1, conj(tau[kk]), col + n, n, work);
    }
}
