#include "runtime/foundation/sparse/pm_pattern_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/foundation/core/pm_math.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/foundation/sparse_fixture.h"

using namespace msp_test;

namespace {
PmSparsityPattern pat(const OracleCsc& o) {
    return {o.n, o.m, const_cast<int32_t*>(o.jc.data()),
            const_cast<int32_t*>(o.ir.empty() ? nullptr : o.ir.data())};
}
PmRealVector rv(const OracleCsc& o) { return {o.v.size(), const_cast<double*>(o.v.data())}; }
bool all_zero(const std::vector<double>& w) {
    for (double x : w)
        if (x != 0.0 || std::signbit(x)) return false;
    return true;
}
}  // namespace

TEST(PmPatternOps, TransposeTwiceAndValues) {
    CountingAllocator c;
    PmAllocator* a = c.get();
    PmSparsityPattern P = pat(kP);  // has an empty row and an empty column
    PmSparsityPattern* T = pm_pattern_transpose(&P, a);
    expect_pattern(T, kPT);
    PmSparsityPattern* TT = pm_pattern_transpose(T, a);
    EXPECT_EQ(jc_of(TT), kP.jc);
    EXPECT_EQ(ir_of(TT), kP.ir);
    EXPECT_EQ(TT->m, kP.m);

    PmRealVector* tv = pm_real_vector_new(kPT.v.size(), a);
    PmRealVector pv = rv(kP);
    pm_values_transpose(tv, T, &pv, &P);
    EXPECT_EQ(vals_of(tv), kPT.v);
    EXPECT_EQ(jc_of(T), kPT.jc);          // the cursors are restored
    pm_values_transpose(tv, T, &pv, &P);  // and reusable
    EXPECT_EQ(vals_of(tv), kPT.v);

    PmSparsityPattern* E = pm_pattern_new_empty(3, 0, a);  // 3 x 0
    PmSparsityPattern* Et = pm_pattern_transpose(E, a);
    EXPECT_EQ(Et->m, 0u);
    EXPECT_EQ(Et->n, 3u);
    EXPECT_EQ(jc_of(Et), (std::vector<int32_t>{0, 0, 0, 0}));
    for (PmSparsityPattern* p : {T, TT, E, Et}) pm_pattern_free(p, a);
    pm_real_vector_free(tv, a);
    EXPECT_EQ(c.live(), 0);
}

TEST(PmPatternOps, SumAndProductAgainstScipy) {
    PmAllocator* a = pm_default_allocator();
    PmSparsityPattern P = pat(kP), Q = pat(kQ), R = pat(kR);
    PmRealVector pv = rv(kP), qv = rv(kQ), rvv = rv(kR);

    PmSparsityPattern* S = pm_pattern_sum(&P, &Q, a);
    expect_pattern(S, kPplusQ);
    std::vector<double> w(kP.m, 0.0), out(kPplusQ.v.size());
    PmRealVector W{w.size(), w.data()}, O{out.size(), out.data()};
    pm_values_sum(&O, S, &pv, &P, &qv, &Q, &W);
    expect_close(out, kPplusQ.v);
    EXPECT_TRUE(all_zero(w));

    PmSparsityPattern* SS = pm_pattern_sum(&P, &P, a);  // A + A has A's pattern
    EXPECT_EQ(jc_of(SS), kP.jc);
    EXPECT_EQ(ir_of(SS), kP.ir);

    PmSparsityPattern* X = pm_pattern_product(&P, &R, a);
    expect_pattern(X, kPR);
    out.assign(kPR.v.size(), 0.0);
    O = {out.size(), out.data()};
    pm_values_product(&O, X, &pv, &P, &rvv, &R, &W);
    expect_close(out, kPR.v);
    EXPECT_TRUE(all_zero(w));

    // A times the identity is A; A times an empty column is an empty column.
    PmSparsityPattern* I = pm_pattern_new_identity(kP.n, a);
    PmSparsityPattern* AI = pm_pattern_product(&P, I, a);
    EXPECT_EQ(jc_of(AI), kP.jc);
    EXPECT_EQ(ir_of(AI), kP.ir);
    PmSparsityPattern* Z = pm_pattern_new_empty(kP.n, 1, a);
    PmSparsityPattern* AZ = pm_pattern_product(&P, Z, a);
    EXPECT_EQ(AZ->m, kP.m);
    EXPECT_EQ(jc_of(AZ), (std::vector<int32_t>{0, 0}));
    for (PmSparsityPattern* p : {S, SS, X, I, AI, Z, AZ}) pm_pattern_free(p, a);
}

TEST(PmPatternOps, SelectBlockExpand) {
    CountingAllocator c;
    PmAllocator* a = c.get();
    PmSparsityPattern P = pat(kP);
    PmRealVector pv = rv(kP);
    std::vector<uint8_t> rows = kRowMask, cols = kColMask;
    rows[0] = 2;  // any nonzero byte selects
    PmBoolVector RM{rows.size(), rows.data()}, CM{cols.size(), cols.data()};

    PmSparsityPattern* S = pm_pattern_select_compact(&P, &RM, &CM, a);
    expect_pattern(S, kPselect);
    std::vector<double> out(kPselect.v.size());
    PmRealVector O{out.size(), out.data()};
    pm_values_select(&O, &pv, &P, &RM, &CM);
    EXPECT_EQ(out, kPselect.v);

    // Expanding the compact selection puts its entries back where they were.
    PmSparsityPattern* K = pm_pattern_select_keep_shape(&P, &RM, &CM, a);
    PmSparsityPattern* E = pm_pattern_expand(S, &RM, &CM, a);
    EXPECT_EQ(E->m, P.m);
    EXPECT_EQ(E->n, P.n);
    EXPECT_EQ(jc_of(E), jc_of(K));
    EXPECT_EQ(ir_of(E), ir_of(K));

    // Absent masks keep every row and column: expanding through them copies, and a
    // single mask moves only that dimension.
    PmSparsityPattern* Same = pm_pattern_expand(&P, nullptr, nullptr, a);
    EXPECT_EQ(Same->m, P.m);
    EXPECT_EQ(jc_of(Same), kP.jc);
    EXPECT_EQ(ir_of(Same), kP.ir);
    PmSparsityPattern* Sr = pm_pattern_select_compact(&P, &RM, nullptr, a);
    PmSparsityPattern* Kr = pm_pattern_select_keep_shape(&P, &RM, nullptr, a);
    PmSparsityPattern* Er = pm_pattern_expand(Sr, &RM, nullptr, a);
    EXPECT_EQ(Er->m, P.m);
    EXPECT_EQ(jc_of(Er), jc_of(Kr));
    EXPECT_EQ(ir_of(Er), ir_of(Kr));
    for (PmSparsityPattern* p : {Same, Sr, Kr, Er}) pm_pattern_free(p, a);

    PmSparsityPattern* All = pm_pattern_select_compact(&P, nullptr, nullptr, a);
    EXPECT_EQ(jc_of(All), kP.jc);
    EXPECT_EQ(ir_of(All), kP.ir);
    std::vector<uint8_t> none(P.n, 0);
    PmBoolVector NM{none.size(), none.data()};
    PmSparsityPattern* NoCols = pm_pattern_select_compact(&P, nullptr, &NM, a);
    EXPECT_EQ(NoCols->n, 0u);
    EXPECT_EQ(NoCols->m, P.m);

    PmSparsityPattern* B = pm_pattern_block(&P, 2, 7, 1, 5, a);
    expect_pattern(B, kPblock);
    out.assign(kPblock.v.size(), 0.0);
    O = {out.size(), out.data()};
    pm_values_block(&O, &pv, &P, 2, 7, 1, 5);
    EXPECT_EQ(out, kPblock.v);
    PmSparsityPattern* BK = pm_pattern_block_keep_shape(&P, 2, 7, 1, 5, a);
    EXPECT_EQ(BK->n, P.n);
    PmSparsityPattern* Bb = pm_pattern_block(BK, 2, 7, 1, 5, a);  // same entries, same places
    EXPECT_EQ(jc_of(Bb), kPblock.jc);
    EXPECT_EQ(ir_of(Bb), kPblock.ir);
    EXPECT_EQ(BK->jc[0], 0);
    EXPECT_EQ(BK->jc[1], 0);            // columns before c0 are empty
    EXPECT_EQ(BK->jc[5], BK->jc[P.n]);  // columns from c1 on repeat the last start
    PmSparsityPattern* B0 = pm_pattern_block(&P, 1, 4, 3, 3, a);
    EXPECT_EQ(B0->m, 3u);
    EXPECT_EQ(B0->n, 0u);
    EXPECT_EQ(B0->ir, nullptr);

    for (PmSparsityPattern* p : {S, K, E, All, NoCols, B, BK, Bb, B0}) pm_pattern_free(p, a);
    EXPECT_EQ(c.live(), 0);
}

TEST(PmPatternOps, ConcatShiftAndPad) {
    PmAllocator* a = pm_default_allocator();
    PmSparsityPattern P = pat(kP), Q = pat(kQ);
    PmSparsityPattern* H = pm_pattern_hcat(&P, &Q, a);
    expect_pattern(H, kPhcatQ);
    PmSparsityPattern* L = pm_pattern_prepend_columns(&P, 2, a);
    PmSparsityPattern* R = pm_pattern_append_columns(&P, 2, a);
    PmSparsityPattern* C = pm_pattern_append_columns(&P, 0, a);
    EXPECT_EQ(L->n, P.n + 2);
    EXPECT_EQ(L->jc[0], 0);
    EXPECT_EQ(L->jc[1], 0);
    EXPECT_EQ(std::vector<int32_t>(L->jc + 2, L->jc + L->n + 1), kP.jc);
    EXPECT_EQ(R->jc[R->n], R->jc[P.n]);
    EXPECT_EQ(R->jc[R->n - 1], R->jc[P.n]);
    EXPECT_EQ(jc_of(C), kP.jc);
    EXPECT_EQ(ir_of(L), kP.ir);
    // Shifting rows places A below k empty rows: the lower block of [0; A].
    pm_pattern_shift_rows(L, 3);
    EXPECT_EQ(L->m, P.m + 3);
    PmSparsityPattern* back = pm_pattern_block(L, 3, L->m, 2, L->n, a);
    EXPECT_EQ(jc_of(back), kP.jc);
    EXPECT_EQ(ir_of(back), kP.ir);
    pm_pattern_add_rows(R, 4);
    EXPECT_EQ(R->m, P.m + 4);
    for (PmSparsityPattern* p : {H, L, R, C, back}) pm_pattern_free(p, a);
}

TEST(PmPatternOps, TriangularSolveAgainstScipy) {
    PmAllocator* a = pm_default_allocator();
    PmSparsityPattern B = pat(kTB);
    PmRealVector bv = rv(kTB);
    struct Case {
        const OracleCsc& T;
        const std::vector<double>& want;
        int lower;
    };
    for (const Case& k : {Case{kL, kLsolveDense, 1}, Case{kU, kUsolveDense, 0}}) {
        PmSparsityPattern T = pat(k.T);
        PmRealVector tv = rv(k.T);
        PmSparsityPattern* X = pm_pattern_triangular_solve(&T, &B, a);
        ASSERT_NE(X, nullptr);
        for (size_t j = 0; j < X->n; ++j)  // strictly ascending rows
            for (int32_t e = X->jc[j] + 1; e < X->jc[j + 1]; ++e) EXPECT_LT(X->ir[e - 1], X->ir[e]);
        std::vector<double> w(T.n, 0.0), out(pm_pattern_nnz(X));
        std::vector<int32_t> iw(2 * T.n);
        PmRealVector W{w.size(), w.data()}, O{out.size(), out.data()};
        PmIntVector IW{iw.size(), iw.data()};
        pm_values_triangular_solve(&O, X, &tv, &T, &bv, &B, &W, &IW, k.lower);
        EXPECT_TRUE(all_zero(w));
        // Every structural nonzero of the dense solution lies in the pattern, with its value.
        std::vector<double> d = dense(X, out.data());
        expect_close(d, k.want, 1e-13);
        EXPECT_EQ(jc_of(&T), k.T.jc);  // the reach restores the marked column starts
        pm_pattern_free(X, a);
    }
    // An empty system against right-hand sides of no rows: nothing to solve, and work vectors
    // without storage.
    PmSparsityPattern* T0 = pm_pattern_new_empty(0, 0, a);
    PmSparsityPattern* B0 = pm_pattern_new_empty(0, 2, a);
    PmSparsityPattern* X0 = pm_pattern_triangular_solve(T0, B0, a);
    ASSERT_NE(X0, nullptr);
    PmRealVector none{0, nullptr};
    PmIntVector inone{0, nullptr};
    pm_values_triangular_solve(&none, X0, &none, T0, &none, B0, &none, &inone, 1);
    for (PmSparsityPattern* p : {T0, B0, X0}) pm_pattern_free(p, a);
}

// Hand-worked matchings: a largest matching is the rank of a generic matrix with the pattern.
TEST(PmPatternOps, StructuralRank) {
    struct Case {
        size_t m, n;
        std::vector<int32_t> jc, ir;
        int32_t rank;
    };
    const Case cases[] = {
        {3, 3, {0, 1, 2, 3}, {0, 1, 2}, 3},        // identity
        {3, 3, {0, 1, 2, 4}, {0, 0, 1, 2}, 2},     // columns 0 and 1 share their one row
        {3, 3, {0, 2, 3, 4}, {0, 1, 0, 0}, 2},     // row 2 is empty
        {3, 3, {0, 2, 3, 5}, {0, 1, 0, 1, 2}, 3},  // needs an augmenting path
        {2, 4, {0, 1, 2, 3, 4}, {0, 0, 1, 1}, 2},  // wide
        {4, 2, {0, 4, 5}, {0, 1, 2, 3, 2}, 2},     // tall
        {2, 2, {0, 0, 0}, {}, 0},                  // no entries
    };
    for (const Case& k : cases) {
        std::vector<int32_t> jc = k.jc, ir = k.ir;
        PmSparsityPattern p{k.n, k.m, jc.data(), ir.data()};
        EXPECT_EQ(pm_pattern_structural_rank(&p), k.rank) << k.m << "x" << k.n;
        EXPECT_EQ(jc, k.jc);  // left as it was
    }
}

TEST(PmSparseOps, DropZerosAndRemoveEntry) {
    CountingAllocator c;
    PmAllocator* a = c.get();
    // 3 x 2: column 0 rows {0, 1, 2} = (0, NaN, -0), column 1 rows {0, 2} = (5, 0).
    PmSparseMatrix* A = pm_sparse_matrix_create(5, 3, 2, a);
    const int32_t jc[] = {0, 3, 5}, ir[] = {0, 1, 2, 0, 2};
    const double v[] = {0.0, pm_nan(), -0.0, 5.0, 0.0};
    std::copy(jc, jc + 3, A->pattern->jc);
    std::copy(ir, ir + 5, A->pattern->ir);
    std::copy(v, v + 5, A->values->data);

    PmSparseMatrix* D = pm_sparse_drop_zeros(A, a);
    EXPECT_EQ(jc_of(D->pattern), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(ir_of(D->pattern), (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(std::isnan(D->values->data[0]));
    EXPECT_EQ(D->values->data[1], 5.0);

    PmSparseMatrix* R = pm_sparse_remove_entry(A, 1, a);
    EXPECT_EQ(jc_of(R->pattern), (std::vector<int32_t>{0, 2, 4}));
    EXPECT_EQ(ir_of(R->pattern), (std::vector<int32_t>{0, 2, 0, 2}));
    EXPECT_EQ(vals_of(R->values)[2], 5.0);
    PmSparseMatrix* R4 = pm_sparse_remove_entry(A, 4, a);
    EXPECT_EQ(jc_of(R4->pattern), (std::vector<int32_t>{0, 3, 4}));

    pm_sparse_drop_zeros_in_place(A->pattern, A->values);
    EXPECT_EQ(jc_of(A->pattern), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(ir_of(A->pattern), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(A->values->count, 2u);
    EXPECT_EQ(A->values->data[1], 5.0);
    // The matrix still frees through its original buffers.
    for (PmSparseMatrix* m : {A, D, R, R4}) pm_sparse_matrix_free(m, a);
    EXPECT_EQ(c.live(), 0);
}

TEST(PmSparseOps, ProductValueMaps) {
    PmAllocator* a = pm_default_allocator();
    PmSparsityPattern A = pat(kP), B = pat(kR), C = pat(kPT);
    PmRealVector bv = rv(kR), cv = rv(kPT);
    // Oracle: a dense triple product from the definitions; the map applied to vec(A)
    // must give the product's values, and each column must be the product of a unit A.
    for (bool with_c : {false, true}) {
        PmSparsityPattern* D = nullptr;
        PmRealVector* Dv = nullptr;
        ASSERT_EQ(pm_sparse_product_expand(&D, &Dv, &A, with_c ? &C : nullptr, &B, &cv, &bv, a), 0);
        PmSparsityPattern* P1 = pm_pattern_product(&A, &B, a);
        PmSparsityPattern* P = with_c ? pm_pattern_product(&C, P1, a) : pm_pattern_dup(P1, a);
        ASSERT_EQ(D->m, pm_pattern_nnz(P));
        ASSERT_EQ(D->n, kP.v.size());
        std::vector<double> dd = dense(D, Dv->data);
        for (size_t e = 0; e < D->n; ++e) {
            // Dense (C) E_e B with E_e the unit matrix of A's entry e.
            std::vector<double> Ae(A.m * A.n, 0.0), AB(A.m * B.n, 0.0);
            std::vector<double> unit(kP.v.size(), 0.0);
            unit[e] = 1.0;
            Ae = dense(&A, unit.data());
            std::vector<double> Bd = dense(&B, bv.data);
            for (size_t j = 0; j < B.n; ++j)
                for (size_t k = 0; k < A.n; ++k)
                    for (size_t i = 0; i < A.m; ++i)
                        AB[i + j * A.m] += Ae[i + k * A.m] * Bd[k + j * B.m];
            std::vector<double> R = AB;
            size_t rm = A.m;
            if (with_c) {
                std::vector<double> Cd = dense(&C, cv.data);
                R.assign(C.m * B.n, 0.0);
                rm = C.m;
                for (size_t j = 0; j < B.n; ++j)
                    for (size_t k = 0; k < C.n; ++k)
                        for (size_t i = 0; i < C.m; ++i)
                            R[i + j * C.m] += Cd[i + k * C.m] * AB[k + j * A.m];
            }
            // Gather R on P's pattern: that is column e of D.
            for (size_t j = 0; j < P->n; ++j)
                for (int32_t q = P->jc[j]; q < P->jc[j + 1]; ++q) {
                    double want = R[P->ir[q] + j * rm];
                    EXPECT_NEAR(dd[q + e * D->m], want, 1e-13 * (1 + std::fabs(want)))
                        << (with_c ? "CAB" : "AB") << " entry " << q << " column " << e;
                }
        }
        pm_pattern_free(P1, a);
        pm_pattern_free(P, a);
        pm_pattern_free(D, a);
        pm_real_vector_free(Dv, a);
    }
}

// A row of A whose entries go on past B's column j must not pair with the first entry of
// column j + 1. A = [a b], B = diag(c, d), P = A B = [a c, b d]: by hand, D = diag(c, d) for
// vec(P) = D vec(A) and D = diag(a, b) for vec(P) = D vec(B).
TEST(PmSparseOps, ProductValueMapStopsAtTheColumnEnd) {
    PmAllocator* a = pm_default_allocator();
    int32_t ajc[] = {0, 1, 2}, air[] = {0, 0}, bjc[] = {0, 1, 2}, bir[] = {0, 1};
    PmSparsityPattern A{2, 1, ajc, air}, B{2, 2, bjc, bir}, P{2, 1, ajc, air};
    double av[] = {2.0, 3.0}, bv[] = {5.0, 7.0};
    PmRealVector Av{2, av}, Bv{2, bv};
    for (int wrt_b : {0, 1}) {
        PmSparsityPattern* D = nullptr;
        PmRealVector* Dv = nullptr;
        ASSERT_EQ(pm_product_value_jacobian(&D, &Dv, &A, &B, &P, wrt_b ? &Av : &Bv, wrt_b, a), 0);
        const std::vector<double> want =
            wrt_b ? std::vector<double>{2, 0, 0, 3} : std::vector<double>{5, 0, 0, 7};
        EXPECT_EQ(dense(D, Dv->data), want) << "wrt_b " << wrt_b;
        pm_pattern_free(D, a);
        pm_real_vector_free(Dv, a);
    }
}

TEST(PmSparseOps, FailingAllocatorLeaksNothing) {
    PmSparsityPattern A = pat(kP), B = pat(kR), C = pat(kPT), Q = pat(kQ);
    PmRealVector bv = rv(kR), cv = rv(kPT);
    auto free_p = [](PmSparsityPattern* p, PmAllocator* al) { pm_pattern_free(p, al); };
    long where = 0;
    EXPECT_TRUE(fails_cleanly([&](PmAllocator* al) { return pm_pattern_product(&A, &B, al); },
                              free_p, &where))
        << where;
    EXPECT_TRUE(
        fails_cleanly([&](PmAllocator* al) { return pm_pattern_sum(&A, &Q, al); }, free_p, &where))
        << where;
    struct Pair {
        PmSparsityPattern* p;
        PmRealVector* v;
    };
    auto free_pair = [](Pair* r, PmAllocator* al) {
        pm_pattern_free(r->p, al);
        pm_real_vector_free(r->v, al);
        delete r;
    };
    for (bool with_c : {false, true}) {
        EXPECT_TRUE(fails_cleanly(
            [&](PmAllocator* al) -> Pair* {
                Pair r{};
                if (pm_sparse_product_expand(&r.p, &r.v, &A, with_c ? &C : nullptr, &B, &cv, &bv,
                                             al) != 0) {
                    EXPECT_EQ(r.p, nullptr);
                    return nullptr;
                }
                return new Pair(r);
            },
            free_pair, &where))
            << with_c << " " << where;
    }
}

// With one allocation refused alone, the triple product's value map is either refused with nothing
// left or the map built with memory. A C of no rows gives a map of no rows, whose work vector,
// refused, counts as memory run out rather than being read through NULL.
TEST(PmSparseOps, ProductValueMapUnderOneRefusedAllocation) {
    PmSparsityPattern A = pat(kP), B = pat(kR), C = pat(kPT);
    PmRealVector bv = rv(kR), cv = rv(kPT);
    std::vector<int32_t> no_rows_jc(C.n + 1, 0);
    PmSparsityPattern no_rows{C.n, 0, no_rows_jc.data(), nullptr};
    PmRealVector no_values{0, nullptr};
    struct Case {
        const PmSparsityPattern* c;
        const PmRealVector* cv;
    } cases[] = {{&C, &cv}, {&no_rows, &no_values}};
    for (const Case& t : cases) {
        PmSparsityPattern* want = nullptr;
        PmRealVector* want_v = nullptr;
        PmAllocator* d = pm_default_allocator();
        ASSERT_EQ(pm_sparse_product_expand(&want, &want_v, &A, t.c, &B, t.cv, &bv, d), 0);
        bool built = false;
        for (long k = 0; !built && k < 100; ++k) {
            CountingAllocator c(k);
            c.only_one = true;
            PmSparsityPattern* D = nullptr;
            PmRealVector* Dv = nullptr;
            const int status = pm_sparse_product_expand(&D, &Dv, &A, t.c, &B, t.cv, &bv, c.get());
            built = c.failures == 0;
            if (status != 0) {
                EXPECT_TRUE(D == nullptr && Dv == nullptr) << t.c->m << " rows, " << k;
                EXPECT_EQ(c.live(), 0) << t.c->m << " rows, " << k;
                continue;
            }
            EXPECT_EQ(D->m, want->m) << k;
            EXPECT_EQ(jc_of(D), jc_of(want)) << k;
            EXPECT_EQ(ir_of(D), ir_of(want)) << k;
            EXPECT_EQ(vals_of(Dv), vals_of(want_v)) << k;
            pm_pattern_free(D, c.get());
            pm_real_vector_free(Dv, c.get());
            EXPECT_EQ(c.live(), 0) << k;
        }
        EXPECT_TRUE(built) << t.c->m << " rows";
        pm_pattern_free(want, d);
        pm_real_vector_free(want_v, d);
    }
}
