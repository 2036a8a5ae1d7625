// Row-major 3x3 products, skew products and the axis alignment of a near-rotation.
#include "runtime/multibody/sm_geometry.h"

#include <cstring>

// Computes c = a b for row-major 3x3 matrices: entry (i, j) is row i of a dotted with column j of
// b. Entries of c are written while a and b are still being read, so c must not share storage with
// either input.
void sm_mat3_mul(const double* a, const double* b, double* c) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

// Computes c = a bᵀ: entry (i, j) is row i of a dotted with row j of b. As in sm_mat3_mul, c must
// be separate from both inputs.
void sm_mat3_mul_bt(const double* a, const double* b, double* c) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            c[3 * i + j] =
                a[3 * i] * b[3 * j] + a[3 * i + 1] * b[3 * j + 1] + a[3 * i + 2] * b[3 * j + 2];
}

// Computes c = aᵀ b: entry (i, j) is column i of a dotted with column j of b.
void sm_mat3_mul_at(const double* a, const double* b, double* c) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            c[3 * i + j] = a[i] * b[j] + a[3 + i] * b[3 + j] + a[6 + i] * b[6 + j];
}

// skew(v) M: each column of M crossed on the left by v.
void sm_skew_mul_mat3(const double* m, const double* v, double* c) {
    for (int j = 0; j < 3; ++j) {
        // Column j of m is read into locals before column j of c is written, and no other column
        // is touched in this pass, so c may be the same array as m.
        const double mx = m[j], my = m[3 + j], mz = m[6 + j];
        c[j] = v[1] * mz - v[2] * my;
        c[3 + j] = v[2] * mx - v[0] * mz;
        c[6 + j] = v[0] * my - v[1] * mx;
    }
}

// M skew(v): each row r of M replaced by r x v.
void sm_mat3_mul_skew(const double* m, const double* v, double* c) {
    // A row r times skew(v) has components (r1 vz - r2 vy, r2 vx - r0 vz, r0 vy - r1 vx), which is
    // exactly r x v.
    for (int i = 0; i < 3; ++i) sm_cross3(m + 3 * i, v, c + 3 * i);
}

void sm_mat3_apply(const double* m, const double* v, double* out) {
    // All three sums are taken before out is written, so out may be the same array as v.
    const double r0 = m[0] * v[0] + m[1] * v[1] + m[2] * v[2];
    const double r1 = m[3] * v[0] + m[4] * v[1] + m[5] * v[2];
    const double r2 = m[6] * v[0] + m[7] * v[1] + m[8] * v[2];
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
}

void sm_mat3_apply_transposed(const double* m, const double* v, double* out) {
    // Reads m by columns to form mᵀ v; the same in-place rule as sm_mat3_apply holds.
    const double r0 = m[0] * v[0] + m[3] * v[1] + m[6] * v[2];
    const double r1 = m[1] * v[0] + m[4] * v[1] + m[7] * v[2];
    const double r2 = m[2] * v[0] + m[5] * v[1] + m[8] * v[2];
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
}

// The rotation-named forms pass straight through to the general 3x3 routines and never check that
// the matrix is orthogonal.
void sm_rot3_mul(const double* a, const double* b, double* c) { sm_mat3_mul(a, b, c); }
void sm_rot3_mul_bt(const double* a, const double* b, double* c) { sm_mat3_mul_bt(a, b, c); }
void sm_rot3_mul_at(const double* a, const double* b, double* c) { sm_mat3_mul_at(a, b, c); }
void sm_rot3_skew_mul(const double* m, const double* v, double* c) { sm_skew_mul_mat3(m, v, c); }
void sm_rot3_mul_skew(const double* m, const double* v, double* c) { sm_mat3_mul_skew(m, v, c); }
void sm_rot3_apply(const double* m, const double* v, double* out) { sm_mat3_apply(m, v, out); }
void sm_rot3_apply_transposed(const double* m, const double* v, double* out) {
    sm_mat3_apply_transposed(m, v, out);
}

void sm_mat3_align_axes(const double* m, double* out, int32_t* perm) {
    static const int32_t kPerms[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1},
                                         {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    double rc[3];
    // The determinant of m is row 0 dotted with (row 1 x row 2).
    sm_cross3(m + 3, m + 6, rc);
    const bool negative = sm_dot3(m, rc) < 0.0;  // a NaN determinant counts as non-negative

    // The identity permutation stands when no candidate beats the starting score.
    double best = -4.0;
    int best_p = 0;
    unsigned best_bits = 0;
    // Each candidate builds output column k from ±(column kPerms[p][k] of m), and its score is the
    // trace of that output. The first three permutations are even and the last three odd. Because
    // comparisons are strict, a tie goes to the earliest candidate, in order of p and then bits.
    for (int p = 0; p < 6; ++p) {
        const bool odd = p >= 3;
        for (unsigned bits = 0; bits < 8; ++bits) {
            const bool odd_bits = ((bits ^ (bits >> 1) ^ (bits >> 2)) & 1u) != 0;
            // A candidate is kept only when the permutation parity combined with the number of
            // sign flips is odd exactly when det(m) < 0. The output's determinant is then never
            // negative. Example: m = diag(1, -1, -1) has det 1; p = 0 with bits = 0b110 flips two
            // columns, so it passes and scores 1 + 1 + 1 = 3.
            if ((odd != odd_bits) != negative) continue;
            double score = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double d = m[3 * k + kPerms[p][k]];
                score += (bits >> k & 1u) ? -d : d;
            }
            if (score > best) {
                best = score;
                best_p = p;
                best_bits = bits;
            }
        }
    }
    double src[9];
    // The copy lets out be the same array as m.
    std::memcpy(src, m, sizeof src);
    for (int k = 0; k < 3; ++k) {
        const int from = kPerms[best_p][k];
        const bool neg = (best_bits >> k & 1u) != 0;
        for (int i = 0; i < 3; ++i) out[3 * i + k] = neg ? -src[3 * i + from] : src[3 * i + from];
        // perm records only the source column of each output column. The sign flips are applied to
        // out but are not returned.
        perm[k] = from;
    }
}
