// Regularised normal equations against a LAPACK solve of (A'A + D) x = A'b.
#include <gtest/gtest.h>

#include "runtime/foundation/linsolve/pm_leading_block.h"
#include "runtime/foundation/linsolve/pm_normal_eq.h"
#include "tests/runtime/foundation/depcols/dense_rows.h"

// LAPACK's general solver: it factors a with partial pivoting and overwrites b with the solution,
// and every argument goes by pointer as the Fortran binding needs.
extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv,
                       double* b, const int* ldb, int* info);

namespace {

// Normal equations: oracle (A'A + D) x = A'b by LAPACK with D from the column maxima.
std::vector<double> normal_oracle(const Dense& A, const std::vector<double>& b) {
    const int n = A.n;
    // N = A'A is built densely as the system matrix, ready for the damping below.
    Dense N(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < A.m; ++k) N(i, j) += A(k, i) * A(k, j);
    std::vector<double> d(n, 0.0);
    double dmax = 0.0;
    for (int j = 0; j < n; ++j) {
        // d[j] is the largest magnitude in column j of A'A, and dmax is the largest over all
        // columns.
        for (int i = 0; i < n; ++i) d[j] = std::max(d[j], std::fabs(N(i, j)));
        dmax = std::max(dmax, d[j]);
    }
    for (int j = 0; j < n; ++j)
        N(j, j) += 1.5e-8 * (d[j] == 0.0 ? (dmax == 0.0 ? 1.0 : dmax) : d[j]);
    std::vector<double> rhs(n, 0.0);
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < A.m; ++k) rhs[j] += A(k, j) * b[k];
    std::vector<int> ipiv(n);
    int one = 1, info = 0;
    // On return rhs holds x, and N holds the LU factors.
    dgesv_(&n, &one, N.v.data(), &n, ipiv.data(), rhs.data(), &n, &info);
    return rhs;
}

TEST(PmNormalSolver, SolvesTheDampedNormalEquations) {
    PmAllocator* a = pm_default_allocator();
    std::mt19937 g(9);
    struct Shape {
        int m, n, r;
    };
    // Tall full-column-rank, square rank-deficient and wide shapes. In the last two A'A is
    // singular, so only the damping makes the system solvable.
    for (Shape s : {Shape{6, 4, 4}, Shape{5, 5, 3}, Shape{3, 5, 3}}) {
        SCOPED_TRACE(testing::Message() << s.m << "x" << s.n);
        Dense D = random_low_rank(g, s.m, s.n, s.r, 0.8);
        D(0, s.n - 1) = 0.0;  // some structure
        auto A = to_sparse(D);
        std::vector<double> b(s.m);
        // b = 0.5, 0.25, 0, -0.25, ...: the entries fall by 0.25 per row.
        for (int i = 0; i < s.m; ++i) b[i] = 0.5 - 0.25 * i;
        PmNormalSolver* ns = pm_normal_solver_new(A.p, pm_block_lu_solver_kind(), a);
        ASSERT_NE(ns, nullptr);
        std::vector<double> x(s.n);
        ASSERT_EQ(pm_normal_solver_solve(A.x->data, x.data(), b.data(), ns, A.p), 1);
        auto e = normal_oracle(D, b);
        // The tolerance is relative for large entries and absolute near zero.
        for (int j = 0; j < s.n; ++j) EXPECT_NEAR(x[j], e[j], 1e-6 * (1.0 + std::fabs(e[j]))) << j;
        // Solving twice reuses the patterns and gives the same answer.
        std::vector<double> x2(s.n);
        ASSERT_EQ(pm_normal_solver_solve(A.x->data, x2.data(), b.data(), ns, A.p), 1);
        // EXPECT_EQ on the vectors requires bit-identical results, not just close ones.
        EXPECT_EQ(x, x2);
        pm_normal_solver_free(ns);
    }
}

TEST(PmNormalSolver, AllZeroMatrixGivesZero) {
    PmAllocator* a = pm_default_allocator();
    Dense Z(3, 2);
    std::vector<uint8_t> stored = {1, 0, 1, 1, 1, 0};
    auto A = to_sparse(Z, &stored);
    PmNormalSolver* ns = pm_normal_solver_new(A.p, pm_block_lu_solver_kind(), a);
    ASSERT_NE(ns, nullptr);
    // x starts at 7.0, so the zeros expected below must be written by the solve.
    std::vector<double> x(2, 7.0), b = {1, 2, 3};
    ASSERT_EQ(pm_normal_solver_solve(A.x->data, x.data(), b.data(), ns, A.p), 1);
    EXPECT_EQ(x, (std::vector<double>{0, 0}));
    // With every value zero, each column maximum and dmax are zero, so every damping entry takes
    // the fallback 1.5e-8 * 1.0. A'b is zero too, which makes x zero.
    for (int j = 0; j < 2; ++j) EXPECT_EQ(ns->damping->data[j], 1.5e-8);
    pm_normal_solver_free(ns);
}

// A kind whose factor reports a code other than 1: the code comes back unchanged.
int code_factor(PmLinearSolver*, const double*) { return 5; }
// Uses delete because code_create_ex allocates with new.
void code_destroy(PmLinearSolver* s) { delete s; }
// Ignores the kind, pattern and size, and fills only the factor and destroy slots of the solver.
int code_create_ex(const PmLinearSolverKind*, PmLinearSolver** out, const PmSparsityPattern*,
                   size_t) {
    *out = new PmLinearSolver{nullptr, code_factor, nullptr, nullptr, nullptr, code_destroy};
    return 1;
}
int code_create(const PmLinearSolverKind* k, PmLinearSolver** out, const PmSparsityPattern* p) {
    // Forwards the pattern's n as the size argument.
    return code_create_ex(k, out, p, p->n);
}

TEST(PmNormalSolver, PassesOnTheFactorCode) {
    const PmLinearSolverKind kind{code_create, code_create_ex};
    auto A = to_sparse(from_rows(2, 2, {1, 2, 3, 4}));
    PmNormalSolver* ns = pm_normal_solver_new(A.p, &kind, pm_default_allocator());
    ASSERT_NE(ns, nullptr);
    std::vector<double> x(2), b = {1, 1};
    // The normal solver hands back the factor's 5 rather than its usual 1.
    EXPECT_EQ(pm_normal_solver_solve(A.x->data, x.data(), b.data(), ns, A.p), 5);
    pm_normal_solver_free(ns);
}

}  // namespace
