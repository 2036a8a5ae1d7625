/*
 * Tests the real, integer, byte and word vector kernels and the sparse matrix kernels, running
 * them on typed vector headers built over std::vector storage. Expected values are either worked
 * by hand in the test or taken from the tables in oracles.inc. Where a kernel promises the same
 * bits as another route, results are compared with memcmp, so the sign of a zero matters as well
 * as its value. Sparse patterns are compressed-column: column starts jc and row indices ir, with
 * the column count given before the row count.
 */
#include "runtime/foundation/kernels/pm_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/foundation/core/pm_math.h"
#include "runtime/foundation/kernels/pm_two_norm.h"
#include "tests/runtime/foundation/oracles.inc"

namespace {
// Maps an element type to the kernel header type that holds it, so view and cview can produce the
// right header type.
template <class T>
struct Vec;
template <>
struct Vec<double> {
    using type = PmRealVector;
};
template <>
struct Vec<int32_t> {
    using type = PmIntVector;
};
template <>
struct Vec<uint8_t> {
    using type = PmBoolVector;
};

// A header over a std::vector, for kernels that take typed vectors.
template <class T>
typename Vec<T>::type view(std::vector<T>& v) {
    // An empty vector gives a null data pointer, matching the {0, nullptr} headers the tests build
    // by hand.
    return {v.size(), v.empty() ? nullptr : v.data()};
}
template <class T>
typename Vec<T>::type cview(const std::vector<T>& v) {
    // The headers hold non-const data, so the cast is needed for read-only inputs; a kernel handed
    // one of these must only read through it.
    return {v.size(), const_cast<T*>(v.empty() ? nullptr : v.data())};
}
// The fields are ordered column count, row count, column starts, row indices; a pattern with no
// entries gets a null ir.
PmSparsityPattern pattern(const OracleCsc& A) {
    return {A.n, A.m, const_cast<int32_t*>(A.jc.data()),
            const_cast<int32_t*>(A.ir.empty() ? nullptr : A.ir.data())};
}
void expect_close(const std::vector<double>& got, const std::vector<double>& want) {
    // The tolerance is relative, 1e-14 times (1 + |want|), so entries near zero get an absolute
    // bound of about 1e-14.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-14 * (1 + std::fabs(want[i]))) << i;
}
}  // namespace

TEST(PmRealKernels, ElementwiseAndReductions) {
    std::vector<double> x = {1, -2, 4}, y = {0.5, 2, -1}, z(3);
    auto X = view(x), Y = view(y), Z = view(z);
    // x += 2y: 1 + 1, -2 + 4 and 4 - 2 all give 2.
    pm_real_vector_axpy(&X, 2.0, &Y);
    EXPECT_EQ(x, (std::vector<double>{2, 2, 2}));
    // z = x - y, giving 1.5, 0, 3; the next two calls give z*y/x = 0.75/2, 0, -3/2.
    pm_real_vector_diff(&Z, &X, &Y);
    EXPECT_EQ(z, (std::vector<double>{1.5, 0, 3}));
    pm_real_vector_mul(&Z, &Y);
    pm_real_vector_div(&Z, &X);
    EXPECT_EQ(z, (std::vector<double>{0.375, 0, -1.5}));
    // The result matches sqrt of the plain sum of squares exactly, 0.25 + 4 + 1.
    EXPECT_EQ(pm_real_vector_norm2(&Y), std::sqrt(0.25 + 4 + 1));
    EXPECT_EQ(pm_real_vector_max(&Y), 2.0);

    std::vector<double> s = {-0.0, pm_nan(), -pm_inf(), -3};
    std::vector<double> a(4);
    auto S = view(s), A = view(a);
    pm_real_vector_abs(&A, &S);
    EXPECT_FALSE(std::signbit(a[0]));
    EXPECT_FALSE(std::signbit(a[1]));  // the NaN's sign bit is cleared too
    EXPECT_EQ(a[2], pm_inf());
    EXPECT_EQ(pm_real_vector_count_nonzero(&S), 3u);  // NaN counts, -0.0 does not
    // NaN never compares equal to anything, itself included, so searching for it finds nothing.
    EXPECT_EQ(pm_real_vector_contains(&S, pm_nan()), 0);
    EXPECT_EQ(pm_real_vector_contains(&S, 0.0), 1);  // -0.0 == 0.0

    PmRealVector empty{0, nullptr};
    pm_real_vector_axpy(&empty, 1.0, nullptr);  // zero loop count touches nothing
    pm_real_vector_copy_range(&empty, 0, nullptr, 0, 0);
    // The maximum of an empty vector is 0.0.
    EXPECT_EQ(pm_real_vector_max(&empty), 0.0);

    std::vector<double> big(5, 1.0);
    auto B = view(big);
    PmRealVector sl;
    // Slicing [1, 3) gives two entries that point into big's own storage; nothing is copied.
    pm_real_vector_slice(&sl, &B, 1, 3);
    EXPECT_EQ(sl.count, 2u);
    EXPECT_EQ(sl.data, big.data() + 1);
    std::vector<double> tail = {7, 8};
    auto TL = view(tail);
    // big += the concatenation of y and tail: {1,1,1,1,1} + {0.5, 2, -1, 7, 8} gives {1.5, 3, 0,
    // 8, 9}.
    pm_real_vector_concat_add(&B, &Y, &TL);
    EXPECT_EQ(big, (std::vector<double>{1.5, 3, 0, 8, 9}));
}

TEST(PmRealKernels, AbsFinite) {
    EXPECT_EQ(pm_abs_finite(-2.5), 2.5);
    // NaN and both infinities map to realmax, so the result is always finite.
    EXPECT_EQ(pm_abs_finite(pm_nan()), pm_realmax());
    EXPECT_EQ(pm_abs_finite(-pm_inf()), pm_realmax());
    EXPECT_EQ(pm_abs_finite(-pm_realmax()), pm_realmax());
}

// The 2-norm from a plain sum of squares: sums past the double range are redone scaled by
// the largest magnitude, whatever the entries' signs; sums in range keep sqrt(sum) to the bit.
TEST(PmTwoNorm, SumsOutsideTheRangeRedoneScaled) {
    const struct {
        std::vector<double> x;
        double norm;
    } cases[] = {
        {{3, 4}, 5},
        {{3e200, 4e200}, 5e200},  // squares overflow
        {{-3e200, -4e200}, 5e200},
        {{3e200, -4e200}, 5e200},
        {{3e-200, 4e-200}, 5e-200},  // squares vanish
        {{-3e-200, -4e-200}, 5e-200},
        {{-1e-160, -1e-160}, std::sqrt(2.0) * 1e-160},  // subnormal sum
        {{0, -4e200, 3e200}, 5e200},                    // largest magnitude not first
        {{0, -0.0}, 0},
        {{-pm_inf(), 1}, pm_inf()},
    };
    for (const auto& c : cases) {
        double sum = 0.0;
        // The sum is built plainly, so the 1e200 cases overflow to inf and the 1e-200 cases
        // underflow to 0; the kernel needs the entries through the callback to redo those sums.
        for (double v : c.x) sum += v * v;
        const double n = pm_two_norm_from_sum(sum, c.x.size(), [&c](size_t i) { return c.x[i]; });
        // An infinite entry must come back as exactly inf, which a relative tolerance cannot
        // check.
        if (std::isinf(c.norm)) {
            EXPECT_EQ(n, c.norm);
        } else {
            EXPECT_NEAR(n, c.norm, 1e-15 * c.norm) << c.x[0] << ", " << c.x[1];
        }
    }
    const std::vector<double> in_range = {1e-10, -3, 7e100};
    double sum = 0.0;
    for (double v : in_range) sum += v * v;
    // Here the sum is within range, so the result must be sqrt(sum) to the last bit.
    EXPECT_EQ(pm_two_norm_from_sum(sum, 3, [&](size_t i) { return in_range[i]; }), std::sqrt(sum));
}

TEST(PmIntKernels, CumsumAndSortAgainstNumpy) {
    std::vector<int32_t> x = kIntX, out(x.size());
    auto X = view(x), O = view(out);
    // The last argument picks between the tables named for inclusive (1) and exclusive (0) running
    // sums.
    pm_int_vector_cumsum(&O, &X, 1);
    EXPECT_EQ(out, kIntCumsumIncl);
    pm_int_vector_cumsum(&O, &X, 0);
    EXPECT_EQ(out, kIntCumsumExcl);
    std::vector<int32_t> r = kIntX;
    auto R = view(r);
    pm_int_vector_sort_range(&R, 4, 14);
    EXPECT_EQ(r, kIntSortedRange);
    pm_int_vector_sort(&X);
    EXPECT_EQ(x, kIntSorted);
    // A range beyond the vector is clamped to it.
    std::vector<int32_t> c = {3, 1, 2};
    auto C = view(c);
    pm_int_vector_sort_range(&C, -5, 99);
    EXPECT_EQ(c, (std::vector<int32_t>{1, 2, 3}));
    // A range from 1 leaves the first entry where it is, however large.
    std::vector<int32_t> d = {3, 2, 1, 0};
    auto D = view(d);
    // Entries 1, 2 and 3 (2, 1, 0) come back sorted as 0, 1, 2, so the end index 3 is sorted along
    // with the rest here.
    pm_int_vector_sort_range(&D, 1, 3);
    EXPECT_EQ(d, (std::vector<int32_t>{3, 0, 1, 2}));
    // An empty vector with null data must pass through both sorts without any access.
    PmIntVector e{0, nullptr};
    pm_int_vector_sort(&e);
    pm_int_vector_sort_range(&e, 0, 5);
}

TEST(PmIntKernels, GathersAndPositions) {
    std::vector<int32_t> src = {10, 0, 30, 0, 50}, idx = {4, 0, 2}, dst(3), pos(5);
    auto S = view(src), I = view(idx), D = view(dst), P = view(pos);
    // dst[i] = src[idx[i]]: src[4], src[0], src[2] give 50, 10, 30.
    pm_int_vector_gather(&D, &S, &I);
    EXPECT_EQ(dst, (std::vector<int32_t>{50, 10, 30}));
    // The kernel sets P.count to the number of positions written (3); pos keeps its length of 5.
    pm_int_vector_nonzero_positions(&P, &S);
    EXPECT_EQ(P.count, 3u);
    EXPECT_EQ(std::vector<int32_t>(pos.begin(), pos.begin() + 3), (std::vector<int32_t>{0, 2, 4}));
    EXPECT_EQ(pm_int_vector_sum(&S), 90);
    EXPECT_EQ(pm_int_vector_max(&S), 50);
    EXPECT_EQ(pm_int_vector_count_nonzero(&S), 3u);
    std::vector<int32_t> map = {4, 3, 2, 1, 0};
    auto M = view(map);
    // Each index is replaced by map at that index: 4 becomes 0, 0 becomes 4, 2 stays 2.
    pm_int_vector_remap(&I, &M);
    EXPECT_EQ(idx, (std::vector<int32_t>{0, 4, 2}));
}

TEST(PmBoolKernels, EqualsOneVersusNonzero) {
    std::vector<uint8_t> b = {1, 2, 0, 1, 0, 2, 0};
    auto B = view(b);
    // count_nonzero counts every nonzero byte (4 of them); count_true counts only bytes equal to 1
    // (2 of them).
    EXPECT_EQ(pm_bool_vector_count_nonzero(&B), 4u);
    EXPECT_EQ(pm_bool_vector_count_true(&B), 2u);
    std::vector<int32_t> ti(7, -9);
    auto T = view(ti);
    // Only the indices of bytes equal to 1 are written, here 0 and 3; ti[2] keeps -9.
    EXPECT_EQ(pm_bool_vector_true_indices(&T, &B), 2u);
    EXPECT_EQ(ti[0], 0);
    EXPECT_EQ(ti[1], 3);
    EXPECT_EQ(ti[2], -9);
    // The result is one past the last nonzero byte (the 2 at index 5), not one past the last 1
    // (which would be 4).
    EXPECT_EQ(pm_bool_vector_true_end(&B), 6u);
    std::vector<int32_t> src = {1, 2, 3, 4, 5, 6, 7}, dst(7, 0);
    auto S = view(src), D = view(dst);
    // Only entries whose byte is exactly 1 are packed, src[0] and src[3]; the rest of dst stays 0.
    pm_int_vector_compress(&D, &S, &B);
    EXPECT_EQ(dst, (std::vector<int32_t>{1, 4, 0, 0, 0, 0, 0}));
    // The masked moves take any nonzero byte.
    std::vector<double> full = {1, 1, 1, 1, 1, 1, 1}, compact = {10, 20, 30, 40};
    auto F = view(full), Cm = view(compact);
    // The nonzero bytes at 0, 1, 3 and 5 receive 10, 20, 30 and 40 in order, added on top of the
    // 1s.
    pm_real_vector_scatter_add(&F, &B, &Cm);
    EXPECT_EQ(full, (std::vector<double>{11, 21, 1, 31, 1, 41, 1}));
    std::fill(compact.begin(), compact.end(), 0.0);
    // The gather reads the same four positions back in order and adds them to the cleared compact
    // vector.
    pm_real_vector_gather_add(&Cm, &F, &B);
    EXPECT_EQ(compact, (std::vector<double>{11, 21, 31, 41}));
    // Every nonzero byte becomes 0 and every zero byte becomes 1.
    pm_bool_vector_negate(&B);
    EXPECT_EQ(b, (std::vector<uint8_t>{0, 0, 1, 0, 1, 0, 1}));
    std::vector<uint8_t> none(4, 0);
    auto N = view(none);
    EXPECT_EQ(pm_bool_vector_true_end(&N), 0u);
}

TEST(PmSparseKernels, MultiplyAddAgainstScipy) {
    PmSparsityPattern p = pattern(kMulA);
    PmRealVector v = cview(kMulA.v), x = cview(kMulX);
    std::vector<double> y = kMulY0;
    auto Y = view(y);
    // y += A x, checked against the oracle product.
    pm_sparse_mul_add(&Y, &v, &p, &x);
    expect_close(y, kMulY);
    y = kMulY0;
    // The absolute-value variant, checked against its own table.
    pm_sparse_abs_mul_add(&Y, &v, &p, &x);
    expect_close(y, kAbsMulY);
    y = kMulY0;
    // The raw form takes x as a plain pointer instead of a header.
    pm_sparse_mul_add_raw(&Y, &v, &p, kMulX.data());
    expect_close(y, kMulY);

    // y += A (a - b) without the difference vector: the same bits as forming it first.
    std::vector<double> a(kMulX.size()), b(kMulX.size());
    for (size_t j = 0; j < a.size(); ++j) {
        // Arbitrary a and b whose difference has no special structure.
        a[j] = kMulX[j] * 1.3 + 0.1 * double(j);
        b[j] = 0.7 / (1.0 + double(j));
    }
    std::vector<double> d(a.size()), y_diff = kMulY0, y_formed = kMulY0;
    for (size_t j = 0; j < a.size(); ++j) d[j] = a[j] - b[j];
    PmRealVector D = view(d), Yd = view(y_diff), Yf = view(y_formed);
    pm_sparse_mul_add(&Yf, &v, &p, &D);
    pm_sparse_mul_add_diff(&Yd, &v, &p, a.data(), b.data());
    // Bit equality: the diff form must round exactly as forming a - b first and then multiplying.
    EXPECT_EQ(std::memcmp(y_diff.data(), y_formed.data(), y_diff.size() * sizeof(double)), 0);

    // Via a work vector: same result, work all zero afterwards.
    y = kMulY0;
    std::vector<double> w(kMulA.m, 0.0);
    auto W = view(w);
    // The work vector has one entry per row of A.
    pm_sparse_mul_add_via_work(&Y, &v, &p, &x, &W);
    expect_close(y, kMulY);
    EXPECT_EQ(w, std::vector<double>(kMulA.m, 0.0));

    // Over a work vector that is already zero: the same bits as above, also where y holds
    // -0 (an empty row adds +0), and the work is zero again, also past a shorter y.
    std::vector<double> y_ref = kMulY0, y_fast = kMulY0;
    y_ref[0] = y_fast[0] = -0.0;
    // With the shorter y, work entries for rows past y's end must still be cleared afterwards.
    for (size_t rows : {kMulY0.size(), kMulY0.size() - 2}) {
        PmRealVector R{rows, y_ref.data()}, Fa{rows, y_fast.data()};
        pm_sparse_mul_add_via_work(&R, &v, &p, &x, &W);
        // The zeroed-work form relies on W being all zero on entry, which the via_work call just
        // before it leaves true.
        pm_sparse_mul_add_via_zeroed_work(&Fa, &v, &p, &x, &W);
        EXPECT_EQ(std::memcmp(y_ref.data(), y_fast.data(), y_ref.size() * sizeof(double)), 0);
        EXPECT_EQ(w, std::vector<double>(kMulA.m, 0.0));
    }
    // By rows over the transpose: the same bits as the zeroed-work form, for a y as long as
    // A's rows, shorter, and longer (its extra entries, here -0, get +0 added).
    std::vector<int32_t> t_jc(1, 0), t_ir;
    std::vector<double> t_v;
    for (int32_t i = 0; i < int32_t(kMulA.m); ++i) {
        for (size_t j = 0; j < kMulA.n; ++j)
            for (int32_t k = kMulA.jc[j]; k < kMulA.jc[j + 1]; ++k)
                if (kMulA.ir[k] == i) {
                    t_ir.push_back(int32_t(j));
                    t_v.push_back(kMulA.v[k]);
                }
        t_jc.push_back(int32_t(t_ir.size()));
    }
    // The transpose has A's row count as its column count and A's column count as its row count.
    PmSparsityPattern t{kMulA.m, kMulA.n, t_jc.data(), t_ir.data()};
    PmRealVector tv = view(t_v);
    for (size_t rows : {kMulY0.size(), kMulY0.size() - 2, kMulY0.size() + 2}) {
        std::vector<double> y_work = kMulY0, y_rows = kMulY0,
                            wide(std::max<size_t>(rows, kMulA.m), 0.0);
        // The longer case pads y with -0.0 so the check below can see +0 being added to those
        // entries.
        y_work.resize(rows, -0.0);
        y_rows.resize(rows, -0.0);
        y_work[0] = y_rows[0] = -0.0;
        PmRealVector R{rows, y_work.data()}, Ro{rows, y_rows.data()}, Wd = view(wide);
        pm_sparse_mul_add_via_zeroed_work(&R, &v, &p, &x, &Wd);
        // Row i of A is column i of t, so this form walks y's rows directly.
        pm_sparse_mul_add_by_rows(&Ro, &tv, &t, &x);
        EXPECT_EQ(std::memcmp(y_work.data(), y_rows.data(), rows * sizeof(double)), 0) << rows;
        if (rows > kMulA.m) {
            // Rows past A's rows get +0 added, which turns -0 into +0.
            EXPECT_FALSE(std::signbit(y_rows.back()));
        }
        // Listed rows only: the listed ones as above, the others untouched (also a listed
        // row past y's end).
        std::vector<int32_t> listed = {1, 4, 8};
        PmIntVector L = view(listed);
        std::vector<double> y_list = kMulY0;
        y_list.resize(rows, -0.0);
        PmRealVector Li{rows, y_list.data()};
        pm_sparse_mul_add_listed_rows(&Li, &tv, &t, &x, &L);
        for (size_t i = 0; i < rows; ++i) {
            const bool on = i == 1 || i == 4 || i == 8;
            // Unlisted rows must keep their starting value: the original y entry, or the -0.0
            // padding.
            const double want = on ? y_rows[i] : (i < kMulY0.size() ? kMulY0[i] : -0.0);
            EXPECT_EQ(std::memcmp(&y_list[i], &want, sizeof(double)), 0) << rows << " " << i;
        }
        // y = A x alone: the same bits as zeroing y and adding the product column by column.
        std::vector<double> y_cols(std::max<size_t>(rows, kMulA.m), 0.0), y_set(rows, -1.0);
        PmRealVector C = view(y_cols), S{rows, y_set.data()};
        pm_sparse_mul_add(&C, &v, &p, &x);
        pm_sparse_mul_by_rows(&S, &tv, &t, &x);
        // Only the first rows entries are compared, since y_cols may be longer.
        EXPECT_EQ(std::memcmp(y_cols.data(), y_set.data(), rows * sizeof(double)), 0) << rows;
    }
    // Every column start is zero, so the pattern has no entries and needs no ir.
    std::vector<int32_t> empty_jc(kMulA.n + 1, 0);
    PmSparsityPattern empty{kMulA.n, kMulA.m, empty_jc.data(), nullptr};
    y[0] = -0.0;
    pm_sparse_mul_add_via_zeroed_work(&Y, &v, &empty, &x, &W);
    // Even with no entries, the zeroed-work form adds a +0 work value to each row, clearing the
    // sign of y[0]'s -0.
    EXPECT_FALSE(std::signbit(y[0]));

    // x split into blocks of 3, 0 and 4 entries.
    y = kMulY0;
    std::vector<double> x1(kMulX.begin(), kMulX.begin() + 3), x2(kMulX.begin() + 3, kMulX.end());
    // The blocks concatenate into x: 3 entries, an empty block with null data, then the remaining
    // entries.
    PmRealVector blocks[3] = {view(x1), {0, nullptr}, view(x2)};
    pm_sparse_mul_add_blocks(&Y, &v, &p, blocks, 3);
    expect_close(y, kMulY);

    // Column axpy over each column reproduces the product.
    y = kMulY0;
    // Each call adds x_j times column j to y, so one call per column adds A x in total.
    for (size_t j = 0; j < p.n; ++j) pm_sparse_col_axpy(&Y, &v, &p, j, kMulX[j]);
    expect_close(y, kMulY);
}

TEST(PmSparseKernels, RowAndColumnMasks) {
    // 3 x 3: column 0 rows {0, 2}, column 1 empty, column 2 rows {1, 2}.
    std::vector<int32_t> jc = {0, 2, 2, 4}, ir = {0, 2, 1, 2};
    PmSparsityPattern p{3, 3, jc.data(), ir.data()};
    std::vector<double> vals = {-4, 0, 2, -3}, d = {2, 10, 100};
    auto V = view(vals), D = view(d);
    std::vector<double> mx(3, -1);
    auto MX = view(mx);
    // Per-column maximum of |value|: column 0 gives max(4, 0) = 4, the empty column gives 0
    // (overwriting the -1), column 2 gives max(2, 3) = 3.
    pm_sparse_column_abs_max(&MX, &V, &p);
    EXPECT_EQ(mx, (std::vector<double>{4, 0, 3}));
    std::vector<uint8_t> rm(3, 7);
    auto RM = view(rm);
    pm_sparse_row_nonzero_mask(&RM, &p, &V);  // the stored zero in row 2 does not count
    EXPECT_EQ(rm, (std::vector<uint8_t>{1, 1, 1}));
    // Row 2 now holds only stored zeros, so its mask byte becomes 0.
    vals[3] = 0;
    pm_sparse_row_nonzero_mask(&RM, &p, &V);
    EXPECT_EQ(rm, (std::vector<uint8_t>{1, 1, 0}));
    vals = {-4, 0, 2, -3};
    // Each entry is multiplied by d at its row: -4*2, 0*100, 2*10, -3*100.
    pm_sparse_scale_rows(&V, &p, &D);
    EXPECT_EQ(vals, (std::vector<double>{-8, 0, 20, -300}));
    std::vector<uint8_t> m = {0, 0, 1};
    auto M = view(m);
    // Only row 2 is masked; its entries are at positions 1 and 3, and position 3 becomes 0.
    pm_sparse_zero_masked_rows(&V, &p, &M);
    EXPECT_EQ(vals, (std::vector<double>{-8, 0, 20, 0}));
    // The same mask applied to columns zeroes column 2, which is positions 2 and 3.
    pm_sparse_zero_masked_cols(&V, &p, &M);
    EXPECT_EQ(vals, (std::vector<double>{-8, 0, 0, 0}));

    std::vector<int32_t> flags(4, 9);  // longer than the column count: cleared throughout
    auto FL = view(flags);
    // 1 for each column with entries, 0 for the empty column; the extra fourth entry is cleared as
    // well.
    pm_pattern_col_flags(&FL, &p);
    EXPECT_EQ(flags, (std::vector<int32_t>{1, 0, 1, 0}));
    std::vector<uint8_t> cm(3, 5);
    auto CM = view(cm);
    pm_pattern_col_mask(&CM, &p);
    EXPECT_EQ(cm, (std::vector<uint8_t>{1, 0, 1}));
    std::vector<uint8_t> rows = {0, 0, 0}, sel = {0, 0, 1};
    auto R = view(rows), SEL = view(sel);
    // Marks the rows that appear in the selected column 2, which are rows 1 and 2.
    pm_pattern_rows_of_cols(&R, &p, &SEL);
    EXPECT_EQ(rows, (std::vector<uint8_t>{0, 1, 1}));
    // The row mask is overwritten rather than ORed: every row has an entry, so all three become 1.
    pm_pattern_row_mask(&R, &p);
    EXPECT_EQ(rows, (std::vector<uint8_t>{1, 1, 1}));

    // The used columns, and y += A x over a list of them: over both, the bits of the full
    // product; over column 2 alone, row 0 (only in column 0) keeps its -0.
    PmIntVector* used = pm_pattern_used_cols(&p, pm_default_allocator());
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(std::vector<int32_t>(used->data, used->data + used->count),
              (std::vector<int32_t>{0, 2}));
    vals = {-4, 0.1, 2, -3};
    std::vector<double> xs = {0.3, 7, -0.7}, y_all = {-0.0, 1, 2}, y_used = y_all, y_two = y_all;
    auto XS = view(xs), YA = view(y_all), YU = view(y_used), Y2 = view(y_two);
    pm_sparse_mul_add(&YA, &V, &p, &XS);
    pm_sparse_mul_add_listed_cols(&YU, &V, &p, &XS, used);
    EXPECT_EQ(std::memcmp(y_all.data(), y_used.data(), 3 * sizeof(double)), 0);
    std::vector<int32_t> two = {2};
    auto TWO = view(two);
    pm_sparse_mul_add_listed_cols(&Y2, &V, &p, &XS, &TWO);
    EXPECT_TRUE(std::signbit(y_two[0]));
    // Column 2 adds 2*-0.7 to row 1 and -3*-0.7 to row 2; column 0's contributions are left out.
    EXPECT_EQ(y_two[1], 1 + 2 * -0.7);
    EXPECT_EQ(y_two[2], 2 + -3 * -0.7);
    pm_int_vector_free(used, pm_default_allocator());
}

TEST(PmLargestEntries, OrderTiesAndThresholds) {
    struct Case {
        std::vector<double> x, thr;
        size_t slots;
        std::vector<int32_t> want;
    };
    const double nan = pm_nan();
    // Picks are ordered by magnitude, with ties taken in index order; a pick below its own entry's
    // threshold gives -1, and so do all slots after it, and unused slots get -1 too.
    const Case cases[] = {
        {{3, -3, 1}, {0, 0, 0}, 3, {0, 1, 2}},
        {{3, -3, 1}, {0, 0, 1.5}, 3, {0, 1, -1}},
        {{1, 5, -2, 5, 0.5}, {0, 0, 0, 0, 0}, 4, {1, 3, 2, 0}},
        {{1, 2}, {0, 0}, 4, {1, 0, -1, -1}},     // more slots than entries
        {{1, nan, 2}, {0, 0, 0}, 3, {1, 2, 0}},  // NaN ranks as the largest finite
        {{2, 2, 2}, {0, 0, 0}, 2, {0, 1}},
        {{4, 1}, {5, 0}, 2, {-1, -1}},  // the first pick is below its threshold
    };
    for (const Case& c : cases) {
        // out is prefilled with 77 to show that every slot is written.
        std::vector<int32_t> out(c.slots, 77);
        auto O = view(out);
        PmRealVector X = cview(c.x), T = cview(c.thr);
        pm_largest_entries_select(&O, &X, &T);
        EXPECT_EQ(out, c.want);
    }
}

TEST(PmBytes, Ranges) {
    char buf[8] = "abcdefg";
    // Copies the two bytes "YZ" from offset 1 of the source into offset 1 of buf.
    pm_bytes_copy_range(buf, 1, "XYZ", 1, 2);
    EXPECT_STREQ(buf, "aYZdefg");
    // A zero length changes nothing.
    pm_bytes_zero_range(buf, 3, 0);
    EXPECT_STREQ(buf, "aYZdefg");
    // Zeroing from offset 3 places a terminator there, so the string ends after "aYZ".
    pm_bytes_zero_range(buf, 3, 4);
    EXPECT_STREQ(buf, "aYZ");
}

TEST(PmMaskedKernels, LoopCountsAndCompactOrder) {
    // Full vectors of 5 with mask (1, 0, 3, 0, 1): three set entries.
    std::vector<uint8_t> m = {1, 0, 3, 0, 1};
    auto M = view(m);
    std::vector<uint64_t> wfull = {0, 0, 0, 0, 0}, wcompact = {7, 8, 9}, wsrc = {1, 2, 3, 4, 5};
    PmWordVector WF{5, wfull.data()}, WC{3, wcompact.data()}, WS{5, wsrc.data()};
    // The mask's nonzero positions 0, 2 and 4 receive the compact entries 7, 8 and 9 in order.
    pm_word_vector_scatter_masked(&WF, &M, &WC);
    EXPECT_EQ(wfull, (std::vector<uint64_t>{7, 0, 8, 0, 9}));
    // Only the masked positions take the source values; positions 1 and 3 keep their 0.
    pm_word_vector_copy_masked(&WF, &M, &WS);
    EXPECT_EQ(wfull, (std::vector<uint64_t>{1, 0, 3, 0, 5}));
    std::vector<int32_t> idx = {4, 1};
    std::vector<uint64_t> two = {11, 22};
    PmWordVector W2{2, two.data()};
    auto I = view(idx);
    // wfull[idx[i]] = two[i]: position 4 gets 11 and position 1 gets 22.
    pm_word_vector_scatter(&WF, &I, &W2);
    EXPECT_EQ(wfull, (std::vector<uint64_t>{1, 22, 3, 0, 11}));

    std::vector<int32_t> ifull = {1, 1, 1, 1, 1}, icompact = {10, 20, 30}, isrc = {5, 6, 7, 8, 9};
    auto IF = view(ifull), IC = view(icompact), IS = view(isrc);
    // Adds 10, 20 and 30 onto the 1s at the masked positions.
    pm_int_vector_scatter_add_masked(&IF, &M, &IC);
    EXPECT_EQ(ifull, (std::vector<int32_t>{11, 1, 21, 1, 31}));
    // Copies from the source only where the mask is zero, positions 1 and 3 (values 6 and 8).
    pm_int_vector_copy_unmasked(&IF, &M, &IS);
    EXPECT_EQ(ifull, (std::vector<int32_t>{11, 6, 21, 8, 31}));
    pm_int_vector_fill_masked(&IF, &M, -1);
    EXPECT_EQ(ifull, (std::vector<int32_t>{-1, 6, -1, 8, -1}));
    // The masked scatter overwrites the -1s instead of adding to them.
    pm_int_vector_scatter_masked(&IF, &M, &IC);
    EXPECT_EQ(ifull, (std::vector<int32_t>{10, 6, 20, 8, 30}));

    std::vector<double> rfull = {0, 0, 0, 0, 0}, rsrc = {1, 2, 3, 4, 5};
    std::vector<int32_t> imask = {0, 2, 0, 0, -1};
    auto RF = view(rfull), RS = view(rsrc);
    auto IM = view(imask);
    std::vector<double> two_d = {0.5, 0.25};
    auto TD = view(two_d);
    // The int mask counts any nonzero entry, including -1, so positions 1 and 4 receive 0.5 and
    // 0.25.
    pm_real_vector_scatter_add_int_mask(&RF, &IM, &TD);
    EXPECT_EQ(rfull, (std::vector<double>{0, 0.5, 0, 0, 0.25}));
    // The byte mask's zero positions 1 and 3 take 2 and 4; position 4 is masked and keeps 0.25.
    pm_real_vector_copy_unmasked(&RF, &M, &RS);
    EXPECT_EQ(rfull, (std::vector<double>{0, 2, 0, 4, 0.25}));
    pm_real_vector_fill_masked(&RF, &M, 9);
    EXPECT_EQ(rfull, (std::vector<double>{9, 2, 9, 4, 9}));

    std::vector<uint8_t> b(5, 0);
    auto B = view(b);
    // Sets the bytes at positions 4 and 1.
    pm_bool_vector_set_at(&B, &I, 1);
    EXPECT_EQ(b, (std::vector<uint8_t>{0, 1, 0, 0, 1}));
    std::vector<uint8_t> g(2, 9);
    PmBoolVector G{2, g.data()};
    // g[i] = m[idx[i]]: m[4] is 1 and m[1] is 0.
    pm_bool_vector_gather(&G, &M, &I);
    EXPECT_EQ(g, (std::vector<uint8_t>{1, 0}));
    // The OR stores 1 at position 2, not the mask's 3, so results are normalised to 0 or 1.
    pm_bool_vector_or(&B, &M);
    EXPECT_EQ(b, (std::vector<uint8_t>{1, 1, 1, 0, 1}));
    pm_bool_vector_and(&B, &M);
    EXPECT_EQ(b, (std::vector<uint8_t>{1, 0, 1, 0, 1}));
}
