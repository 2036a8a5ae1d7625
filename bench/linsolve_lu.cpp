// Sparse LU factor, refactor (same pattern, new values) and solve: the runtime's sparse LU
// kind against CXSparse's own LU and KLU on the same generated matrices.
#include <benchmark/benchmark.h>
#include <suitesparse/cs.h>
#include <suitesparse/klu.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "runtime/foundation/linsolve/pm_linear_solver.h"

namespace {

// Nonsymmetric network-like matrix: a strong diagonal, neighbours within a band, and sparse
// long-range couplings (one column in 16). Two value sets on one pattern for refactoring.
struct Matrix {
    // Compressed-column storage: jc has n+1 column offsets and ir the row of each entry. x0 and x1
    // are two value sets on that one pattern, and b is the right-hand side.
    int n = 0;
    std::vector<int32_t> jc, ir;
    std::vector<double> x0, x1, b;
    // The returned pattern points into jc and ir, so it is valid only while this Matrix lives and
    // those vectors are not resized.
    PmSparsityPattern pattern() {
        return PmSparsityPattern{size_t(n), size_t(n), jc.data(), ir.data()};
    }
};

Matrix make_matrix(int n) {
    // The seed depends on n, so each size gets its own fixed matrix.
    std::mt19937 g(12345u + unsigned(n));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> any(0, n - 1), band(-8, 8);
    Matrix a;
    a.n = n;
    a.jc.push_back(0);
    std::vector<int> rows;
    for (int j = 0; j < n; ++j) {
        // Each column starts with its diagonal plus up to three rows within 8 of it; rows that
        // fall off the matrix are dropped. Every sixteenth column of a matrix larger than 20 adds
        // one random row. After sort and unique, a column holds at most 5 entries.
        rows.assign(1, j);
        for (int k = 0; k < 3; ++k) {
            int r = j + band(g);
            if (r >= 0 && r < n) rows.push_back(r);
        }
        if (n > 20 && j % 16 == 0) rows.push_back(any(g));
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        for (int r : rows) {
            a.ir.push_back(r);
            // Diagonal values lie in (5, 7), and at most four off-diagonal values in (-1, 1) share
            // a column. Each column is therefore strictly diagonally dominant, so both value sets
            // are nonsingular.
            const double d = r == j ? 6.0 : 0.0;
            a.x0.push_back(d + u(g));
            a.x1.push_back(d + u(g));
        }
        a.jc.push_back(int32_t(a.ir.size()));
    }
    // b[i] = 1 + 0.01 i, for example 1.0, 1.01 and 1.02 for the first three rows.
    for (int i = 0; i < n; ++i) a.b.push_back(1.0 + 0.01 * i);
    return a;
}

// Builds each size once and then returns the stored copy, so generation stays out of every timing
// and all benchmarks of one size share the same matrix.
Matrix& matrix(int n) {
    static std::vector<std::pair<int, Matrix>> cache;
    for (auto& [k, m] : cache)
        if (k == n) return m;
    cache.emplace_back(n, make_matrix(n));
    return cache.back().second;
}

// The runtime's sparse LU kind.
struct PmLu {
    PmLinearSolver* s = nullptr;
    // The solver is created for the pattern once; values are given only later, to factor.
    explicit PmLu(Matrix& a) {
        PmSparsityPattern p = a.pattern();
        const PmLinearSolverKind* k = pm_lu_solver_factory();
        k->create(k, &s, &p);
    }
    ~PmLu() { pm_linear_solver_destroy(s); }
};

void BM_PmLu_Factor(benchmark::State& st) {
    Matrix& a = matrix(int(st.range(0)));
    PmLu lu(a);
    // Factors the same values x0 on every iteration.
    for (auto _ : st) benchmark::DoNotOptimize(lu.s->factor(lu.s, a.x0.data()));
}

void BM_PmLu_Refactor(benchmark::State& st) {
    Matrix& a = matrix(int(st.range(0)));
    PmLu lu(a);
    // The first factor, outside the loop, sets up the solver. Inside the loop the values alternate
    // between x1 and x0, so each call gets values that differ from the previous call's.
    lu.s->factor(lu.s, a.x0.data());
    bool flip = false;
    for (auto _ : st) {
        benchmark::DoNotOptimize(lu.s->factor(lu.s, (flip ? a.x0 : a.x1).data()));
        flip = !flip;
    }
}

void BM_PmLu_Solve(benchmark::State& st) {
    Matrix& a = matrix(int(st.range(0)));
    PmLu lu(a);
    // The matrix is factored once, so only the solve with a fixed b is timed, writing into x.
    lu.s->factor(lu.s, a.x0.data());
    std::vector<double> x(a.n);
    for (auto _ : st) {
        lu.s->solve(lu.s, a.x0.data(), x.data(), a.b.data());
        benchmark::DoNotOptimize(x.data());
    }
}

// The rank-revealing kind on the same (full-rank) matrices.
void BM_PmRankLu_Factor(benchmark::State& st) {
    Matrix& a = matrix(int(st.range(0)));
    PmSparsityPattern p = a.pattern();
    PmLinearSolver* s = nullptr;
    // Uses the same x1/x0 alternation as the refactor benchmark, but there is no untimed first
    // factor.
    pm_lu_solver_kind()->create(pm_lu_solver_kind(), &s, &p);
    bool flip = false;
    for (auto _ : st) {
        benchmark::DoNotOptimize(s->factor(s, (flip ? a.x0 : a.x1).data()));
        flip = !flip;
    }
    pm_linear_solver_destroy(s);
}

void BM_PmRankLu_Solve(benchmark::State& st) {
    Matrix& a = matrix(int(st.range(0)));
    PmSparsityPattern p = a.pattern();
    PmLinearSolver* s = nullptr;
    pm_lu_solver_kind()->create(pm_lu_solver_kind(), &s, &p);
    s->factor(s, a.x0.data());
    std::vector<double> x(a.n);
    for (auto _ : st) {
        s->solve(s, a.x0.data(), x.data(), a.b.data());
        benchmark::DoNotOptimize(x.data());
    }
    pm_linear_solver_destroy(s);
}

// CXSparse: numeric LU with the symbolic analysis made once, its solve, and cs_di_lusol.
struct Cs {
    cs_di a{};
    cs_dis* s = nullptr;
    explicit Cs(Matrix& m) {
        // The cs_di fields in order are nzmax, rows, columns, column pointers, row indices and
        // values; nz = -1 marks compressed-column form.
        a = cs_di{int(m.ir.size()), m.n, m.n, m.jc.data(), m.ir.data(), m.x0.data(), -1};
        // Order 2 asks for an AMD ordering suited to LU, and qr = 0 asks for an LU symbolic
        // analysis. It is made once and reused by every numeric factor.
        s = cs_di_sqr(2, &a, 0);
    }
    ~Cs() { cs_di_sfree(s); }
};

void BM_Cs_Factor(benchmark::State& st) {
    Matrix& m = matrix(int(st.range(0)));
    Cs c(m);
    bool flip = false;
    for (auto _ : st) {
        // Only the value pointer changes, alternating between the two sets on the one pattern. A
        // tolerance of 1.0 keeps plain partial pivoting. Each numeric factor is allocated and
        // freed inside the loop.
        c.a.x = (flip ? m.x0 : m.x1).data();
        flip = !flip;
        cs_din* n = cs_di_lu(&c.a, c.s, 1.0);
        benchmark::DoNotOptimize(n);
        cs_di_nfree(n);
    }
}

void BM_Cs_Solve(benchmark::State& st) {
    Matrix& m = matrix(int(st.range(0)));
    Cs c(m);
    cs_din* n = cs_di_lu(&c.a, c.s, 1.0);
    std::vector<double> w(m.n), x(m.n);
    for (auto _ : st) {
        // Solves with the stored factors: permute b by the row pivots, do forward then back
        // substitution, then apply the column ordering q into x.
        cs_di_ipvec(n->pinv, m.b.data(), w.data(), m.n);
        cs_di_lsolve(n->L, w.data());
        cs_di_usolve(n->U, w.data());
        cs_di_ipvec(c.s->q, w.data(), x.data(), m.n);
        benchmark::DoNotOptimize(x.data());
    }
    cs_di_nfree(n);
}

void BM_Cs_Lusol(benchmark::State& st) {
    Matrix& m = matrix(int(st.range(0)));
    cs_di a{int(m.ir.size()), m.n, m.n, m.jc.data(), m.ir.data(), m.x0.data(), -1};
    std::vector<double> x(m.n);
    for (auto _ : st) {
        // cs_di_lusol overwrites its right-hand side with the solution and repeats analysis and
        // factorisation on every call, so x is reset to b first.
        x = m.b;
        benchmark::DoNotOptimize(cs_di_lusol(2, &a, x.data(), 1.0));
    }
}

// KLU with its symbolic analysis made once.
struct Klu {
    klu_common c{};
    klu_symbolic* s = nullptr;
    explicit Klu(Matrix& m) {
        // klu_defaults fills the common settings that klu_analyze then reads.
        klu_defaults(&c);
        s = klu_analyze(m.n, m.jc.data(), m.ir.data(), &c);
    }
    ~Klu() { klu_free_symbolic(&s, &c); }
};

void BM_Klu_Factor(benchmark::State& st) {
    Matrix& m = matrix(int(st.range(0)));
    Klu k(m);
    for (auto _ : st) {
        // Each iteration makes a fresh numeric factorisation of x0 and frees it.
        klu_numeric* n = klu_factor(m.jc.data(), m.ir.data(), m.x0.data(), k.s, &k.c);
        benchmark::DoNotOptimize(n);
        klu_free_numeric(&n, &k.c);
    }
}

void BM_Klu_Refactor(benchmark::State& st) {
    Matrix& m = matrix(int(st.range(0)));
    Klu k(m);
    klu_numeric* n = klu_factor(m.jc.data(), m.ir.data(), m.x0.data(), k.s, &k.c);
    bool flip = false;
    for (auto _ : st) {
        benchmark::DoNotOptimize(
            klu_refactor(m.jc.data(), m.ir.data(), (flip ? m.x0 : m.x1).data(), k.s, n, &k.c));
        flip = !flip;
    }
    klu_free_numeric(&n, &k.c);
}

void BM_Klu_Solve(benchmark::State& st) {
    Matrix& m = matrix(int(st.range(0)));
    Klu k(m);
    klu_numeric* n = klu_factor(m.jc.data(), m.ir.data(), m.x0.data(), k.s, &k.c);
    std::vector<double> x(m.n);
    for (auto _ : st) {
        // klu_solve overwrites x in place (one right-hand side, leading dimension n), so x is
        // reset to b each time.
        x = m.b;
        klu_solve(k.s, n, m.n, 1, x.data(), &k.c);
        benchmark::DoNotOptimize(x.data());
    }
    klu_free_numeric(&n, &k.c);
}

// Appended to each registration below, giving sizes 10, 100, 1000 and 5000.
#define SIZES ->Arg(10)->Arg(100)->Arg(1000)->Arg(5000)
BENCHMARK(BM_PmLu_Factor) SIZES;
BENCHMARK(BM_PmLu_Refactor) SIZES;
BENCHMARK(BM_PmLu_Solve) SIZES;
BENCHMARK(BM_PmRankLu_Factor) SIZES;
BENCHMARK(BM_PmRankLu_Solve) SIZES;
BENCHMARK(BM_Cs_Factor) SIZES;
BENCHMARK(BM_Cs_Solve) SIZES;
BENCHMARK(BM_Cs_Lusol) SIZES;
BENCHMARK(BM_Klu_Factor) SIZES;
BENCHMARK(BM_Klu_Refactor) SIZES;
BENCHMARK(BM_Klu_Solve) SIZES;

}  // namespace
