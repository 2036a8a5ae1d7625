#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "lapack_oracle.h"
#include "runtime/foundation/linsolve/ne_dense_lu_solver.h"
#include "runtime/foundation/linsolve/pm_leading_block.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"
#include "runtime/foundation/linsolve/pm_lu.h"
#include "sparse_fixture.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

struct Solver {
    PmLinearSolver* s = nullptr;
    Solver(const PmLinearSolverKind* kind, Csc& a) {
        PmSparsityPattern p = a.pattern();
        EXPECT_EQ(kind->create(kind, &s, &p), 1);
    }
    ~Solver() { pm_linear_solver_destroy(s); }
    int factor(const std::vector<double>& v) { return s->factor(s, v.data()); }
    std::vector<double> solve(const std::vector<double>& v, std::vector<double> b, size_t n) {
        std::vector<double> x(n, 123.0);
        EXPECT_EQ(s->solve(s, v.data(), x.data(), b.data()), 1);
        return x;
    }
};

cs_di* pattern_copy(Csc& a) {
    PmSparsityPattern p = a.pattern();
    return pm_lu_pattern_copy(&p);
}

double max_abs_diff(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0.0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

std::vector<double> ramp(size_t n) {
    std::vector<double> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = 1.0 + 0.25 * double(i % 7) - 0.1 * double(i);
    return b;
}

// Both kinds solve full-rank square systems like LAPACK, and factor again with new values.
TEST(LinearSolver, SquareSystemsMatchLapack) {
    for (const PmLinearSolverKind* kind : {pm_lu_solver_factory(), pm_lu_solver_kind()}) {
        for (size_t n : {1, 5, 30, 120}) {
            Csc a = random_sparse(n, n, 3, unsigned(n) + 7);
            Solver s(kind, a);
            std::vector<double> b = ramp(n);
            for (int round = 0; round < 2; ++round) {
                ASSERT_EQ(s.factor(a.x), 1);
                std::vector<double> want = lapack_solve(int(n), a.dense(), b);
                EXPECT_LT(max_abs_diff(s.solve(a.x, b, n), want), 1e-11) << n;
                for (double& v : a.x) v *= -1.5;  // new values on the same pattern
            }
        }
    }
}

// Built with the caller's allocator, both LU solvers take every block of their own from it,
// solve as the kinds' solvers do, give everything back on destroy, and leave nothing behind
// when an allocation fails.
TEST(LinearSolver, LuSolversUseTheCallersAllocator) {
    using CreateIn = int (*)(PmLinearSolver**, const PmSparsityPattern*, PmAllocator*);
    const CreateIn creators[] = {pm_lu_solver_create_in, pm_rank_lu_solver_create_in};
    Csc a = random_sparse(12, 12, 3, 5);
    PmSparsityPattern p = a.pattern();
    const std::vector<double> b = ramp(12);
    const std::vector<double> want = lapack_solve(12, a.dense(), b);
    for (CreateIn create : creators) {
        msp_test::CountingAllocator c;
        PmLinearSolver* s = nullptr;
        ASSERT_EQ(create(&s, &p, c.get()), 1);
        EXPECT_GE(c.allocs, 2) << "state and record at least";
        ASSERT_EQ(s->factor(s, a.x.data()), 1);
        std::vector<double> x(12, 0.0);
        ASSERT_EQ(s->solve(s, a.x.data(), x.data(), b.data()), 1);
        EXPECT_LT(max_abs_diff(x, want), 1e-11);
        s->destroy(s);
        EXPECT_EQ(c.live(), 0);
        EXPECT_FALSE(c.bad_release);

        long where = -1;
        EXPECT_TRUE(msp_test::fails_cleanly(
            [&](PmAllocator* al) {
                PmLinearSolver* out = nullptr;
                const int rc = create(&out, &p, al);
                EXPECT_EQ(rc == 1, out != nullptr);
                return out;
            },
            [](PmLinearSolver* solver, PmAllocator*) { solver->destroy(solver); }, &where))
            << "allocation " << where;
    }
}

// Same order and tolerance as CXSparse's own LU solve: bit-identical x and the same pivot
// ratio, also when factoring again with new values and after a failed factorisation.
TEST(LinearSolver, SparseLuAgreesWithCsparse) {
    Csc a = random_sparse(60, 60, 4, 99, 0.5);
    Solver s(pm_lu_solver_factory(), a);
    cs_di* A = pattern_copy(a);
    cs_dis* S = cs_di_sqr(2, A, 0);
    std::vector<double> b = ramp(60);
    for (int round = 0; round < 4; ++round) {
        std::vector<double> v = a.x;
        for (size_t k = 0; k < v.size(); ++k) v[k] *= 1.0 + 0.3 * double((k * (round + 3)) % 5);
        if (round == 2) {
            // exactly singular values on the same pattern: refused, and no harm done
            std::vector<double> z(v.size(), 0.0);
            EXPECT_EQ(s.factor(z), 0);
            EXPECT_EQ(s.s->solve(s.s, z.data(), std::vector<double>(60).data(), b.data()), 0);
            EXPECT_TRUE(std::isinf(s.s->condition(s.s)));
        }
        ASSERT_EQ(s.factor(v), 1);
        std::vector<double> x = s.solve(v, b, 60), ref = b;
        A->x = v.data();
        ASSERT_EQ(cs_di_lusol(2, A, ref.data(), 1.0), 1);
        EXPECT_EQ(x, ref) << round;
        cs_din* N = cs_di_lu(A, S, 1.0);
        double hi = 0.0, lo = INFINITY;
        for (int j = 0; j < 60; ++j) {
            double d = std::fabs(N->U->x[N->U->p[j + 1] - 1]);
            hi = std::max(hi, d);
            lo = std::min(lo, d);
        }
        EXPECT_EQ(s.s->condition(s.s), hi / lo);
        cs_di_nfree(N);
    }
    A->x = nullptr;
    cs_di_sfree(S);
    cs_di_spfree(A);
}

TEST(LinearSolver, NoColumns) {
    Csc empty;
    empty.jc = {0};
    Solver lu(pm_lu_solver_factory(), empty);
    EXPECT_EQ(std::isinf(lu.s->condition(lu.s)), true);
    EXPECT_EQ(lu.factor({}), 1);
    EXPECT_EQ(lu.s->solve(lu.s, nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(std::isinf(lu.s->condition(lu.s)));
    Solver rank(pm_lu_solver_kind(), empty);
    EXPECT_EQ(rank.factor({}), 1);
    EXPECT_EQ(rank.s->solve(rank.s, nullptr, nullptr, nullptr), 1);
    // rows without columns, and columns without rows
    Csc no_cols;
    no_cols.m = 3;
    no_cols.jc = {0};
    Solver r1(pm_lu_solver_kind(), no_cols);
    EXPECT_EQ(r1.factor({}), 1);
    EXPECT_EQ(r1.s->condition(r1.s), 0.0);
    EXPECT_EQ(r1.s->solve(r1.s, nullptr, nullptr, std::vector<double>{1, 2, 3}.data()), 1);
    Csc no_rows;
    no_rows.n = 3;
    no_rows.jc = {0, 0, 0, 0};
    Solver r2(pm_lu_solver_kind(), no_rows);
    EXPECT_EQ(r2.factor({}), 1);
    EXPECT_EQ(r2.solve({}, {}, 3), std::vector<double>(3, 0.0));
}

// A zero column: the sparse LU fails; the rank-revealing LU drops that unknown.
TEST(LinearSolver, ZeroColumn) {
    const size_t n = 6, zc = 2;
    std::vector<double> d = random_sparse(n, n, 2, 5).dense();
    for (size_t i = 0; i < n; ++i) d[i + zc * n] = 0.0;
    d[zc + 3 * n] = 1.0;  // keep row zc reachable
    Csc a = Csc::from_dense(n, n, d);
    Solver lu(pm_lu_solver_factory(), a);
    EXPECT_EQ(lu.factor(a.x), 0);

    Solver rank(pm_lu_solver_kind(), a);
    ASSERT_EQ(rank.factor(a.x), 1);
    std::vector<double> z = ramp(n);
    z[zc] = 0.0;
    std::vector<double> b = a.times(z);
    std::vector<double> x = rank.solve(a.x, b, n);
    EXPECT_EQ(x[zc], 0.0);
    EXPECT_LT(max_abs_diff(a.times(x), b), 1e-12);

    // Directly: rank n-1, the zero column last in the order.
    cs_di* A = pattern_copy(a);
    A->x = a.x.data();
    cs_dis* S = cs_di_sqr(2, A, 0);
    int r = -1;
    cs_din* N = pm_rank_revealing_lu(A, S, &r);
    ASSERT_NE(N, nullptr);
    EXPECT_EQ(r, int(n) - 1);
    EXPECT_EQ(S->q[n - 1], int(zc));
    EXPECT_EQ(N->L->n, r);
    EXPECT_EQ(N->U->m, r);
    // pivot rows first, then the others in increasing order
    std::vector<int> seen(n, 0);
    for (size_t i = 0; i < n; ++i) seen[N->pinv[i]]++;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), long(n));
    A->x = nullptr;
    cs_di_nfree(N);
    cs_di_sfree(S);
    cs_di_spfree(A);
}

TEST(LinearSolver, AllZeroValuesGiveRankZero) {
    Csc a = random_sparse(4, 3, 2, 3);
    std::vector<double> zeros(a.x.size(), 0.0);
    Solver rank(pm_lu_solver_kind(), a);
    ASSERT_EQ(rank.factor(zeros), 1);
    EXPECT_EQ(rank.s->condition(rank.s), 0.0);
    EXPECT_EQ(rank.solve(zeros, {1, 2, 3, 4}, 3), std::vector<double>(3, 0.0));
}

// Rectangular systems: tall full-column-rank gives the exact solution and ignores the rows
// beyond the rank; wide gives a basic solution with the free unknowns zero.
TEST(LinearSolver, RectangularBasicSolutions) {
    Csc tall = random_sparse(9, 5, 3, 17);
    Solver t(pm_lu_solver_kind(), tall);
    ASSERT_EQ(t.factor(tall.x), 1);
    std::vector<double> z = ramp(5);
    EXPECT_LT(max_abs_diff(t.solve(tall.x, tall.times(z), 5), z), 1e-12);
    EXPECT_GT(t.s->condition(t.s), 0.0);

    Csc wide = random_sparse(4, 10, 2, 18);
    Solver w(pm_lu_solver_kind(), wide);
    ASSERT_EQ(w.factor(wide.x), 1);
    std::vector<double> b = ramp(4), x = w.solve(wide.x, b, 10);
    EXPECT_LT(max_abs_diff(wide.times(x), b), 1e-12);
    EXPECT_EQ(std::count(x.begin(), x.end(), 0.0), 6);
}

// Empty rows make a matrix exactly rank deficient: the rank matches LAPACK's pivoted QR,
// the basic solution reproduces a consistent right-hand side and has n - rank zeros.
TEST(LinearSolver, RankDeficientAgainstLapackRank) {
    struct Case {
        size_t m, n, empty_rows;
        unsigned seed;
    };
    for (Case c : {Case{8, 8, 2, 31}, Case{10, 6, 5, 32}, Case{5, 9, 1, 33}, Case{12, 12, 6, 34}}) {
        std::vector<double> d = random_sparse(c.m, c.n, 4, c.seed, 0.0).dense();
        for (size_t r = 0; r < c.empty_rows; ++r)
            for (size_t j = 0; j < c.n; ++j) d[(2 * r + 1) % c.m + j * c.m] = 0.0;
        Csc a = Csc::from_dense(c.m, c.n, d);
        std::vector<double> diag = lapack_qr_abs_diag(int(c.m), int(c.n), d);
        const long want =
            std::count_if(diag.begin(), diag.end(), [&](double v) { return v > 1e-10 * diag[0]; });
        Solver s(pm_lu_solver_kind(), a);
        ASSERT_EQ(s.factor(a.x), 1);
        cs_di* A = pattern_copy(a);
        A->x = a.x.data();
        cs_dis* S = cs_di_sqr(2, A, 0);
        int r = -1;
        cs_din* N = pm_rank_revealing_lu(A, S, &r);
        EXPECT_EQ(r, want) << c.m << "x" << c.n;
        A->x = nullptr;
        cs_di_nfree(N);
        cs_di_sfree(S);
        cs_di_spfree(A);
        std::vector<double> b = a.times(ramp(c.n)), x = s.solve(a.x, b, c.n);
        EXPECT_LT(max_abs_diff(a.times(x), b), 1e-10);
        EXPECT_GE(std::count(x.begin(), x.end(), 0.0), long(c.n) - want);
    }
}

// Exact dependence only: an eliminated value of 1e-300 is still a pivot.
TEST(LinearSolver, TinyButNonzeroColumnIsAccepted) {
    Csc a = Csc::from_dense(2, 2, {1.0, 0.0, 1.0, 1e-300});
    cs_di* A = pattern_copy(a);
    A->x = a.x.data();
    cs_dis* S = cs_di_sqr(2, A, 0);
    int r = -1;
    cs_din* N = pm_rank_revealing_lu(A, S, &r);
    EXPECT_EQ(r, 2);
    A->x = nullptr;
    cs_di_nfree(N);
    cs_di_sfree(S);
    cs_di_spfree(A);
}

// Hand-worked 4 x 3 case in a fixed column order. Column 1 has two candidates of equal
// magnitude: the first one met in the reach (row 3) wins, not the diagonal (row 1).
// Column 2 = 2 * column 0 is skipped and moves behind column 1; the unpivoted rows take
// the last positions in increasing order.
TEST(LinearSolver, RankRevealingPivotsAndOrder) {
    Csc a = Csc::from_dense(4, 3, {1, 0, 0.5, 0, /**/ 0, 3, 0, -3, /**/ 2, 0, 1, 0});
    cs_di* A = pattern_copy(a);
    A->x = a.x.data();
    cs_dis* S = cs_di_sqr(2, A, 0);
    const int order[3] = {0, 2, 1};
    std::copy(order, order + 3, S->q);
    int r = -1;
    cs_din* N = pm_rank_revealing_lu(A, S, &r);
    ASSERT_NE(N, nullptr);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(std::vector<int>(S->q, S->q + 3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(std::vector<int>(N->pinv, N->pinv + 4), (std::vector<int>{0, 2, 3, 1}));
    // L is the 2 x 2 identity once the unpivoted rows are cut; U holds the pivots.
    ASSERT_EQ(N->L->p[2], 2);
    EXPECT_EQ(N->L->x[0], 1.0);
    EXPECT_EQ(N->L->x[1], 1.0);
    ASSERT_EQ(N->U->p[2], 2);
    EXPECT_EQ(N->U->x[0], 1.0);
    EXPECT_EQ(N->U->x[1], -3.0);
    A->x = nullptr;
    cs_di_nfree(N);
    cs_di_sfree(S);
    cs_di_spfree(A);
}

TEST(LinearSolver, RejectsBadInput) {
    Csc rect = random_sparse(3, 2, 1, 1);
    PmSparsityPattern p = rect.pattern();
    PmLinearSolver* out = reinterpret_cast<PmLinearSolver*>(0x1);
    EXPECT_EQ(pm_lu_solver_factory()->create(pm_lu_solver_factory(), &out, &p), 0);
    EXPECT_EQ(out, reinterpret_cast<PmLinearSolver*>(0x1));
    // Without a pattern both kinds refuse and leave the caller's pointer as it was.
    for (const PmLinearSolverKind* kind : {pm_lu_solver_factory(), pm_lu_solver_kind()}) {
        EXPECT_EQ(kind->create(kind, &out, nullptr), 0);
        EXPECT_EQ(out, reinterpret_cast<PmLinearSolver*>(0x1));
    }
    EXPECT_EQ(pm_rank_revealing_lu(nullptr, nullptr, nullptr), nullptr);
    Csc sq = random_sparse(3, 3, 1, 2);
    // The dense kind borrows the pattern, so it outlives the solvers here.
    PmSparsityPattern sp = sq.pattern();
    for (const PmLinearSolverKind* kind : {pm_lu_solver_factory(), pm_lu_solver_kind(),
                                           pm_block_lu_solver_kind(), ne_dense_lu_kind()}) {
        PmLinearSolver* s = nullptr;
        ASSERT_EQ(kind->create(kind, &s, &sp), 1);
        EXPECT_EQ(s->factor(s, nullptr), 0);  // no values for a non-empty pattern
        pm_linear_solver_destroy(s);
    }
}

// Memory size reports the pattern, work and symbolic terms, and grows by the factors.
TEST(LinearSolver, MemorySizeTerms) {
    Csc a = random_sparse(20, 20, 3, 8);
    Solver s(pm_lu_solver_factory(), a);
    const uint64_t nnz = a.x.size(), n = 20;
    const uint64_t before = s.s->memory_size(s.s);
    EXPECT_EQ(before, 12 * nnz + 4 * (n + 1) + 8 * n + 144 + 4 * n + 64);
    ASSERT_EQ(s.factor(a.x), 1);
    const uint64_t after = s.s->memory_size(s.s);
    // at least one entry per column in L and U
    EXPECT_GE(after - before, 12 * (2 * n) + 4 * (3 * n + 2) + 128);
    Solver r(pm_lu_solver_kind(), a);
    EXPECT_EQ(r.s->memory_size(r.s), 0u);
}

}  // namespace
