// LAPACK oracles shared by the linear-algebra tests.
#pragma once
#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
void dgeqp3_(const int* m, const int* n, double* a, const int* lda, int* jpvt, double* tau,
             double* work, const int* lwork, int* info);
void dgelsy_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
             const int* ldb, int* jpvt, const double* rcond, int* rank, double* work,
             const int* lwork, int* info);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
            const int* ldb, int* info);
}

// |diag R| of LAPACK's pivoted QR of the column-major m x n matrix a.
inline std::vector<double> lapack_qr_abs_diag(int m, int n, std::vector<double> a) {
    std::vector<int> jpvt(n, 0);
    std::vector<double> tau(std::max(1, std::min(m, n)));
    int lwork = 3 * n + 1 + 64 * (n + 1), info = 0;
    std::vector<double> work(lwork);
    dgeqp3_(&m, &n, a.data(), &m, jpvt.data(), tau.data(), work.data(), &lwork, &info);
    std::vector<double> d;
    for (int i = 0; i < std::min(m, n); ++i) d.push_back(std::fabs(a[i + i * m]));
    return d;
}

// Minimum-norm least-squares solution of the column-major m x n system A x = b.
inline std::vector<double> lapack_lstsq(int m, int n, std::vector<double> a, std::vector<double> b,
                                        double rcond = 1e-12) {
    int ldb = std::max(m, n), nrhs = 1, rank = 0, info = 0;
    b.resize(ldb, 0.0);
    std::vector<int> jpvt(n, 0);
    int lwork = 4 * (m + n) + 64 * (m + n + 1);
    std::vector<double> work(lwork);
    int lda = std::max(1, m);
    dgelsy_(&m, &n, &nrhs, a.data(), &lda, b.data(), &ldb, jpvt.data(), &rcond, &rank, work.data(),
            &lwork, &info);
    b.resize(n);
    return b;
}

// Solution of the square column-major system A x = b.
inline std::vector<double> lapack_solve(int n, std::vector<double> a, std::vector<double> b) {
    std::vector<int> ipiv(n);
    int nrhs = 1, info = 0;
    dgesv_(&n, &nrhs, a.data(), &n, ipiv.data(), b.data(), &n, &info);
    return b;
}
