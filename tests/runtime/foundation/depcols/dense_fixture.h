// Small dense fixtures for the sparse tests: build a runtime pattern from a column-major
// dense matrix, read it back, and the LAPACK routines used as oracles.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/foundation/core/pm_vector.h"

extern "C" {
// Fortran LAPACK entry points: every argument, scalars included, is passed by pointer, and arrays
// are column-major with a leading dimension.
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info);
void dgelsd_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
             const int* ldb, double* s, const double* rcond, int* rank, double* work,
             const int* lwork, int* iwork, int* info);
}

// Column-major dense matrix.
struct Dense {
    int m = 0, n = 0;
    std::vector<double> v;
    Dense() = default;
    Dense(int m_, int n_) : m(m_), n(n_), v(static_cast<size_t>(m_) * n_, 0.0) {}
    // Element (i, j) sits at i + j m; the size_t cast keeps j m from overflowing int.
    double& operator()(int i, int j) { return v[i + static_cast<size_t>(j) * m]; }
    double operator()(int i, int j) const { return v[i + static_cast<size_t>(j) * m]; }
};

// Pattern and values; entries are the structural ones given by `stored` (default: nonzeros).
struct Sparse {
    PmSparsityPattern* p = nullptr;
    PmRealVector* x = nullptr;
    // Allocator used by the destructor; a test may point it at a failing allocator so that blocks
    // a call hands back are released through that allocator.
    PmAllocator* a = pm_default_allocator();
    Sparse() = default;
    Sparse(const Sparse&) = delete;
    Sparse& operator=(const Sparse&) = delete;
    Sparse(PmSparsityPattern* p_, PmRealVector* x_) : p(p_), x(x_) {}
    // The source is left null so that only one of the two objects frees the pattern and the
    // values.
    Sparse(Sparse&& o) noexcept : p(o.p), x(o.x) {
        o.p = nullptr;
        o.x = nullptr;
    }
    ~Sparse() {
        if (p) pm_pattern_free(p, a);
        if (x) pm_real_vector_free(x, a);
    }
};

// Two passes over the columns, one to count the entries and one to fill them, so rows come out
// ascending within each column. For example, rows {1, 0} and {2, 3} give jc = {0, 2, 3} and ir =
// {0, 1, 1}. A stored flag keeps an entry even when its value is 0.
inline Sparse to_sparse(const Dense& d, const std::vector<uint8_t>* stored = nullptr) {
    PmAllocator* a = pm_default_allocator();
    size_t nnz = 0;
    auto keep = [&](int i, int j) {
        return stored ? (*stored)[i + static_cast<size_t>(j) * d.m] != 0 : d(i, j) != 0.0;
    };
    for (int j = 0; j < d.n; ++j)
        for (int i = 0; i < d.m; ++i) nnz += keep(i, j);
    PmSparsityPattern* p = pm_pattern_new(nnz, d.m, d.n, a);
    PmRealVector* x = pm_real_vector_new(nnz, a);
    int k = 0;
    for (int j = 0; j < d.n; ++j) {
        p->jc[j] = k;
        for (int i = 0; i < d.m; ++i) {
            if (keep(i, j)) {
                p->ir[k] = i;
                x->data[k++] = d(i, j);
            }
        }
    }
    p->jc[d.n] = k;
    return Sparse(p, x);
}

// Positions absent from the pattern stay 0.
inline Dense to_dense(const PmSparsityPattern* p, const PmRealVector* x) {
    Dense d(static_cast<int>(p->m), static_cast<int>(p->n));
    for (size_t j = 0; j < p->n; ++j)
        for (int k = p->jc[j]; k < p->jc[j + 1]; ++k) d(p->ir[k], static_cast<int>(j)) = x->data[k];
    return d;
}

// Requires strictly ascending rows, so a repeated row in a column also fails; empty and one-entry
// columns pass.
inline bool rows_ascending(const PmSparsityPattern* p) {
    for (size_t j = 0; j < p->n; ++j)
        for (int k = p->jc[j] + 1; k < p->jc[j + 1]; ++k)
            if (p->ir[k - 1] >= p->ir[k]) return false;
    return true;
}

// Loops in j, k, i order so the inner loop walks C and A down their columns, matching the
// column-major layout; A.n must equal B.m.
inline Dense multiply(const Dense& A, const Dense& B) {
    Dense C(A.m, B.n);
    for (int j = 0; j < B.n; ++j)
        for (int k = 0; k < A.n; ++k)
            for (int i = 0; i < A.m; ++i) C(i, j) += A(i, k) * B(k, j);
    return C;
}

inline double max_abs(const Dense& A) {
    double r = 0.0;
    for (double v : A.v) r = std::max(r, std::fabs(v));
    return r;
}

// Singular values by LAPACK.
inline std::vector<double> singular_values(Dense A) {
    const int m = A.m, n = A.n, k = std::min(m, n);
    std::vector<double> s(std::max(k, 1));
    if (k == 0) return {};
    // With lwork = -1 the first call only writes the optimal workspace size into q; ldu and ldvt
    // are 1 because "N" asks for neither U nor VT.
    int lwork = -1, info = 0, one = 1;
    double q;
    dgesvd_("N", "N", &m, &n, A.v.data(), &m, s.data(), nullptr, &one, nullptr, &one, &q, &lwork,
            &info);
    lwork = static_cast<int>(q);
    std::vector<double> work(lwork);
    dgesvd_("N", "N", &m, &n, A.v.data(), &m, s.data(), nullptr, &one, nullptr, &one, work.data(),
            &lwork, &info);
    s.resize(k);
    return s;
}

// Numerical rank with the usual max(m, n) eps sigma_max threshold.
inline int numerical_rank(const Dense& A) {
    auto s = singular_values(A);
    if (s.empty()) return 0;
    // dgesvd returns the singular values in descending order, so s[0] is the largest; a 6 x 7
    // matrix gets tol = 7 eps s[0].
    const double tol = std::max(A.m, A.n) * 2.220446049250313e-16 * s[0];
    int r = 0;
    for (double v : s) r += v > tol;
    return r;
}

// Minimum-norm least-squares solution of A x = b by LAPACK.
inline std::vector<double> min_norm_lstsq(Dense A, std::vector<double> b) {
    // b must have max(m, n) rows because dgelsd overwrites it with the n-entry solution; it is
    // padded with zeros here and cut back to n at the end.
    const int m = A.m, n = A.n, nrhs = 1, ldb = std::max(std::max(m, n), 1);
    b.resize(ldb, 0.0);
    std::vector<double> s(std::max(std::min(m, n), 1));
    // Singular values below rcond times the largest are treated as zero.
    const double rcond = 1e-12;
    int rank = 0, info = 0, lwork = -1;
    double q;
    int iq;
    dgelsd_(&m, &n, &nrhs, A.v.data(), &m, b.data(), &ldb, s.data(), &rcond, &rank, &q, &lwork, &iq,
            &info);
    lwork = static_cast<int>(q);
    std::vector<double> work(lwork);
    // The workspace query also reports the integer workspace size in iq.
    std::vector<int> iwork(std::max(iq, 1));
    dgelsd_(&m, &n, &nrhs, A.v.data(), &m, b.data(), &ldb, s.data(), &rcond, &rank, work.data(),
            &lwork, iwork.data(), &info);
    b.resize(n);
    return b;
}

// A random m x n matrix of rank r: (m x r) times (r x n) with some entries zeroed.
inline Dense random_low_rank(std::mt19937& g, int m, int n, int r, double density = 0.6) {
    // The product has rank at most r; the zeroed entries can lower it further.
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::bernoulli_distribution keep(density);
    Dense B(m, r), C(r, n);
    for (auto& v : B.v) v = keep(g) ? u(g) : 0.0;
    for (auto& v : C.v) v = keep(g) ? u(g) : 0.0;
    return multiply(B, C);
}

// An allocator that fails from the n-th allocation on.
// Fails every allocation after the first n; `live` counts blocks not yet released.
struct FailingAllocator {
    PmAllocator base{&FailingAllocator::alloc, &FailingAllocator::release};
    int remaining;
    int live = 0;
    explicit FailingAllocator(int n) : remaining(n) {}
    static void* alloc(PmAllocator* self, size_t size, size_t count) {
        // base is the first member, so the PmAllocator pointer the runtime passes back is the
        // address of the FailingAllocator itself.
        auto* f = reinterpret_cast<FailingAllocator*>(self);
        if (f->remaining-- <= 0) return nullptr;
        void* p = pm_default_allocate(self, size, count);
        // Only blocks actually obtained are counted, and release decrements live for every
        // non-null pointer, so live returns to 0 once every obtained block has been released.
        if (p) ++f->live;
        return p;
    }
    static void release(PmAllocator* self, void* p) {
        if (p) --reinterpret_cast<FailingAllocator*>(self)->live;
        pm_default_release(self, p);
    }
};
