// Damped LSQR against scipy's iterates and exact damped solutions, and the leading-block
// LU kind against LAPACK minimum-norm solutions and hand-worked orders.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "runtime/foundation/linsolve/pm_leading_block.h"
#include "tests/runtime/foundation/depcols/dense_rows.h"

namespace {

struct LsqrCase {
    int m, n;
    double damp;
    int iters;
    int limited;
    std::vector<double> M, u, x;
    double rnorm;
};

const LsqrCase kLsqrCases[] = {
#include "tests/runtime/foundation/depcols/lsqr_cases.inc"
};

struct DenseOp {
    const LsqrCase* c;
};

void dense_op(int mode, PmRealVector* p, PmRealVector* q, void* user) {
    const LsqrCase* c = static_cast<DenseOp*>(user)->c;
    for (int j = 0; j < c->n; ++j)
        for (int i = 0; i < c->m; ++i) {
            const double a = c->M[i + static_cast<size_t>(j) * c->m];
            if (mode == 1)
                q->data[i] += a * p->data[j];
            else
                p->data[j] += a * q->data[i];
        }
}

TEST(PmLsqr, AgreesWithScipyIteratesAndDampedSolutions) {
    int limited = 0, converged = 0;
    for (const LsqrCase& c : kLsqrCases) {
        ++(c.limited ? limited : converged);
        SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << " damp " << c.damp);
        std::vector<double> u = c.u, v(c.n), w(c.n), x(c.n);
        PmRealVector U{u.size(), u.data()}, V{v.size(), v.data()}, W{w.size(), w.data()},
            X{x.size(), x.data()};
        DenseOp op{&c};
        double rnorm = -1;
        int itn = -1;
        const double tol = c.limited ? 0.0 : 1e-14;
        const int code =
            pm_lsqr(&X, &rnorm, &itn, dense_op, &op, c.damp, &U, &V, &W, tol, tol, c.iters);
        for (int j = 0; j < c.n; ++j) EXPECT_NEAR(x[j], c.x[j], 1e-10) << j;
        EXPECT_NEAR(rnorm, c.rnorm, 1e-10);
        if (c.limited) {
            EXPECT_EQ(code, 3);
            EXPECT_EQ(itn, c.iters + 1);
        } else {
            EXPECT_TRUE(code == 1 || code == 2) << code;
            EXPECT_LE(itn, c.iters);
        }
    }
    // gen_lsqr_cases.py writes four cases stopped by the limit and three converged ones: an
    // emptied table would still compile, and pass with nothing checked.
    EXPECT_EQ(limited, 4);
    EXPECT_EQ(converged, 3);
}

TEST(PmLsqr, ZeroRightHandSideStopsAtOnce) {
    LsqrCase c{2, 2, 1.0, 5, 0, {1, 2, 3, 4}, {0, 0}, {}, 0};
    std::vector<double> u = c.u, v(2, 9.0), w(2), x(2, 9.0);
    PmRealVector U{2, u.data()}, V{2, v.data()}, W{2, w.data()}, X{2, x.data()};
    DenseOp op{&c};
    double rnorm = -1;
    int itn = -1;
    EXPECT_EQ(pm_lsqr(&X, &rnorm, &itn, dense_op, &op, 1.0, &U, &V, &W, 1e-16, 1e-16, 5), 0);
    EXPECT_EQ(itn, 0);
    EXPECT_EQ(rnorm, 0.0);
    EXPECT_EQ(x, (std::vector<double>{0, 0}));
}

// Creates a leading-block solver with k leading columns, factors and solves once.
struct BlockRun {
    int created = 0, factored = 0, solved = 0;
    std::vector<double> x;
    double condition = -1;
};

BlockRun block_solve(const Dense& D, size_t k, const std::vector<double>& b,
                     const std::vector<uint8_t>* stored = nullptr) {
    auto A = to_sparse(D, stored);
    const PmLinearSolverKind* kind = pm_block_lu_solver_kind();
    PmLinearSolver* s = nullptr;
    BlockRun r;
    r.created = kind->create_ex(kind, &s, A.p, k);
    if (!r.created) return r;
    r.factored = s->factor(s, A.x->data);
    r.x.assign(D.n, -99.0);
    if (r.factored) {
        r.solved = s->solve(s, A.x->data, r.x.data(), b.data());
        r.condition = s->condition(s);
    }
    s->destroy(s);
    return r;
}

TEST(BlockLuSolver, FullRankSolvesTheSystem) {
    Dense D = from_rows(3, 3, {4, 1, 0, 1, 3, 1, 0, 2, 5});
    std::vector<double> b = {1, 2, 3};
    auto r = block_solve(D, 3, b);
    ASSERT_EQ(r.factored, 1);
    ASSERT_EQ(r.solved, 1);
    auto expect = min_norm_lstsq(D, b);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.x[j], expect[j], 1e-14);
}

// Leading block [a0 a1] of rank 2 leaves the trailing column t non-basic; the minimum-norm
// completion (1/3, 1/3, 2/3) is not below 0.3 times the basic solution's norm, so the
// basic solution (1, 1, 0) stands.
TEST(BlockLuSolver, TrailingColumnsArePivotsOnlyForTheMissingRank) {
    Dense D = from_rows(2, 3, {1, 0, 1, 0, 1, 1});
    auto r = block_solve(D, 2, {1, 1});
    ASSERT_EQ(r.solved, 1);
    EXPECT_EQ(r.x, (std::vector<double>{1, 1, 0}));

    // Rank-1 leading block (a1 = 2 a0): one trailing column is needed for the rank, the
    // dependent leading column stays non-basic at 0 since the completion is not small.
    Dense E = from_rows(3, 4, {1, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    auto s = block_solve(E, 2, {1, 1, 1});
    ASSERT_EQ(s.solved, 1);
    EXPECT_TRUE((s.x[0] == 1 && s.x[1] == 0) || (s.x[0] == 0 && s.x[1] == 0.5));
    EXPECT_EQ(s.x[2], 1.0);
    EXPECT_EQ(s.x[3], 1.0);
}

// A leading column with a small coefficient makes the basic solution large; the
// completion then gives LAPACK's minimum-norm solution.
TEST(BlockLuSolver, SmallCompletionReplacesTheBasicSolution) {
    Dense D = from_rows(1, 2, {0.01, 1});
    auto r = block_solve(D, 1, {1});
    ASSERT_EQ(r.solved, 1);
    auto expect = min_norm_lstsq(D, {1});
    EXPECT_NEAR(r.x[0], expect[0], 1e-12);
    EXPECT_NEAR(r.x[1], expect[1], 1e-12);

    std::mt19937 g(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Dense W(4, 6);
    for (auto& v : W.v) v = u(g);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) W(i, j) *= 1e-3;
    std::vector<double> b = {0.3, -0.2, 0.9, 0.1};
    auto s = block_solve(W, 4, b);
    ASSERT_EQ(s.solved, 1);
    auto e = min_norm_lstsq(W, b);
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(s.x[j], e[j], 1e-9) << j;
}

TEST(BlockLuSolver, ZeroMatrixAndCondition) {
    Dense Z(2, 2);
    std::vector<uint8_t> stored = {1, 1, 1, 1};
    auto r = block_solve(Z, 2, {1, 1}, &stored);
    ASSERT_EQ(r.solved, 1);
    EXPECT_EQ(r.x, (std::vector<double>{0, 0}));
    EXPECT_EQ(r.condition, 0.0);

    auto d = block_solve(from_rows(2, 2, {2, 0, 0, -8}), 2, {2, 8});
    EXPECT_EQ(d.condition, 4.0);
    EXPECT_EQ(d.x, (std::vector<double>{1, -1}));
}

}  // namespace

namespace {

// Without a factorisation there is nothing to solve with: the solve fails and leaves x zero.
TEST(BlockLuSolver, SolveWithoutFactorisationFails) {
    auto A = to_sparse(from_rows(2, 2, {2, 1, 1, 3}));
    const PmLinearSolverKind* kind = pm_block_lu_solver_kind();
    PmLinearSolver* s = nullptr;
    ASSERT_EQ(kind->create(kind, &s, A.p), 1);
    std::vector<double> x(2, 7.0), b = {1, 1};
    EXPECT_EQ(s->solve(s, A.x->data, x.data(), b.data()), 0);
    EXPECT_EQ(x, (std::vector<double>{0, 0}));
    s->destroy(s);
}

// Blocks on several threads ask for the kind at once: asking must write nothing. With the
// record's page read-only (in a child process), asking again must not fault.
TEST(BlockLuSolver, AskingForTheKindWritesNothing) {
    EXPECT_EXIT(
        {
            const PmLinearSolverKind* kind = pm_block_lu_solver_kind();
            const long page = sysconf(_SC_PAGESIZE);
            const auto at = reinterpret_cast<uintptr_t>(kind) & ~static_cast<uintptr_t>(page - 1);
            if (mprotect(reinterpret_cast<void*>(at), static_cast<size_t>(page), PROT_READ) != 0)
                std::_Exit(2);
            std::_Exit(pm_block_lu_solver_kind() == kind ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
