// Cholesky, pivoted QR, SVD and generalised eigenvalues of small dense matrices: the runtime's
// kernels next to LAPACK.
#include "runtime/multibody/sm_dense.h"
#include "runtime/multibody/sm_eig.h"
#include "runtime/multibody/sm_qr.h"
#include "runtime/multibody/sm_svd.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
// Fortran LAPACK entry points. The trailing size_t arguments carry the lengths of the character
// arguments and are passed as 1 below.
void dpotrf_(const char*, const int*, double*, const int*, int*, size_t);
void dgeqp3_(const int*, const int*, double*, const int*, int*, double*, double*, const int*, int*);
void dgesvd_(const char*, const char*, const int*, const int*, double*, const int*, double*,
             double*, const int*, double*, const int*, double*, const int*, int*, size_t, size_t);
void zggev_(const char*, const char*, const int*, double*, const int*, double*, const int*, double*,
            double*, double*, const int*, double*, const int*, double*, const int*, double*, int*,
            size_t, size_t);
}

namespace {
// Seed 7 is fixed, so every call with the same n draws the same column-major entries. With spd set
// it returns B^T B + I: a[i + j n] is the dot product of columns i and j of B. The added identity
// keeps every eigenvalue at least 1, so the result is symmetric positive definite.
std::vector<double> random_matrix(int n, bool spd) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> b(static_cast<size_t>(n) * n);
    for (double& x : b) x = d(rng);
    if (!spd) return b;
    std::vector<double> a(b.size(), 0.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < n; ++k) a[i + j * n] += b[k + i * n] * b[k + j * n];
            if (i == j) a[i + j * n] += 1.0;
        }
    return a;
}

void BM_CholeskyOurs(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const auto a = random_matrix(n, true);
    std::vector<double> f(a.size());
    for (auto _ : st) {
        // The matrix is copied back before each call, so every factorisation starts from the same
        // input rather than the previous result.
        std::memcpy(f.data(), a.data(), a.size() * sizeof(double));
        benchmark::DoNotOptimize(sm_cholesky_factor(f.data(), n));
    }
}

void BM_CholeskyLapack(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const auto a = random_matrix(n, true);
    std::vector<double> f(a.size());
    int info = 0;
    for (auto _ : st) {
        std::memcpy(f.data(), a.data(), a.size() * sizeof(double));
        // "U" works on the upper triangle; info is used only as the value handed to DoNotOptimize.
        dpotrf_("U", &n, f.data(), &n, &info, 1);
        benchmark::DoNotOptimize(info);
    }
}

void BM_QrOurs(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const auto a = random_matrix(n, false);
    std::vector<double> f(a.size()), lead(n), work(n);
    std::vector<int32_t> piv(n);
    for (auto _ : st) {
        std::memcpy(f.data(), a.data(), a.size() * sizeof(double));
        // The pivot array is zeroed on each iteration, along with the fresh copy.
        std::fill(piv.begin(), piv.end(), 0);
        sm_qr_pivoted(n, n, f.data(), lead.data(), piv.data(), work.data());
        benchmark::DoNotOptimize(f.data());
    }
}

void BM_QrLapack(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const auto a = random_matrix(n, false);
    std::vector<double> f(a.size()), tau(n), work(1);
    std::vector<int> piv(n);
    int lwork = -1, info = 0;
    // With lwork = -1, dgeqp3 only reports its best workspace size in work[0]. The timed calls
    // then use a buffer of that size.
    dgeqp3_(&n, &n, f.data(), &n, piv.data(), tau.data(), work.data(), &lwork, &info);
    lwork = static_cast<int>(work[0]);
    work.resize(lwork);
    for (auto _ : st) {
        std::memcpy(f.data(), a.data(), a.size() * sizeof(double));
        // dgeqp3 treats a nonzero pivot entry as a column fixed at the front, so zeroing lets it
        // pivot every column freely.
        std::fill(piv.begin(), piv.end(), 0);
        dgeqp3_(&n, &n, f.data(), &n, piv.data(), tau.data(), work.data(), &lwork, &info);
        benchmark::DoNotOptimize(f.data());
    }
}

void BM_SvdOurs(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const auto a = random_matrix(n, false);
    std::vector<double> s(n), u(a.size()), v(a.size()), work(sm_svd_work_size(n, n, 1));
    for (auto _ : st) {
        // The input is passed as a const pointer, so no copy is made between iterations.
        sm_svd_compute(n, n, a.data(), 1, u.data(), s.data(), v.data(), work.data());
        benchmark::DoNotOptimize(s.data());
    }
}

void BM_SvdLapack(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const auto a = random_matrix(n, false);
    std::vector<double> f(a.size()), s(n), u(a.size()), vt(a.size()), work(1);
    int lwork = -1, info = 0;
    // A workspace query as for dgeqp3; "A", "A" asks for all columns of U and all rows of V^T.
    dgesvd_("A", "A", &n, &n, f.data(), &n, s.data(), u.data(), &n, vt.data(), &n, work.data(),
            &lwork, &info, 1, 1);
    lwork = static_cast<int>(work[0]);
    work.resize(lwork);
    for (auto _ : st) {
        std::memcpy(f.data(), a.data(), a.size() * sizeof(double));  // dgesvd destroys its input
        dgesvd_("A", "A", &n, &n, f.data(), &n, s.data(), u.data(), &n, vt.data(), &n, work.data(),
                &lwork, &info, 1, 1);
        benchmark::DoNotOptimize(s.data());
    }
}

// Generalised eigenvalues and right eigenvectors of a random pair.
void BM_EigOurs(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const auto a = random_matrix(n, false), b = random_matrix(n, true);
    std::vector<double> er(n), ei(n), vr(a.size()), vi(a.size());
    std::vector<double> work(sm_eig_generalized_work_size(n));
    std::vector<int32_t> iwork(2 * n);
    for (auto _ : st) {
        sm_eig_generalized_split(n, a.data(), b.data(), er.data(), ei.data(), vr.data(), vi.data(),
                                 work.data(), iwork.data());
        benchmark::DoNotOptimize(er.data());
    }
}

// The same complex algorithm in LAPACK, on the pair taken as complex.
void BM_EigLapack(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const auto a = random_matrix(n, false), b = random_matrix(n, true);
    const size_t nn = a.size();
    std::vector<double> ac(2 * nn), bc(2 * nn), alpha(2 * n), beta(2 * n), vl(2), vr(2 * nn);
    std::vector<double> work(2 * (64 * n + 64)), rwork(8 * n);
    int lwork = 64 * n + 64, info = 0, one = 1;
    for (auto _ : st) {
        // zggev overwrites both matrices, so they are rebuilt each iteration as interleaved real
        // and imaginary parts, with zero imaginary parts.
        for (size_t k = 0; k < nn; ++k) {
            ac[2 * k] = a[k], ac[2 * k + 1] = 0.0;
            bc[2 * k] = b[k], bc[2 * k + 1] = 0.0;
        }
        // "N", "V" skips left eigenvectors and writes right ones into vr, so vl is a two-double
        // dummy with leading dimension 1. Each eigenvalue is alpha/beta. lwork counts complex
        // entries, which is why work holds twice as many doubles, and rwork holds the 8 n reals
        // zggev needs.
        zggev_("N", "V", &n, ac.data(), &n, bc.data(), &n, alpha.data(), beta.data(), vl.data(),
               &one, vr.data(), &n, work.data(), &lwork, rwork.data(), &info, 1, 1);
        benchmark::DoNotOptimize(alpha.data());
    }
}
}  // namespace

// Each pair of benchmarks runs at n = 6 and 12.
BENCHMARK(BM_CholeskyOurs)->Arg(6)->Arg(12);
BENCHMARK(BM_CholeskyLapack)->Arg(6)->Arg(12);
BENCHMARK(BM_QrOurs)->Arg(6)->Arg(12);
BENCHMARK(BM_QrLapack)->Arg(6)->Arg(12);
BENCHMARK(BM_SvdOurs)->Arg(6)->Arg(12);
BENCHMARK(BM_SvdLapack)->Arg(6)->Arg(12);
BENCHMARK(BM_EigOurs)->Arg(6)->Arg(12);
BENCHMARK(BM_EigLapack)->Arg(6)->Arg(12);
