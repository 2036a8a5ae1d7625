// N-dimensional smooth lookup: agreement with the 1-D path, separable tables against the
// product of scipy 1-D splines, exact bilinear reproduction, cached indices and weights,
// and precompute/evaluation inside workspaces of exactly the queried sizes.
#include "runtime/foundation/lookup/pm_lookup_smooth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "lookup_oracle.inc"

namespace {

// A table with its precomputed blocks, built in workspaces of exactly the queried sizes
// (so that AddressSanitizer sees any overrun).
struct NdTable {
    // Breakpoint count per axis, axis 0 first; the grid holds their product, N points.
    std::vector<size_t> sizes;
    // Borrowed pointers to each axis' breakpoints; the arrays must outlive the table, since eval
    // passes them on.
    std::vector<const double*> bp;
    // Precomputed blocks of N values each; for two axes there are four, ordered value, d/dx, d/dy,
    // mixed, as the bilinear test checks.
    std::vector<double> blocks;

    // Allocates each workspace at exactly its queried size and keeps only the blocks; the real and
    // index scratch dies with the constructor.
    NdTable(std::vector<size_t> s, std::vector<const double*> b, const double* v)
        : sizes(std::move(s)), bp(std::move(b)) {
        const size_t d = sizes.size();
        size_t ws[3];
        pm_lookup_workspace_sizes(sizes.data(), d, ws);
        std::vector<double> real(ws[0]);
        std::vector<size_t> index(ws[1]);
        blocks.resize(ws[2]);
        // v is read with axis 0 fastest, the layout every test fills it in.
        pm_lookup_smooth_precompute_nd(bp.data(), v, sizes.data(), d, real.data(), index.data(),
                                       blocks.data());
    }

    // mode follows the -1/0/1 of the Hermite weights (cubic, clip, linear) and is shifted by one
    // for the evaluator; value_flag 1 yields values, 0 the mixed derivative. q holds one
    // coordinate array per axis, and k and w optionally supply cached intervals and weights per
    // axis.
    std::vector<double> eval(int mode, int value_flag, const std::vector<const double*>& q,
                             size_t count, const size_t* const* k = nullptr,
                             const double* const* w = nullptr) const {
        const size_t d = sizes.size();
        size_t ws[2];
        // Evaluation scratch depends on the axis count only, not on the grid sizes.
        pm_lookup_eval_workspace_sizes(d, ws);
        std::vector<double> real(ws[0]);
        std::vector<size_t> index(ws[1]);
        std::vector<double> out(count);
        pm_lookup_smooth_eval_nd(bp.data(), sizes.data(), d, mode + 1, real.data(), index.data(),
                                 blocks.data(), value_flag, count, q.data(), k, w, out.data());
        return out;
    }
};

TEST(LookupSmoothNd, OneAxisIsTheOneDimensionalLookup) {
    const size_t n = std::size(kRandBp);
    std::vector<double> work(2 * n + 3), tab(2 * n);
    pm_lookup_smooth_slopes_1d(kRandBp, kRandV, n, work.data(), tab.data());
    const NdTable t({n}, {kRandBp}, kRandV);
    // With one axis the blocks must equal the 1-D [v ; s] table bit for bit.
    EXPECT_EQ(t.blocks, tab);
    std::vector<double> xs(std::begin(kRandX), std::end(kRandX));
    xs.insert(xs.end(), std::begin(kRandOutX), std::end(kRandOutX));
    for (int mode = -1; mode <= 1; ++mode) {
        for (int flag = 0; flag <= 1; ++flag) {
            std::vector<double> one(xs.size());
            pm_lookup_smooth_eval_1d(kRandBp, n, mode + 1, tab.data(), flag, xs.size(), xs.data(),
                                     nullptr, one.data());
            // Exact equality: the n-D path must reproduce the 1-D results in every mode and for
            // both flags, inside and outside the range.
            EXPECT_EQ(t.eval(mode, flag, {xs.data()}, xs.size()), one) << mode << " " << flag;
        }
    }
}

// An axis with a single breakpoint, first or last, has no interval: every block is NaN.
TEST(LookupSmoothNd, AnAxisWithoutAnIntervalGivesNaNBlocks) {
    const double b3[] = {0.0, 1.0, 2.0}, b1[] = {0.0}, v[] = {1.0, 2.0, 3.0};
    for (const auto& c : {NdTable({3, 1}, {b3, b1}, v), NdTable({1, 3}, {b1, b3}, v)}) {
        // Two axes give four blocks over 3 grid points, 12 entries, whichever axis has the single
        // breakpoint.
        ASSERT_EQ(c.blocks.size(), 12u);
        for (double e : c.blocks) EXPECT_TRUE(std::isnan(e));
    }
}

// v = f(x) g(y) [h(z)]: value and mixed derivative are products of the 1-D results, with
// linear extrapolation on the queries outside axis 0.
TEST(LookupSmoothNd, SeparableTablesMatchProductOfSplines) {
    struct Case {
        std::vector<size_t> sizes;
        std::vector<const double*> bp, q;
        const double* table;
        std::span<const double> value, mixed;
    };
    const Case cases[] = {
        {{std::size(kSep2Bp0), std::size(kSep2Bp1)},
         {kSep2Bp0, kSep2Bp1},
         {kSep2Q0, kSep2Q1},
         kSep2Table,
         kSep2Value,
         kSep2Mixed},
        {{std::size(kSep3Bp0), std::size(kSep3Bp1), std::size(kSep3Bp2)},
         {kSep3Bp0, kSep3Bp1, kSep3Bp2},
         {kSep3Q0, kSep3Q1, kSep3Q2},
         kSep3Table,
         kSep3Value,
         kSep3Mixed},
    };
    for (const auto& c : cases) {
        const NdTable t(c.sizes, c.bp, c.table);
        // Mode 1 continues the end slopes; flag 1 asks for values, and flag 0 on the next line for
        // the mixed derivative.
        const auto value = t.eval(1, 1, c.q, c.value.size());
        const auto mixed = t.eval(1, 0, c.q, c.mixed.size());
        for (size_t i = 0; i < c.value.size(); ++i) {
            EXPECT_NEAR(value[i], c.value[i], 1e-12 * (1.0 + std::fabs(c.value[i])))
                << "d " << c.sizes.size() << " query " << i;
            EXPECT_NEAR(mixed[i], c.mixed[i], 1e-12 * (1.0 + std::fabs(c.mixed[i])))
                << "d " << c.sizes.size() << " query " << i;
        }
    }
}

// v = a + b x + c y + e x y is reproduced exactly: the value anywhere inside, every block
// at the grid points, and the mixed derivative e.
TEST(LookupSmoothNd, BilinearFunctionIsReproduced) {
    const double a = 0.5, b = -1.25, c = 2.0, e = 0.75;
    auto f = [&](double x, double y) { return a + b * x + c * y + e * x * y; };
    const double bx[] = {-1.0, 0.0, 0.5, 2.0, 2.5};
    const double by[] = {1.0, 1.5, 3.0, 4.0};
    std::vector<double> v;
    // Outer loop over y, inner over x, so point (i, j) lands at i + 5 * j, the layout the blocks
    // use.
    for (double y : by) {
        for (double x : bx) v.push_back(f(x, y));
    }
    const NdTable t({5, 4}, {bx, by}, v.data());
    // Grid size 5 * 4; block b starts at b * N.
    const size_t N = 20;
    for (size_t j = 0; j < 4; ++j) {
        for (size_t i = 0; i < 5; ++i) {
            const size_t g = i + 5 * j;
            // The partials of f are b + e y and c + e x: at x = -1, y = 1 that gives blocks[20] =
            // -0.5 and blocks[40] = 1.25.
            EXPECT_NEAR(t.blocks[N + g], b + e * by[j], 1e-13);
            EXPECT_NEAR(t.blocks[2 * N + g], c + e * bx[i], 1e-13);
            EXPECT_NEAR(t.blocks[3 * N + g], e, 1e-13);
        }
    }
    // Queries mix interior points, breakpoints, range ends and a point outside both axes.
    const std::vector<double> qx = {-0.7, 0.0, 1.3, 2.2, 2.5, -3.0};
    const std::vector<double> qy = {1.2, 3.0, 3.9, 1.0, 2.2, 5.0};
    for (int mode : {-1, 1}) {  // both continue a bilinear function exactly outside
        const auto value = t.eval(mode, 1, {qx.data(), qy.data()}, qx.size());
        const auto mixed = t.eval(mode, 0, {qx.data(), qy.data()}, qx.size());
        for (size_t i = 0; i < qx.size(); ++i) {
            EXPECT_NEAR(value[i], f(qx[i], qy[i]), 1e-12) << i;
            // The mixed derivative is not checked at the last query, which lies outside both axes.
            if (i < 5) {
                EXPECT_NEAR(mixed[i], e, 1e-12) << i;
            }
        }
    }
    // A two-point axis is a single interval, linear along it: still exactly bilinear.
    const double by2[] = {1.0, 4.0};
    std::vector<double> v2;
    for (double y : by2) {
        for (double x : bx) v2.push_back(f(x, y));
    }
    const NdTable t2({5, 2}, {bx, by2}, v2.data());
    const auto value2 = t2.eval(1, 1, {qx.data(), qy.data()}, qx.size());
    for (size_t i = 0; i < qx.size(); ++i) EXPECT_NEAR(value2[i], f(qx[i], qy[i]), 1e-12) << i;
}

TEST(LookupSmoothNd, CachedIndicesAndWeightsReproduceTheSearch) {
    const std::vector<size_t> sizes = {std::size(kSep2Bp0), std::size(kSep2Bp1)};
    const NdTable t(sizes, {kSep2Bp0, kSep2Bp1}, kSep2Table);
    const size_t count = std::size(kSep2Q0);
    const std::vector<const double*> q = {kSep2Q0, kSep2Q1};
    for (int flag = 0; flag <= 1; ++flag) {
        std::vector<size_t> k0(count), k1(count);
        pm_lookup_interval_left_batch(count, kSep2Q0, kSep2Bp0, sizes[0], k0.data());
        pm_lookup_interval_left_batch(count, kSep2Q1, kSep2Bp1, sizes[1], k1.data());
        // Four weights per axis and query; with one axis per array that is 4 * count.
        std::vector<double> w0(pm_lookup_cached_weights_size(1, count));
        std::vector<double> w1(w0.size());
        for (size_t i = 0; i < count; ++i) {
            // Order !flag gives value weights (order 0) for flag 1 and first-derivative weights
            // per axis for flag 0; the last argument is mode 1, matching eval(1, ...).
            pm_lookup_hermite_basis(&w0[4 * i], !flag, kSep2Bp0, sizes[0], k0[i], kSep2Q0[i], 1);
            pm_lookup_hermite_basis(&w1[4 * i], !flag, kSep2Bp1, sizes[1], k1[i], kSep2Q1[i], 1);
        }
        const size_t* ks[] = {k0.data(), k1.data()};
        const double* ws[] = {w0.data(), w1.data()};
        const auto searched = t.eval(1, flag, q, count);
        // Supplying only the intervals must give bit-identical results, with the weights still
        // taken from the queries.
        EXPECT_EQ(t.eval(1, flag, q, count, ks), searched);

        size_t es[2];
        pm_lookup_eval_workspace_sizes(2, es);
        std::vector<double> real(es[0]);
        std::vector<size_t> index(es[1]);
        std::vector<double> out(count);
        // This form gets no breakpoints or queries, so every result comes from the cached
        // intervals and weights alone.
        pm_lookup_nd_eval_weights(count, 2, sizes.data(), t.blocks.data(), ks, ws, real.data(),
                                  index.data(), out.data());
        EXPECT_EQ(out, searched);
        // The positional form with mode 2 (linear) and no cached intervals repeats the search
        // path.
        pm_lookup_nd_eval(count, 2, sizes.data(), t.bp.data(), 2, t.blocks.data(), flag, q.data(),
                          nullptr, real.data(), index.data(), out.data());
        EXPECT_EQ(out, searched);
        // Missing intervals or weights: NaN rather than a read through the absent breakpoints.
        for (bool drop_k : {true, false}) {
            pm_lookup_nd_eval_weights(count, 2, sizes.data(), t.blocks.data(),
                                      drop_k ? nullptr : ks, drop_k ? ws : nullptr, real.data(),
                                      index.data(), out.data());
            for (double v : out) EXPECT_TRUE(std::isnan(v));
        }
    }
}

TEST(LookupSmoothNd, CombinedWorkspaceHoldsTheBlocksFirst) {
    const std::vector<size_t> sizes = {std::size(kSep3Bp0), std::size(kSep3Bp1),
                                       std::size(kSep3Bp2)};
    const std::vector<const double*> bp = {kSep3Bp0, kSep3Bp1, kSep3Bp2};
    const NdTable t(sizes, bp, kSep3Table);
    size_t cs[2];
    // The combined real size is the precompute scratch plus room for the blocks, which sit at its
    // start.
    pm_lookup_combined_workspace_sizes(sizes.data(), 3, cs);
    std::vector<double> real(cs[0]);
    std::vector<size_t> index(cs[1]);
    pm_lookup_nd_precompute_combined(3, sizes.data(), bp.data(), kSep3Table, real.data(),
                                     index.data());
    EXPECT_EQ(std::vector<double>(real.begin(), real.begin() + t.blocks.size()), t.blocks);
    // The same workspaces then serve an evaluation.
    const double* q[] = {kSep3Q0, kSep3Q1, kSep3Q2};
    double out[3];
    // Blocks come from the front of real and the evaluation scratch from just after them, so the
    // two never overlap.
    pm_lookup_smooth_eval_nd(bp.data(), sizes.data(), 3, 2, real.data() + t.blocks.size(),
                             index.data(), real.data(), 1, 3, q, nullptr, nullptr, out);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(out[i], kSep3Value[i], 1e-12 * (1 + std::fabs(out[i])));
    std::vector<double> direct(t.blocks.size());
    size_t ws[3];
    pm_lookup_workspace_sizes(sizes.data(), 3, ws);
    std::vector<double> r2(ws[0]);
    std::vector<size_t> i2(ws[1]);
    // nd_precompute takes the same inputs in a different order and must match bit for bit.
    pm_lookup_nd_precompute(3, sizes.data(), bp.data(), kSep3Table, r2.data(), i2.data(),
                            direct.data());
    EXPECT_EQ(direct, t.blocks);
}

// A non-separable table: the slope weights change from one grid line to the next, so
// each first partial and the mixed derivative must take the weights at its own grid point.
TEST(LookupSmoothNd, NonSeparableBlocksMatchReference) {
    const NdTable t({std::size(kNonSepBp0), std::size(kNonSepBp1)}, {kNonSepBp0, kNonSepBp1},
                    kNonSepTable);
    // The reference holds every block in order, so the sizes must agree before the elementwise
    // comparison.
    ASSERT_EQ(t.blocks.size(), std::size(kNonSepBlocks));
    for (size_t e = 0; e < t.blocks.size(); ++e)
        EXPECT_NEAR(t.blocks[e], kNonSepBlocks[e], 1e-13 * (1 + std::fabs(kNonSepBlocks[e]))) << e;
}

// Hand-computed sizes for a 3 x 4 grid: N 12, C 63, D 4.
TEST(LookupSmoothNd, WorkspaceSizes) {
    const size_t sizes[] = {3, 4};
    size_t ws[3], es[2], cs[2], os[2];
    pm_lookup_workspace_sizes(sizes, 2, ws);
    EXPECT_EQ(ws[0], 2u * 12 + (8 + 6) + 63 + 4 + 8);
    EXPECT_EQ(ws[1], 6u + 4 * 7);
    // Four blocks of N: 4 * 12 = 48.
    EXPECT_EQ(ws[2], 48u);
    const size_t d = 2;
    pm_lookup_eval_workspace_sizes_p(&d, es);
    EXPECT_EQ(es[0], 12u);
    EXPECT_EQ(es[1], 2u + 4 * 3);
    pm_lookup_combined_workspace_sizes(sizes, 2, cs);
    // The combined real workspace adds exactly the 48 block entries; index needs nothing more.
    EXPECT_EQ(cs[0], ws[0] + 48);
    EXPECT_EQ(cs[1], ws[1]);
    // For five breakpoints the 1-D scratch is 2 * 5 + 3 = 13 and the table 2 * 5 = 10, the sizes
    // the 1-D tests allocate.
    pm_lookup_workspace_sizes_1d(5, os);
    EXPECT_EQ(os[0], 13u);
    EXPECT_EQ(os[1], 10u);
    // Cached weights take four per axis per query: 4 * 3 * 5 = 60.
    EXPECT_EQ(pm_lookup_cached_weights_size(3, 5), 60u);
    EXPECT_EQ(pm_lookup_query_weights_size(3), 12u);
    EXPECT_EQ(pm_lookup_query_weights_size_ex(3), 15u);
    // The same C and N that appear in the workspace terms above.
    EXPECT_EQ(pm_lookup_difference_size(sizes, 2), 63u);
    EXPECT_EQ(pm_lookup_grid_size(sizes, 2), 12u);
}

// Rescaling axis 0 by h leaves the values and divides the axis-0 and mixed blocks by h; at
// h = 1e-300 or 1e300 the slope weights times the differences leave the double range.
TEST(LookupSmoothNd, ExtremeSpacingScalesLikeTheUnitTable) {
    // 3 x 3 values with axis 0 fastest.
    const double v[] = {0, 1, 3, 1, 0, 2, 2, 2, 5};
    const double unit[] = {0, 1, 2};
    const double xq[] = {0.25, 1.5};
    const double yq[] = {0.5, 1.75};
    const NdTable ref({3, 3}, {unit, unit}, v);
    // Mode -1 continues the end cubics; the reference uses unit spacing.
    const auto ref_value = ref.eval(-1, 1, {xq, yq}, 2);
    const auto ref_mixed = ref.eval(-1, 0, {xq, yq}, 2);
    for (const double h : {1e-300, 1e300}) {
        const double bp0[] = {0, h, 2 * h};
        const double xs[] = {0.25 * h, 1.5 * h};
        const NdTable t({3, 3}, {bp0, unit}, v);
        for (size_t e = 0; e < 9; ++e) {
            // Blocks 1 (entries 9..17) and 3 (27..35) hold the axis-0 partial and the mixed
            // derivative, both scaling as 1/h, so multiplying by h restores the unit values.
            EXPECT_NEAR(t.blocks[9 + e] * h, ref.blocks[9 + e], 1e-13) << "h " << h << " " << e;
            EXPECT_NEAR(t.blocks[27 + e] * h, ref.blocks[27 + e], 1e-13) << "h " << h << " " << e;
        }
        const auto value = t.eval(-1, 1, {xs, yq}, 2);
        const auto mixed = t.eval(-1, 0, {xs, yq}, 2);
        for (size_t q = 0; q < 2; ++q) {
            // Values take no factor of h, since the axis-0 queries were scaled with the
            // breakpoints.
            EXPECT_NEAR(value[q], ref_value[q], 1e-13) << "h " << h;
            EXPECT_NEAR(mixed[q] * h, ref_mixed[q], 1e-13) << "h " << h;
        }
    }
}

}  // namespace
