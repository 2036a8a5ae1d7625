// The flat entry points: each gives its kernel's result, padded ones ignore their extra
// leading arguments, and the entries with their own index arithmetic address the right data.
#include "runtime/multibody/sm_dense.h"
#include "runtime/multibody/sm_eig.h"
#include "runtime/multibody/sm_entry.h"
#include "runtime/multibody/sm_svd.h"
#include "tests/runtime/multibody/oracle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>

using mbt::Mat;

namespace {
// Checks that the flat sm_entry_* functions give the same bytes as the kernels they forward to.
// Each Row pairs a kernel call with an entry call that writes the same number of doubles into a
// caller's buffer. The first test runs both into buffers pre-filled with different values and
// compares them with same, so an entry that writes nothing, too little or something different
// fails. Entries with the _padded suffix receive 99 or small constants in their extra leading
// arguments. The block-copy test traces entries that compute their own offsets. The last test
// compares the SVD, solve, metric orthonormalisation and generalised eigenvalue entries with
// direct kernel calls.
bool same(const Mat& x, const Mat& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

// One operation writing its output vector, run through the kernel and through an entry.
struct Row {
    std::string name;
    // Number of doubles both callables write; the comparison buffers are sized from it.
    size_t out_size;
    // Each callable writes its result through the pointer it is given, possibly after seeding it
    // with a memcpy.
    std::function<void(double*)> kernel, entry;
};
}  // namespace

TEST(EntryPoints, ForwardToTheirKernels) {
    std::mt19937_64 rng(2);
    // m, n and k differ so that a swapped dimension changes the result. x and y hold 5 entries,
    // enough for any length used here (3, 4 or 5).
    const uint32_t m = 4, n = 3, k = 5;
    const Mat a = mbt::random_matrix(rng, m, n), sq = mbt::random_matrix(rng, n, n);
    const Mat x = mbt::random_matrix(rng, 1, 5), y = mbt::random_matrix(rng, 1, 5);
    const Mat ak = mbt::random_matrix(rng, m, k), kn = mbt::random_matrix(rng, k, n);
    const uint32_t P = 99;  // a padding value that must not matter
    // flags carries one entry per column for zero_cols, and list names two indices, 2 and 0, for
    // keep_cols and vec_expand.
    const std::vector<int32_t> flags = {0, 1, 0}, list = {2, 0};
    // In-place operations seed the output first: 72 bytes is 9 doubles (n x n), 96 is 12 (m x n),
    // 40 is 5, 32 is 4 (m) and 24 is 3 (n). The comma operator runs the memcpy before the call.
    const Row rows[] = {
        {"vec_add", 5, [&](double* o) { sm_vec_add(5, x.data(), y.data(), o); },
         [&](double* o) { sm_entry_vec_add(5, x.data(), y.data(), o); }},
        {"vec_add_padded", 5, [&](double* o) { sm_vec_add(5, x.data(), y.data(), o); },
         [&](double* o) { sm_entry_vec_add_padded(P, 5, x.data(), y.data(), o); }},
        {"vec_sub_padded", 5, [&](double* o) { sm_vec_sub(5, x.data(), y.data(), o); },
         [&](double* o) { sm_entry_vec_sub_padded(P, 5, x.data(), y.data(), o); }},
        {"vec_sub", 5, [&](double* o) { sm_vec_sub(5, x.data(), y.data(), o); },
         [&](double* o) { sm_entry_vec_sub(5, x.data(), y.data(), o); }},
        {"vec_scale", 5, [&](double* o) { sm_vec_scale(5, -2.5, x.data(), o); },
         [&](double* o) { sm_entry_vec_scale(5, -2.5, x.data(), o); }},
        {"vec_negate", 5, [&](double* o) { sm_vec_negate(5, x.data(), o); },
         [&](double* o) { sm_entry_vec_negate(5, x.data(), o); }},
        {"transpose", 12, [&](double* o) { sm_transpose(m, n, a.data(), o); },
         [&](double* o) { sm_entry_transpose_padded(P, P, m, n, a.data(), o); }},
        {"mat_add_transpose", 9,
         [&](double* o) { std::memcpy(o, sq.data(), 72), sm_mat_add_transpose(n, a.data(), o); },
         [&](double* o) {
             std::memcpy(o, sq.data(), 72), sm_entry_mat_add_transpose(n, a.data(), o);
         }},
        {"mat_sub_transpose", 9,
         [&](double* o) { std::memcpy(o, sq.data(), 72), sm_mat_sub_transpose(n, a.data(), o); },
         [&](double* o) {
             std::memcpy(o, sq.data(), 72), sm_entry_mat_sub_transpose(n, a.data(), o);
         }},
        {"mat_scale_cols", 12, [&](double* o) { sm_mat_scale_cols(m, n, a.data(), x.data(), o); },
         [&](double* o) { sm_entry_mat_scale_cols_padded(P, P, m, n, a.data(), x.data(), o); }},
        {"mat_div_cols", 12, [&](double* o) { sm_mat_div_cols(m, n, a.data(), x.data(), o); },
         [&](double* o) { sm_entry_mat_div_cols_padded(P, P, m, n, a.data(), x.data(), o); }},
        {"mat_scale_rows", 12, [&](double* o) { sm_mat_scale_rows(m, n, a.data(), x.data(), o); },
         [&](double* o) { sm_entry_mat_scale_rows_padded(P, P, m, n, a.data(), x.data(), o); }},
        {"mat_div_rows", 12, [&](double* o) { sm_mat_div_rows(m, n, a.data(), x.data(), o); },
         [&](double* o) { sm_entry_mat_div_rows(m, n, a.data(), x.data(), o); }},
        {"mat_zero_cols", 12,
         [&](double* o) { std::memcpy(o, a.data(), 96), sm_mat_zero_cols(n, m, flags.data(), o); },
         [&](double* o) {
             std::memcpy(o, a.data(), 96), sm_entry_mat_zero_cols(n, m, flags.data(), o);
         }},
        {"mat_keep_cols", 12,
         [&](double* o) {
             std::memcpy(o, a.data(), 96), sm_mat_keep_cols(m, n, 2, list.data(), o);
         },
         [&](double* o) {
             std::memcpy(o, a.data(), 96),
                 sm_entry_mat_keep_cols_padded(P, P, m, n, 2, list.data(), o);
         }},
        {"vec_expand", 5,
         [&](double* o) { std::memcpy(o, x.data(), 40), sm_vec_expand(5, 2, list.data(), o); },
         [&](double* o) {
             std::memcpy(o, x.data(), 40), sm_entry_vec_expand(5, 2, list.data(), o);
         }},
        {"mat_mul", 12, [&](double* o) { sm_mat_mul(m, k, n, ak.data(), kn.data(), o); },
         [&](double* o) { sm_entry_mat_mul_padded(P, P, P, m, k, n, ak.data(), kn.data(), o); }},
        {"mat_mul_ld", 12,
         [&](double* o) { sm_mat_mul_ld(m, k, n, m, k, m, ak.data(), kn.data(), o); },
         [&](double* o) {
             sm_entry_mat_mul_ld_padded(P, P, P, P, P, m, k, n, m, k, m, ak.data(), kn.data(), o);
         }},
        {"mat_vec", 4, [&](double* o) { sm_mat_vec(m, n, a.data(), x.data(), o); },
         [&](double* o) { sm_entry_mat_vec_padded(P, P, m, n, a.data(), x.data(), o); }},
        {"mat_t_vec", 3, [&](double* o) { sm_mat_t_vec(m, n, a.data(), x.data(), o); },
         [&](double* o) { sm_entry_mat_t_vec_padded(P, P, m, n, a.data(), x.data(), o); }},
        {"mat_vec_add", 4,
         [&](double* o) {
             std::memcpy(o, y.data(), 32), sm_mat_vec_add(m, n, a.data(), x.data(), o);
         },
         [&](double* o) {
             std::memcpy(o, y.data(), 32),
                 sm_entry_mat_vec_add_padded(P, P, m, n, a.data(), x.data(), o);
         }},
        {"mat_t_vec_add", 3,
         [&](double* o) {
             std::memcpy(o, y.data(), 24), sm_mat_t_vec_add(m, n, a.data(), x.data(), o);
         },
         [&](double* o) {
             std::memcpy(o, y.data(), 24), sm_entry_mat_t_vec_add(m, n, a.data(), x.data(), o);
         }},
        {"mat_vec_sub", 4,
         [&](double* o) {
             std::memcpy(o, y.data(), 32), sm_mat_vec_sub(m, n, a.data(), x.data(), o);
         },
         [&](double* o) {
             std::memcpy(o, y.data(), 32), sm_entry_mat_vec_sub(m, n, a.data(), x.data(), o);
         }},
        {"mat_t_vec_sub", 3,
         [&](double* o) {
             std::memcpy(o, y.data(), 24), sm_mat_t_vec_sub(m, n, a.data(), x.data(), o);
         },
         [&](double* o) {
             std::memcpy(o, y.data(), 24),
                 sm_entry_mat_t_vec_sub_padded(P, P, m, n, a.data(), x.data(), o);
         }},
        {"vec_dot", 2,
         [&](double* o) {
             // Two scalar results share one row by being written to o[0] and o[1].
             o[0] = sm_vec_dot(5, x.data(), y.data()),
             o[1] = sm_bilinear(n, sq.data(), x.data(), y.data());
         },
         [&](double* o) {
             o[0] = sm_entry_vec_dot(5, x.data(), y.data()),
             o[1] = sm_entry_bilinear(n, sq.data(), x.data(), y.data());
         }},
        {"solve2_pivoted", 2, [&](double* o) { sm_solve2_pivoted(sq.data(), x.data(), o); },
         [&](double* o) { sm_entry_solve2_pivoted(sq.data(), x.data(), o); }},
        {"sv_rank", 1, [&](double* o) { o[0] = sm_sv_rank(m, n, x.data(), 0.1); },
         [&](double* o) { o[0] = sm_entry_sv_rank_padded(P, P, m, n, x.data(), 0.1); }},
    };
    for (const Row& r : rows) {
        // want starts at -1 and got at -2, so any slot written by only one of the two calls makes
        // them differ.
        Mat want(r.out_size, -1.0), got(r.out_size, -2.0);
        r.kernel(want.data());
        r.entry(got.data());
        EXPECT_TRUE(same(want, got)) << r.name;
    }
}

TEST(EntryPoints, BlockCopiesAddressByOffsetAndTrailingColumns) {
    // Source 4 x 3 (values 0..11), destination 5 x 4 filled with -1.
    Mat src(12), dst(20, -1.0);
    for (int i = 0; i < 12; ++i) src[i] = i;
    // 2 x 2 block at source (1, 1) into destination (2, 1).
    sm_entry_mat_copy_block_at(2, 2, 1 + 1 * 4, 4, 2 + 1 * 5, 5, src.data(), dst.data());
    Mat want(20, -1.0);
    want[2 + 5] = 5, want[3 + 5] = 6, want[2 + 10] = 9, want[3 + 10] = 10;
    EXPECT_TRUE(same(dst, want));
    Mat dst2(20, -1.0);
    // Two padding 7s, then rows 2, columns 2, source offset 5, source ld 4, destination offset 7
    // and destination ld 5, which is the same copy as above.
    sm_entry_mat_copy_block_at_padded(7, 7, 2, 2, 5, 4, 7, 5, src.data(), dst2.data());
    EXPECT_TRUE(same(dst2, want));

    Mat tail(8, -1.0);
    // The last 2 of 3 columns of a 4-row source are entries 4..11.
    sm_entry_copy_trailing_columns(4, 3, 2, src.data(), tail.data());
    EXPECT_TRUE(same(tail, Mat({4, 5, 6, 7, 8, 9, 10, 11})));
    Mat tail2(4, -1.0);
    // The last column alone is entries 8..11.
    sm_entry_copy_trailing_columns_padded(9, 9, 4, 3, 1, src.data(), tail2.data());
    EXPECT_TRUE(same(tail2, Mat({8, 9, 10, 11})));
    // Asking for more columns than exist copies the whole source and nothing before it.
    Mat all(16, -1.0);
    sm_entry_copy_trailing_columns(4, 3, 4, src.data(), all.data());
    for (int i = 0; i < 12; ++i) EXPECT_EQ(all[i], i);
    // The entry after the 12 copied values keeps its -1, so nothing was written past the source.
    EXPECT_EQ(all[12], -1.0);
}

TEST(EntryPoints, FactorisationsAndSolves) {
    std::mt19937_64 rng(8);
    const uint32_t m = 5, n = 3;
    const Mat a = mbt::random_matrix(rng, m, n), b = mbt::random_matrix(rng, m, 1);
    {  // Singular value decomposition and the solves.
        Mat s1(n), u1(m * n), v1(n * n), s2(n), u2(m * n), v2(n * n);
        // One workspace sized for the SVD is shared by the kernel call and both entry calls.
        Mat w(sm_svd_work_size(m, n, 0));
        sm_svd(m, n, a.data(), 0, s1.data(), u1.data(), v1.data(), w.data());
        sm_entry_svd_padded(1, 1, m, n, a.data(), 0, s2.data(), u2.data(), v2.data(), w.data());
        EXPECT_TRUE(same(s1, s2) && same(u1, u2) && same(v1, v2));
        sm_entry_svd(m, n, a.data(), 0, s2.data(), u2.data(), v2.data(), w.data());
        EXPECT_TRUE(same(s1, s2) && same(u1, u2) && same(v1, v2));
        Mat x1(n), x2(n), c1(m), c2(m);
        // The return values (the ranks) must agree as well as the solutions.
        EXPECT_EQ(sm_svd_solve_factors(m, n, s1.data(), u1.data(), v1.data(), b.data(), 1e-12,
                                       x1.data(), c1.data()),
                  sm_entry_svd_solve_factors_padded(2, 2, m, n, s1.data(), u1.data(), v1.data(),
                                                    b.data(), 1e-12, x2.data(), c2.data()));
        EXPECT_TRUE(same(x1, x2));
        // A random 5x3 matrix at tolerance 1e-12 is expected to have full rank n.
        EXPECT_EQ(sm_entry_svd_solve_factors(m, n, s1.data(), u1.data(), v1.data(), b.data(), 1e-12,
                                             x2.data(), c2.data()),
                  n);
        Mat ws(sm_svd_solve_work_size(m, n));
        const uint32_t r1 = sm_svd_solve(m, n, a.data(), b.data(), 1e-12, x1.data(), ws.data());
        EXPECT_EQ(sm_entry_svd_solve(m, n, a.data(), b.data(), 1e-12, x2.data(), ws.data()), r1);
        EXPECT_TRUE(same(x1, x2));
        EXPECT_EQ(
            sm_entry_svd_solve_padded(3, 3, m, n, a.data(), b.data(), 1e-12, x2.data(), ws.data()),
            r1);
        EXPECT_TRUE(same(x1, x2));
        // With threshold 0 all three singular values count.
        EXPECT_EQ(sm_entry_sv_rank(m, n, s1.data(), 0.0), n);
    }
    {  // Metric orthonormalisation reports failure as a 32-bit 1.
        const Mat spd = mbt::random_spd(rng, 3, 1.0);
        Mat q1(9, 0.0), q2(9, 0.0), w(27);
        // Index 4 i is (i, i) of a 3x3 matrix, so both Q start as the identity.
        for (int i = 0; i < 3; ++i) q1[i * 4] = q2[i * 4] = 1.0;
        EXPECT_EQ(sm_entry_metric_orthonormalize(3, spd.data(), q1.data(), w.data()), 0);
        // The kernel run on q2 must give the same Q as the entry, so their later equality reflects
        // an unchanged q1.
        sm_metric_orthonormalize(3, spd.data(), q2.data(), w.data());
        EXPECT_TRUE(same(q1, q2));
        Mat neg = spd;
        // Negating an SPD matrix makes it negative definite, so the orthonormalisation in that
        // metric must fail.
        for (double& v : neg) v = -v;
        EXPECT_EQ(sm_entry_metric_orthonormalize_padded(5, 3, neg.data(), q1.data(), w.data()), 1);
        EXPECT_TRUE(same(q1, q2));  // Q unchanged on failure
    }
    {  // Generalised eigenvalues through both entries.
        const Mat p = mbt::random_matrix(rng, 3, 3), q = mbt::random_matrix(rng, 3, 3);
        Mat w(sm_eig_generalized_work_size(3));
        // iw has 2 n entries, the same size ours uses for iwork.
        std::vector<int32_t> iw(6);
        Mat er1(3), ei1(3), vr1(9), vi1(9), er2(3), ei2(3), vr2(9), vi2(9);
        sm_eig_generalized_split(3, p.data(), q.data(), er1.data(), ei1.data(), vr1.data(),
                                 vi1.data(), w.data(), iw.data());
        // 4 is the padding argument and 3 the order; both entries reuse the same workspace.
        sm_entry_eig_generalized_split_padded(4, 3, p.data(), q.data(), er2.data(), ei2.data(),
                                              vr2.data(), vi2.data(), w.data(), iw.data());
        EXPECT_TRUE(same(er1, er2) && same(ei1, ei2) && same(vr1, vr2) && same(vi1, vi2));
        sm_entry_eig_generalized_split(3, p.data(), q.data(), er2.data(), ei2.data(), vr2.data(),
                                       vi2.data(), w.data(), iw.data());
        EXPECT_TRUE(same(er1, er2) && same(ei1, ei2) && same(vr1, vr2) && same(vi1, vi2));
    }
}
