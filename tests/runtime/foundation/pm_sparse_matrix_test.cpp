/*
 * Checks sparse-matrix operations on fixture matrices from sparse_fixture.h and on small
 * hand-worked cases. Results are compared either with expect_matrix against stored
 * compressed-column answers or through dense(), which expands a pattern and its values into a
 * column-major m*n vector, so entry (i, j) sits at i + j*m. PmIndexMap is checked both for which
 * column each stored entry came from and as the derivative of A x with respect to A's entries. The
 * last test pushes several operations through fails_cleanly with operand headers rewritten to name
 * the allocator under test, requiring that nothing leaks.
 */
#include "runtime/foundation/sparse/pm_sparse_matrix.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/foundation/sparse_fixture.h"

using namespace msp_test;

TEST(PmSparseMatrixOps, IdentityCopyAndView) {
    CountingAllocator c;
    PmAllocator* a = c.get();
    // The 0x0 identity is still a real object with an empty pattern and an empty value vector.
    PmSparseMatrix* I0 = pm_sparse_matrix_identity(0, a);
    ASSERT_NE(I0, nullptr);
    EXPECT_EQ(I0->pattern->n, 0u);
    EXPECT_EQ(I0->values->count, 0u);
    PmSparseMatrix* I3 = pm_sparse_matrix_identity(3, a);
    EXPECT_EQ(jc_of(I3->pattern), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(vals_of(I3->values), (std::vector<double>{1, 1, 1}));
    PmSparseMatrix* P = to_matrix(kP, a);
    PmSparseMatrix* Pc = pm_sparse_matrix_copy(P, a);
    expect_matrix(Pc, kP);
    // A copy owns fresh value storage rather than sharing P's.
    EXPECT_NE(Pc->values->data, P->values->data);
    // A view wraps P's pattern and values without copying them, so it is released with view_free,
    // which leaves the arrays to P.
    PmSparseMatrix* V = pm_sparse_matrix_view(P->pattern, P->values, a);
    EXPECT_EQ(pm_sparse_matrix_pattern(V)->ir, P->pattern->ir);  // borrowed
    EXPECT_EQ(pm_sparse_matrix_values(V)->data, P->values->data);
    pm_sparse_matrix_view_free(V, a);
    expect_matrix(P, kP);  // the view's release left the arrays alone
    for (PmSparseMatrix* m : {I0, I3, P, Pc}) pm_sparse_matrix_free(m, a);
    EXPECT_EQ(c.live(), 0);
    // The counting allocator must also have recorded no bad release.
    EXPECT_FALSE(c.bad_release);
}

TEST(PmSparseMatrixOps, BlockOperationsAgainstScipy) {
    CountingAllocator c;
    PmAllocator* a = c.get();
    PmSparseMatrix* P = to_matrix(kP, a);
    PmSparseMatrix* Q = to_matrix(kQ, a);
    PmSparseMatrix* R = to_matrix(kR, a);
    PmSparseMatrix* out[] = {
        pm_sparse_matrix_transpose(P),   pm_sparse_matrix_hcat(P, Q),
        pm_sparse_matrix_vcat(P, Q),     pm_sparse_matrix_add(P, Q),
        pm_sparse_matrix_multiply(P, R), pm_sparse_matrix_block(P, 2, 7, 1, 5),
    };
    // Expected answers line up by index with the results in out.
    const OracleCsc* want[] = {&kPT, &kPhcatQ, &kPvcatQ, &kPplusQ, &kPR, &kPblock};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        expect_matrix(out[i], *want[i]);
        pm_sparse_matrix_free(out[i], a);
    }
    std::vector<uint8_t> rows = kRowMask, cols = kColMask;
    PmBoolVector RM{rows.size(), rows.data()}, CM{cols.size(), cols.data()};
    PmSparseMatrix* S = pm_sparse_matrix_select(P, &RM, &CM);
    expect_matrix(S, kPselect);
    // Embedding the selection and masking the original agree.
    PmSparseMatrix* E = pm_sparse_matrix_embed(S, &RM, &CM);
    PmSparseMatrix* M = pm_sparse_matrix_mask(P, &RM, &CM);
    EXPECT_EQ(jc_of(E->pattern), jc_of(M->pattern));
    EXPECT_EQ(ir_of(E->pattern), ir_of(M->pattern));
    EXPECT_EQ(vals_of(E->values), vals_of(M->values));
    EXPECT_EQ(M->pattern->m, kP.m);
    for (PmSparseMatrix* m : {S, E, M, P, Q, R}) pm_sparse_matrix_free(m, a);
    EXPECT_EQ(c.live(), 0);
}

TEST(PmSparseMatrixOps, RowsColumnsAndPadding) {
    PmAllocator* a = pm_default_allocator();
    PmSparseMatrix* P = to_matrix(kP, a);
    const std::vector<double> d = dense(P->pattern, P->values->data);
    const size_t m = kP.m, n = kP.n;
    PmSparseMatrix* col = pm_sparse_matrix_column(P, 1);
    PmSparseMatrix* row = pm_sparse_matrix_row(P, 4);
    PmSparseMatrix* dc = pm_sparse_matrix_drop_column(P, 1);
    PmSparseMatrix* dr = pm_sparse_matrix_drop_row(P, 4);
    PmSparseMatrix* ac = pm_sparse_matrix_append_cols(P, 2);
    PmSparseMatrix* ar = pm_sparse_matrix_append_rows(P, 3);
    // Column 1 is the slice d[m, 2m), and row 4 takes d[4 + j*m] from each column.
    std::vector<double> want_col(d.begin() + m, d.begin() + 2 * m), want_row, want_dc, want_dr;
    for (size_t j = 0; j < n; ++j) want_row.push_back(d[4 + j * m]);
    for (size_t j = 0; j < n; ++j)
        for (size_t i = 0; i < m; ++i) {
            if (j != 1) want_dc.push_back(d[i + j * m]);
            if (i != 4) want_dr.push_back(d[i + j * m]);
        }
    EXPECT_EQ(dense(col->pattern, col->values->data), want_col);
    EXPECT_EQ(row->pattern->m, 1u);
    EXPECT_EQ(dense(row->pattern, row->values->data), want_row);
    EXPECT_EQ(dense(dc->pattern, dc->values->data), want_dc);
    EXPECT_EQ(dense(dr->pattern, dr->values->data), want_dr);
    std::vector<double> want_ac = d, want_ar;
    // Two trailing zero columns add 2*m zeros at the very end in column-major order.
    want_ac.resize(m * (n + 2), 0.0);
    for (size_t j = 0; j < n; ++j) {
        // Three zero rows go at the bottom of every column, so each column's m values are followed
        // by 3 zeros.
        for (size_t i = 0; i < m; ++i) want_ar.push_back(d[i + j * m]);
        for (size_t i = 0; i < 3; ++i) want_ar.push_back(0.0);
    }
    EXPECT_EQ(dense(ac->pattern, ac->values->data), want_ac);
    EXPECT_EQ(dense(ar->pattern, ar->values->data), want_ar);
    for (PmSparseMatrix* x : {P, col, row, dc, dr, ac, ar}) pm_sparse_matrix_free(x, a);
}

TEST(PmSparseMatrixOps, HandWorkedConcatenations) {
    PmAllocator* a = pm_default_allocator();
    auto row_matrix = [&](double x, double y) {
        // Builds a 1x2 matrix with two stored entries: jc {0, 1, 2} puts one entry in each column,
        // both in row 0.
        PmSparseMatrix* M = pm_sparse_matrix_create(2, 1, 2, a);
        const int32_t jc[] = {0, 1, 2};
        std::copy(jc, jc + 3, M->pattern->jc);
        M->pattern->ir[0] = M->pattern->ir[1] = 0;
        M->values->data[0] = x;
        M->values->data[1] = y;
        return M;
    };
    PmSparseMatrix* A = row_matrix(1, 2);
    PmSparseMatrix* B = row_matrix(3, 4);
    PmSparseMatrix* V = pm_sparse_matrix_vcat(A, B);
    // Stacking [1 2] over [3 4] gives [1 2; 3 4], whose column-major values are 1, 3, 2, 4.
    EXPECT_EQ(jc_of(V->pattern), (std::vector<int32_t>{0, 2, 4}));
    EXPECT_EQ(ir_of(V->pattern), (std::vector<int32_t>{0, 1, 0, 1}));
    EXPECT_EQ(vals_of(V->values), (std::vector<double>{1, 3, 2, 4}));
    // hcat with an m x 0 matrix gives the other operand.
    PmSparseMatrix* E = pm_sparse_matrix_create(0, 1, 0, a);
    PmSparseMatrix* H = pm_sparse_matrix_hcat(E, B);
    EXPECT_EQ(jc_of(H->pattern), jc_of(B->pattern));
    EXPECT_EQ(vals_of(H->values), vals_of(B->values));
    for (PmSparseMatrix* m : {A, B, V, E, H}) pm_sparse_matrix_free(m, a);
}

// Operands made with different allocators: the result is the first operand's, and the
// intermediate transposes go back to the allocator each was made with.
TEST(PmSparseMatrixOps, VcatOfTwoAllocatorsReleasesEachBlockToItsOwn) {
    CountingAllocator ca, cb;
    PmSparseMatrix* P = to_matrix(kP, ca.get());
    PmSparseMatrix* Q = to_matrix(kQ, cb.get());
    // Snapshot of the second allocator before vcat; afterwards only P's allocator may hold new
    // blocks.
    const long b_live = cb.live();
    PmSparseMatrix* V = pm_sparse_matrix_vcat(P, Q);
    ASSERT_NE(V, nullptr);
    expect_matrix(V, kPvcatQ);
    EXPECT_EQ(V->allocator, ca.get());
    EXPECT_EQ(cb.live(), b_live);  // nothing of the second operand's allocator left behind
    EXPECT_FALSE(ca.bad_release);
    EXPECT_FALSE(cb.bad_release);
    pm_sparse_matrix_free(V, ca.get());
    pm_sparse_matrix_free(P, ca.get());
    pm_sparse_matrix_free(Q, cb.get());
    EXPECT_EQ(ca.live(), 0);
    EXPECT_EQ(cb.live(), 0);
}

TEST(PmIndexMap, ColumnsAndDerivative) {
    CountingAllocator c;
    PmAllocator* a = c.get();
    // Entries (0,1), (1,0), (1,1) in column order: (1,0), (0,1), (1,1).
    PmSparseMatrix* A = pm_sparse_matrix_create(3, 2, 2, a);
    const int32_t jc[] = {0, 1, 3}, ir[] = {1, 0, 1};
    std::copy(jc, jc + 3, A->pattern->jc);
    std::copy(ir, ir + 3, A->pattern->ir);
    PmIndexMap* map = pm_index_map_create(A, a);
    ASSERT_NE(map, nullptr);
    // cols[k] is the column of the k-th stored entry in column order.
    EXPECT_EQ(std::vector<int32_t>(map->cols->data, map->cols->data + 3),
              (std::vector<int32_t>{0, 1, 1}));
    EXPECT_EQ(map->pattern->m, 2u);
    EXPECT_EQ(map->pattern->n, 3u);
    // Column k of the map has one entry, in the row of A's k-th entry.
    EXPECT_EQ(ir_of(map->pattern), (std::vector<int32_t>{1, 0, 1}));  // rows of A's entries
    pm_index_map_free(map, a);
    pm_sparse_matrix_free(A, a);

    // On a larger matrix, d(A x)/d(A_k) is x[col k] in row[k]: check against the definition.
    PmSparseMatrix* P = to_matrix(kP, a);
    map = pm_index_map_create(P, a);
    ASSERT_NE(map, nullptr);
    std::vector<double> x(kP.n);
    // Distinct values 1.5, 2.5, 5.5, ... so an entry taken from the wrong column would show.
    for (size_t j = 0; j < x.size(); ++j) x[j] = 1.5 + double(j) * j;
    PmRealVector X{x.size(), x.data()};
    // apply fills the map's values from x by each entry's column, giving the Jacobian in sparse
    // form.
    pm_index_map_apply(map, &X);
    std::vector<double> jac = dense(map->pattern, map->values->data);
    for (size_t j = 0; j < kP.n; ++j)
        for (int32_t k = kP.jc[j]; k < kP.jc[j + 1]; ++k)
            for (size_t i = 0; i < kP.m; ++i)
                EXPECT_EQ(jac[i + size_t(k) * kP.m], size_t(kP.ir[k]) == i ? x[j] : 0.0);
    pm_index_map_free(map, a);
    pm_sparse_matrix_free(P, a);
    EXPECT_EQ(c.live(), 0);
}

TEST(PmSparseMatrixOps, FailingAllocatorLeaksNothing) {
    PmSparseMatrix* P0 = to_matrix(kP, pm_default_allocator());
    PmSparseMatrix* Q0 = to_matrix(kQ, pm_default_allocator());
    PmSparseMatrix* R0 = to_matrix(kR, pm_default_allocator());
    using Op = PmSparseMatrix* (*)(PmSparseMatrix*, PmSparseMatrix*, PmSparseMatrix*);
    const Op ops[] = {
        [](PmSparseMatrix* P, PmSparseMatrix* Q, PmSparseMatrix*) {
            return pm_sparse_matrix_vcat(P, Q);
        },
        [](PmSparseMatrix* P, PmSparseMatrix* Q, PmSparseMatrix*) {
            return pm_sparse_matrix_add(P, Q);
        },
        [](PmSparseMatrix* P, PmSparseMatrix*, PmSparseMatrix* R) {
            return pm_sparse_matrix_multiply(P, R);
        },
        [](PmSparseMatrix* P, PmSparseMatrix*, PmSparseMatrix*) {
            return pm_sparse_matrix_drop_row(P, 2);
        },
        [](PmSparseMatrix* P, PmSparseMatrix*, PmSparseMatrix*) {
            // copy is given the operand's own allocator field, which the loop below points at the
            // allocator under test.
            return pm_sparse_matrix_copy(P, P->allocator);
        },
    };
    for (size_t i = 0; i < sizeof ops / sizeof ops[0]; ++i) {
        long where = 0;
        EXPECT_TRUE(fails_cleanly(
            [&](PmAllocator* al) {
                // Operands made with the failing allocator's record, without using it.
                PmSparseMatrix P = *P0, Q = *Q0, R = *R0;
                P.allocator = Q.allocator = R.allocator = al;
                return ops[i](&P, &Q, &R);
            },
            pm_sparse_matrix_free, &where))
            << "op " << i << " at allocation " << where;
    }
    long where = 0;
    // The index map takes its allocator as an argument, so P0 can be passed unchanged.
    EXPECT_TRUE(fails_cleanly([&](PmAllocator* al) { return pm_index_map_create(P0, al); },
                              pm_index_map_free, &where))
        << where;
    // The originals were made with the default allocator and go back to it.
    for (PmSparseMatrix* m : {P0, Q0, R0}) pm_sparse_matrix_free(m, pm_default_allocator());
}
