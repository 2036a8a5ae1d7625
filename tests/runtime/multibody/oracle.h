// LAPACK entry points used as test oracles, and small helpers for column-major test matrices.
#pragma once
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

extern "C" {
// The trailing size_t parameters are the hidden lengths of the char* arguments, one per character
// argument in order, as Fortran-compiled LAPACK takes them.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t);
void dtrtrs_(const char* uplo, const char* trans, const char* diag, const int* n, const int* nrhs,
             const double* a, const int* lda, double* b, const int* ldb, int* info, size_t, size_t,
             size_t);
void dtrtri_(const char* uplo, const char* diag, const int* n, double* a, const int* lda, int* info,
             size_t, size_t);
// dgeqp3_ has no character arguments, so it takes no hidden length parameters.
void dgeqp3_(const int* m, const int* n, double* a, const int* lda, int* jpvt, double* tau,
             double* work, const int* lwork, int* info);
void dormqr_(const char* side, const char* trans, const int* m, const int* n, const int* k,
             const double* a, const int* lda, const double* tau, double* c, const int* ldc,
             double* work, const int* lwork, int* info, size_t, size_t);
void dgelsy_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
             const int* ldb, int* jpvt, const double* rcond, int* rank, double* work,
             const int* lwork, int* info);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info, size_t, size_t);
void dggev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda,
            double* b, const int* ldb, double* alphar, double* alphai, double* beta, double* vl,
            const int* ldvl, double* vr, const int* ldvr, double* work, const int* lwork, int* info,
            size_t, size_t);
// Complex arrays as interleaved (re, im) doubles.
void zggev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda,
            double* b, const int* ldb, double* alpha, double* beta, double* vl, const int* ldvl,
            double* vr, const int* ldvr, double* work, const int* lwork, double* rwork, int* info,
            size_t, size_t);
}

namespace mbt {

using Mat = std::vector<double>;  // column-major

inline Mat random_matrix(std::mt19937_64& rng, int m, int n) {
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    // m is widened to size_t before the product so m * n cannot overflow int.
    Mat a(static_cast<size_t>(m) * n);
    for (double& x : a) x = d(rng);
    return a;
}

// C = A B for column-major A (m x k), B (k x n).
inline Mat mul(const Mat& a, const Mat& b, int m, int k, int n) {
    Mat c(static_cast<size_t>(m) * n, 0.0);
    for (int j = 0; j < n; ++j)
        for (int l = 0; l < k; ++l)
            for (int i = 0; i < m; ++i) c[i + j * m] += a[i + l * m] * b[l + j * k];
    return c;
}

inline Mat transpose(const Mat& a, int m, int n) {
    Mat t(a.size());
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) t[j + i * n] = a[i + j * m];
    return t;
}

// Random SPD matrix B'B + shift I.
inline Mat random_spd(std::mt19937_64& rng, int n, double shift) {
    Mat b = random_matrix(rng, n, n);
    // B'B is positive semidefinite, so adding shift to each diagonal entry lifts every eigenvalue
    // by shift, and any shift > 0 gives a positive definite matrix.
    Mat a = mul(transpose(b, n, n), b, n, n, n);
    for (int i = 0; i < n; ++i) a[i + i * n] += shift;
    return a;
}

// Random orthogonal n x n matrix from LAPACK's QR of a random matrix.
inline Mat random_orthogonal(std::mt19937_64& rng, int n) {
    Mat a = random_matrix(rng, n, n);
    std::vector<int> jpvt(n, 0);
    // The workspace is a fixed 64 n + 64 doubles, shared by both LAPACK calls through the same
    // lwork.
    std::vector<double> tau(n), work(64 * n + 64);
    int lwork = static_cast<int>(work.size()), info = 0;
    // Zeros in jpvt leave every column free to pivot. Pivoting only reorders columns of a, so the
    // Householder reflectors left in a and tau still define an orthogonal Q.
    dgeqp3_(&n, &n, a.data(), &n, jpvt.data(), tau.data(), work.data(), &lwork, &info);
    Mat q(static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) q[i + i * n] = 1.0;
    // Applying Q from the left ("L", no transpose) to the identity makes q hold Q explicitly. The
    // two 1s are the lengths of "L" and "N".
    dormqr_("L", "N", &n, &n, &n, a.data(), &n, tau.data(), q.data(), &n, work.data(), &lwork,
            &info, 1, 1);
    return q;
}

// U diag(s) V' with random orthogonal factors: a matrix with prescribed singular values.
inline Mat with_singular_values(std::mt19937_64& rng, int m, int n, const std::vector<double>& s) {
    Mat u = random_orthogonal(rng, m), v = random_orthogonal(rng, n);
    Mat a(static_cast<size_t>(m) * n, 0.0);
    // The sum of s[l] u_l v_l' over the first s.size() columns. u and v are square, so s.size()
    // may not exceed min(m, n); for example m = 3, n = 2 takes at most two values.
    for (size_t l = 0; l < s.size(); ++l)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < m; ++i) a[i + j * m] += u[i + l * m] * s[l] * v[j + l * n];
    return a;
}

inline double max_abs_diff(const double* a, const double* b, size_t n) {
    double d = 0.0;
    for (size_t i = 0; i < n; ++i) d = std::fmax(d, std::fabs(a[i] - b[i]));
    return d;
}

}  // namespace mbt
