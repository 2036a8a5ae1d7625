// Sparse inverse and transposed solves of selected columns, checked against products that
// must give the identity (or B) and against hand-worked permutations.
#include <gtest/gtest.h>

#include "runtime/foundation/depcols/pm_depcols.h"
#include "tests/runtime/foundation/depcols/dense_fixture.h"

namespace {

// The n x n identity that D times its computed inverse is compared against.
Dense identity(int n) {
    Dense I(n, n);
    for (int i = 0; i < n; ++i) I(i, i) = 1.0;
    return I;
}

// The largest elementwise difference, walking both matrices' value storage in order; B must hold
// at least as many values as A.
double max_diff(const Dense& A, const Dense& B) {
    double r = 0.0;
    for (size_t t = 0; t < A.v.size(); ++t) r = std::max(r, std::fabs(A.v[t] - B.v[t]));
    return r;
}

TEST(PmSparseInverse, RandomNonsingularMatricesGiveTheInverse) {
    std::mt19937 g(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::bernoulli_distribution keep(0.4);
    for (int n : {1, 3, 6, 9}) {
        Dense D(n, n);
        // Each entry is kept with probability 0.4 and drawn uniformly from [-1, 1].
        for (auto& v : D.v) v = keep(g) ? u(g) : 0.0;
        // 5 is coprime to every n used here, so i -> (5i + 2) mod n is a permutation, and each row
        // and each column gets exactly one +3. For n = 3 the columns are 2, 1, 0.
        for (int i = 0; i < n; ++i) D(i, (i * 5 + 2) % n) += 3.0;  // nonsingular, off-diagonal
        auto A = to_sparse(D);
        Sparse X;
        // A null return means success; on failure a message string comes back.
        ASSERT_EQ(pm_sparse_inverse(&X.p, &X.x, A.p, A.x, pm_default_allocator()), nullptr);
        EXPECT_TRUE(rows_ascending(X.p));
        EXPECT_LT(max_diff(multiply(D, to_dense(X.p, X.x)), identity(n)), 1e-12) << n;
    }
}

TEST(PmSparseInverse, PermutationInvertsToItsTranspose) {
    Dense P(4, 4);
    const int perm[] = {2, 0, 3, 1};
    // Column j has its 1 in row perm[j], so the inverse must equal the transpose.
    for (int j = 0; j < 4; ++j) P(perm[j], j) = 1.0;
    auto A = to_sparse(P);
    Sparse X;
    ASSERT_EQ(pm_sparse_inverse(&X.p, &X.x, A.p, A.x, pm_default_allocator()), nullptr);
    Dense Xd = to_dense(X.p, X.x);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(Xd(i, j), P(j, i));
    // jc[4] is the inverse's entry count: exactly one per column, with no extra stored zeros.
    EXPECT_EQ(X.p->jc[4], 4);
}

TEST(PmSparseInverse, FailuresAreReported) {
    Dense singular(2, 2);
    singular(0, 0) = 1;
    singular(0, 1) = 2;
    singular(1, 0) = 2;
    singular(1, 1) = 4;
    Dense zero_col(2, 2);
    zero_col(0, 0) = 1;
    zero_col(1, 0) = 1;
    Dense rect(2, 3);
    rect(0, 0) = rect(1, 1) = 1;
    // Three failures: rank 1 (row 1 is twice row 0), a zero second column, and a non-square 2 x 3
    // matrix.
    for (const Dense* d : {&singular, &zero_col, &rect}) {
        auto A = to_sparse(*d);
        Sparse X;
        EXPECT_STREQ(pm_sparse_inverse(&X.p, &X.x, A.p, A.x, pm_default_allocator()),
                     "Sparse matrix inverse failed.");
        // On failure no output pattern is left for the caller to free.
        EXPECT_EQ(X.p, nullptr);
    }
}

TEST(PmSparseSelectedSolveColumns, SolvesTransposedSystemsOfSelectedColumns) {
    PmAllocator* a = pm_default_allocator();
    // L unit lower, U upper, B with three columns of which the first and last are selected.
    Dense L(3, 3), U(3, 3), B(3, 3);
    L(0, 0) = L(1, 1) = L(2, 2) = 1;
    L(1, 0) = 0.5;
    L(2, 0) = -1;
    L(2, 1) = 2;
    U(0, 0) = 2;
    U(0, 1) = 1;
    U(1, 1) = -3;
    U(0, 2) = 4;
    U(1, 2) = 1;
    U(2, 2) = 0.5;
    B(0, 0) = 1;
    B(2, 0) = 2;
    B(1, 1) = 7;
    B(1, 2) = -1;
    B(2, 2) = 3;
    auto Ls = to_sparse(L), Us = to_sparse(U), Bs = to_sparse(B);
    PmSparseMatrix Lm{Ls.p, Ls.x, a}, Um{Us.p, Us.x, a}, Bm{Bs.p, Bs.x, a};
    // Selects columns 0 and 2 of B.
    uint8_t sel[] = {1, 0, 1};
    PmBoolVector selection{3, sel};
    PmSparseMatrix* Z = nullptr;
    ASSERT_EQ(pm_sparse_selected_solve_columns(&Z, &Lm, &Um, &Bm, &selection, a), 1);
    // Z has one column per selected column of B.
    ASSERT_EQ(Z->pattern->n, 2u);
    Dense Zd = to_dense(Z->pattern, Z->values);
    // (L U)' Z = B(:, {0, 2}).
    Dense LU = multiply(L, U);
    Dense LUt(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) LUt(i, j) = LU(j, i);
    Dense R = multiply(LUt, Zd);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(R(i, 0), B(i, 0), 1e-13);
        EXPECT_NEAR(R(i, 1), B(i, 2), 1e-13);
    }
    // Z's pattern, its values and the struct itself are each released separately, through the same
    // allocator.
    pm_pattern_free(Z->pattern, a);
    pm_real_vector_free(Z->values, a);
    pm_release(a, Z);
}

}  // namespace
