// Dependent-column detection: hand-worked cases for the individual tests of the walk and
// LAPACK singular values as the rank oracle on random rank-deficient matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "runtime/foundation/depcols/pm_depcols.h"
#include "tests/runtime/foundation/depcols/dense_fixture.h"

namespace {

const double kTol = 8 * 2.220446049250313e-16;

struct DepcolsResult {
    Sparse ns, l, u;
    std::vector<int32_t> row_map;
    Dense NS, L, U;
};

DepcolsResult run_depcols(const Sparse& A, const std::vector<int32_t>* order = nullptr) {
    PmAllocator* a = pm_default_allocator();
    DepcolsResult r;
    int32_t* rows = nullptr;
    PmIntVector ov{0, nullptr};
    if (order) ov = {order->size(), const_cast<int32_t*>(order->data())};
    const char* e = depcols(&r.ns.p, &r.ns.x, &rows, &r.l.p, &r.l.x, &r.u.p, &r.u.x, A.p, A.x,
                            order ? &ov : nullptr, kTol, a);
    EXPECT_EQ(e, nullptr);
    r.row_map.assign(rows, rows + A.p->n + 1);
    pm_release(a, rows);
    EXPECT_TRUE(rows_ascending(r.ns.p));
    EXPECT_TRUE(rows_ascending(r.l.p));
    EXPECT_TRUE(rows_ascending(r.u.p));
    r.NS = to_dense(r.ns.p, r.ns.x);
    r.L = to_dense(r.l.p, r.l.x);
    r.U = to_dense(r.u.p, r.u.x);
    return r;
}

std::vector<int> dependent_columns(const Sparse& ns) {
    std::vector<int> d;
    for (size_t j = 0; j < ns.p->n; ++j)
        if (ns.p->jc[j + 1] > ns.p->jc[j]) d.push_back(static_cast<int>(j));
    return d;
}

Dense columns(std::initializer_list<std::vector<double>> cols) {
    const int n = static_cast<int>(cols.size());
    const int m = static_cast<int>(cols.begin()->size());
    Dense d(m, n);
    int j = 0;
    for (const auto& c : cols) {
        for (int i = 0; i < m; ++i) d(i, j) = c[i];
        ++j;
    }
    return d;
}

// Hand-worked classifications: expected NS columns as dense n x n.
struct Case {
    const char* name;
    Dense A;
    Dense NS;
};

TEST(Depcols, HandWorkedClassifications) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 3 + ulp(3)/2 is not representable: the nearest neighbour is a 1.5e-16 relative change.
    const double near3 = std::nextafter(3.0, 4.0);
    std::vector<Case> cases;
    cases.push_back({"identical", columns({{1, 2, 0}, {0, 1, 1}, {1, 2, 0}}),
                     columns({{0, 0, 0}, {0, 0, 0}, {-1, 0, 1}})});
    cases.push_back({"zero_column", columns({{1, 2}, {0, 0}, {3, 1}}),
                     columns({{0, 0, 0}, {0, 1, 0}, {0, 0, 0}})});
    cases.push_back({"perturbed_1e-16", columns({{1, 3}, {1, near3}}), columns({{0, 0}, {-1, 1}})});
    cases.push_back(
        {"perturbed_1e-12", columns({{1, 3}, {1, 3 * (1 + 1e-12)}}), columns({{0, 0}, {0, 0}})});
    cases.push_back({"new_row", columns({{1, 0}, {1e-30, 1}}), columns({{0, 0}, {0, 0}})});
    cases.push_back({"combination", columns({{1, 0, 2}, {0, 1, 1}, {2, -1, 3}}),
                     columns({{0, 0, 0}, {0, 0, 0}, {-2, 1, 1}})});
    cases.push_back({"nan_column", columns({{1, 0}, {nan, 1}, {1, 1}}),
                     columns({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}})});
    cases.push_back(
        {"square_nonsingular", columns({{2, 1, 0}, {1, 3, 1}, {0, 1, 4}}), Dense(3, 3)});
    cases.push_back({"no_rows", Dense(0, 2), columns({{1, 0}, {0, 1}})});
    // Pivot 1 against an earlier pivot of 1e20: below tol times the largest pivot, so
    // dependent although its residual (a whole unit in row 1) is not small.
    cases.push_back({"pivot_ratio", columns({{1e20, 1}, {0, 1}}), columns({{0, 0}, {0, 1}})});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto A = to_sparse(c.A);
        auto r = run_depcols(A);
        ASSERT_EQ(r.NS.m, c.NS.m);
        for (size_t t = 0; t < r.NS.v.size(); ++t) EXPECT_NEAR(r.NS.v[t], c.NS.v[t], 1e-12) << t;
    }
}

// A column of stored zeros is dependent with +1 on its own row only.
TEST(Depcols, StoredZeroColumnIsDependent) {
    Dense d = columns({{1, 2}, {0, 0}});
    std::vector<uint8_t> stored = {1, 1, 1, 1};
    auto A = to_sparse(d, &stored);
    auto r = run_depcols(A);
    ASSERT_EQ(dependent_columns(r.ns), std::vector<int>{1});
    EXPECT_EQ(r.ns.p->jc[2] - r.ns.p->jc[1], 1);
    EXPECT_EQ(r.NS(1, 1), 1.0);
}

// A column found dependent leaves the row its search reached free, past the resume point of
// the column whose scan reached it; a later search through that column meets the free row in
// its full scan and ends its path there. Stored zeros and a pivot-ratio refusal both leave one.
TEST(Depcols, SearchesMeetRowsThatDependentColumnsLeftFree) {
    struct Case {
        const char* name;
        Dense A;
        std::vector<uint8_t> stored;  // column-major; empty: the nonzeros
        std::vector<int> dependent;
    };
    const Case cases[] = {
        {"stored_zero", columns({{1, 1}, {0, 0}, {1, 0}}), {1, 1, 1, 0, 1, 0}, {1}},
        {"pivot_ratio", columns({{1, 1e-20}, {1, 0}, {1, 0}}), {}, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto A = to_sparse(c.A, c.stored.empty() ? nullptr : &c.stored);
        auto r = run_depcols(A);
        EXPECT_EQ(dependent_columns(r.ns), c.dependent);
        EXPECT_LT(max_abs(multiply(c.A, r.NS)), 1e-15);
    }
}

// The NaN column is dependent but writes nothing; the row map and factors still describe
// the independent columns.
TEST(Depcols, NanColumnWritesNoNullSpace) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto A = to_sparse(columns({{nan, 1}, {1, 0}}));
    auto r = run_depcols(A);
    EXPECT_EQ(r.ns.p->jc[2], 0);
    EXPECT_EQ(r.row_map[0], 0);
}

// On random rank-deficient matrices: the rank agrees with the SVD, A NS = 0, every
// dependent column has +1 on its own row, and L U reproduces the pivot rows of the
// accepted columns in walk order.
TEST(Depcols, RandomMatricesAgreeWithSvd) {
    std::mt19937 g(7);
    struct Shape {
        int m, n, r;
        bool ordered;
    };
    const Shape shapes[] = {{6, 6, 4, false}, {8, 5, 3, false}, {4, 9, 4, false},
                            {7, 7, 7, true},  {10, 8, 5, true}, {5, 12, 2, true}};
    for (const auto& s : shapes) {
        for (int trial = 0; trial < 5; ++trial) {
            SCOPED_TRACE(testing::Message() << s.m << "x" << s.n << " r" << s.r << " #" << trial);
            Dense D = random_low_rank(g, s.m, s.n, s.r);
            auto A = to_sparse(D);
            std::vector<int32_t> order(s.n);
            for (int j = 0; j < s.n; ++j) order[j] = j;
            if (s.ordered) std::shuffle(order.begin(), order.end(), g);
            auto r = run_depcols(A, s.ordered ? &order : nullptr);
            const int rank = s.n - static_cast<int>(dependent_columns(r.ns).size());
            EXPECT_EQ(rank, numerical_rank(D));
            EXPECT_LT(max_abs(multiply(D, r.NS)), 1e-10 * (1 + max_abs(r.NS)));
            for (int j : dependent_columns(r.ns)) EXPECT_EQ(r.NS(j, j), 1.0);

            std::vector<int> accepted;
            for (int p = 0; p < s.n; ++p) {
                const int c = order[p];
                if (r.ns.p->jc[c + 1] == r.ns.p->jc[c]) accepted.push_back(c);
            }
            ASSERT_EQ(static_cast<int>(accepted.size()), rank);
            const int sq = std::min(s.m, s.n);
            ASSERT_EQ(r.L.m, sq);
            ASSERT_EQ(r.U.n, sq);
            Dense LU = multiply(r.L, r.U);
            for (int i = 0; i < rank; ++i) {
                for (int k = 0; k < rank; ++k)
                    EXPECT_NEAR(LU(i, k), D(r.row_map[i], accepted[k]), 1e-12);
                EXPECT_EQ(r.L(i, i), 1.0);
            }
        }
    }
}

TEST(PmDepcolsSparse, RankNullSpaceAndRowMap) {
    std::mt19937 g(11);
    PmAllocator* a = pm_default_allocator();
    const int shapes[][3] = {{6, 6, 3}, {9, 6, 4}, {5, 10, 5}, {0, 3, 0}};
    for (const auto& s : shapes) {
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
        Dense D = s[0] ? random_low_rank(g, s[0], s[1], s[2]) : Dense(0, s[1]);
        auto A = to_sparse(D);
        Sparse ns;
        int32_t* map = nullptr;
        ASSERT_EQ(pm_depcols_sparse(&ns.p, &ns.x, &map, A.p, A.x, kTol, a), nullptr);
        EXPECT_TRUE(rows_ascending(ns.p));
        const int rank = s[1] - static_cast<int>(dependent_columns(ns).size());
        EXPECT_EQ(rank, s[0] ? numerical_rank(D) : 0);
        Dense NS = to_dense(ns.p, ns.x);
        EXPECT_LT(max_abs(multiply(D, NS)), 1e-10 * (1 + max_abs(NS)));
        // Pivot positions 0 .. rank-1 each used once; other rows -1.
        std::vector<int> seen(rank, 0);
        for (int i = 0; i < s[0]; ++i) {
            if (map[i] >= 0) {
                ASSERT_LT(map[i], rank);
                ++seen[map[i]];
            }
        }
        for (int c : seen) EXPECT_EQ(c, 1);
        pm_release(a, map);
    }
}

// Every allocation budget either succeeds or reports the message with nothing handed
// back and nothing left allocated, for both entry points.
// The sparse entry point makes no pivot-ratio test: the small pivot is accepted on its
// residual.
TEST(PmDepcolsSparse, MakesNoPivotRatioTest) {
    auto A = to_sparse(columns({{1e20, 1}, {0, 1}}));
    PmAllocator* a = pm_default_allocator();
    Sparse ns;
    int32_t* map = nullptr;
    ASSERT_EQ(pm_depcols_sparse(&ns.p, &ns.x, &map, A.p, A.x, kTol, a), nullptr);
    EXPECT_EQ(pm_pattern_nnz(ns.p), 0u);
    EXPECT_GE(map[0], 0);
    EXPECT_GE(map[1], 0);
    pm_release(a, map);
}

// Equal magnitudes in a column: the row met first in the reach keeps the pivot. The reach of
// a column with no pivots yet lists its rows last to first, so row 1 is met first.
TEST(PmDepcolsSparse, PivotTieKeepsTheRowMetFirst) {
    auto A = to_sparse(columns({{1, -1}}));
    PmAllocator* a = pm_default_allocator();
    Sparse ns;
    int32_t* map = nullptr;
    ASSERT_EQ(pm_depcols_sparse(&ns.p, &ns.x, &map, A.p, A.x, kTol, a), nullptr);
    EXPECT_EQ(map[0], -1);
    EXPECT_EQ(map[1], 0);
    pm_release(a, map);
}

TEST(Depcols, OutOfMemoryIsReportedWithoutLeaks) {
    auto A = to_sparse(columns({{1, 2}, {2, 4}, {0, 1}}));
    for (const bool sparse : {false, true}) {
        SCOPED_TRACE(sparse ? "pm_depcols_sparse" : "depcols");
        bool succeeded = false;
        for (int budget = 0; budget < 32 && !succeeded; ++budget) {
            FailingAllocator fa(budget);
            const char* e;
            {
                Sparse ns, l, u;
                ns.a = l.a = u.a = &fa.base;
                int32_t* rows = nullptr;
                e = sparse ? pm_depcols_sparse(&ns.p, &ns.x, &rows, A.p, A.x, kTol, &fa.base)
                           : depcols(&ns.p, &ns.x, &rows, &l.p, &l.x, &u.p, &u.x, A.p, A.x, nullptr,
                                     kTol, &fa.base);
                if (e) {
                    EXPECT_STREQ(e, "Failure in depcols (out of memory).");
                    EXPECT_EQ(rows, nullptr);
                    EXPECT_EQ(ns.p, nullptr);
                    EXPECT_EQ(ns.x, nullptr);
                }
                pm_release(&fa.base, rows);
            }
            EXPECT_EQ(fa.live, 0) << "budget " << budget;
            succeeded = e == nullptr;
            if (succeeded) {
                EXPECT_GT(budget, 3);
            }
        }
        EXPECT_TRUE(succeeded);
    }
}

}  // namespace
