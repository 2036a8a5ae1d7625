// Variable elimination analysis against dense hand-checked systems: the affine map must
// satisfy the eliminated rows exactly, keep the selected rows and never touch what stays.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "runtime/foundation/depcols/pm_depcols.h"
#include "runtime/transforms/stages/ne_elimination_map.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

using Dense = std::vector<std::vector<double>>;  // row-major

// A pattern and values from a dense block, exact zeros left out.
struct Sparse {
    PmSparsityPattern p{};
    std::vector<int32_t> jc, ir;
    PmRealVector v{};
    std::vector<double> x;
    Sparse(const Dense& d, size_t m, size_t n) {
        jc.push_back(0);
        for (size_t j = 0; j < n; ++j) {
            for (size_t i = 0; i < m; ++i)
                if (d[i][j] != 0.0) {
                    ir.push_back(static_cast<int32_t>(i));
                    x.push_back(d[i][j]);
                }
            jc.push_back(static_cast<int32_t>(ir.size()));
        }
        p = {n, m, jc.data(), ir.empty() ? nullptr : ir.data()};
        v = {x.size(), x.empty() ? nullptr : x.data()};
    }
};

Dense dense(const PmSparseMatrix* A) {
    Dense d(A->pattern->m, std::vector<double>(A->pattern->n, 0.0));
    for (size_t j = 0; j < A->pattern->n; ++j)
        for (int32_t t = A->pattern->jc[j]; t < A->pattern->jc[j + 1]; ++t)
            d[static_cast<size_t>(A->pattern->ir[t])][j] = A->values->data[t];
    return d;
}

// Per-equation and per-variable masks, all clear unless set.
struct Masks {
    std::vector<uint8_t> f66, f67, f68, f13, k12, k3, k4, keep;
    explicit Masks(size_t n) : f66(n), f67(n), f68(n), f13(n), k12(n), k3(n), k4(n), keep(n) {}
};
PmBoolVector bv(std::vector<uint8_t>& v) { return {v.size(), v.data()}; }

// The analysis over the system Jx x + Ju u + Jt t with the given masks.
struct Case {
    Dense jx, ju, jt;
    size_t n, p, d;
    Masks masks;
    bool declined = false;
    Case(Dense x, Dense u, Dense t, size_t d_)
        : jx(std::move(x)),
          ju(std::move(u)),
          jt(std::move(t)),
          n(jx.size()),
          p(ju.empty() ? 0 : ju[0].size()),
          d(d_),
          masks(jx.size()) {}
    NeEliminationMap* run(PmAllocator* a) {
        Sparse sx(jx, n, n), su(ju.empty() ? Dense(n, std::vector<double>()) : ju, n, p),
            st(jt, n, 1);
        PmBoolVector m[8] = {bv(masks.f66), bv(masks.f67), bv(masks.f68), bv(masks.f13),
                             bv(masks.k12), bv(masks.k3),  bv(masks.k4),  bv(masks.keep)};
        return ne_elimination_map_create(&sx.p, &su.p, &st.p, &sx.v, &su.v, &st.v, &m[0], &m[1],
                                         &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], d, 1, a,
                                         &declined);
    }
};

// Rows the map eliminates (rows of R), rows it keeps (rows of S).
std::vector<size_t> selected(const PmSparseMatrix* sel) {
    std::vector<size_t> rows;
    Dense d = dense(sel);
    for (const auto& row : d)
        for (size_t j = 0; j < row.size(); ++j)
            if (row[j] == 1.0) rows.push_back(j);
    return rows;
}

// x = X z + U u + T t for random z, u, t satisfies every eliminated row homogeneously
// and reproduces z on the remaining variables.
void expect_map_solves(const Case& c, const NeEliminationMap* m) {
    const Dense X = dense(m->X), U = dense(m->U), T = dense(m->T), Z = dense(m->Z);
    const size_t r = m->X->pattern->n;
    std::mt19937 g(7);
    std::uniform_real_distribution<double> dist(-2.0, 2.0);
    for (int trial = 0; trial < 3; ++trial) {
        std::vector<double> z(r), u(c.p), x(c.n, 0.0);
        for (double& v : z) v = dist(g);
        for (double& v : u) v = dist(g);
        const double t = dist(g);
        for (size_t i = 0; i < c.n; ++i) {
            for (size_t j = 0; j < r; ++j) x[i] += X[i][j] * z[j];
            for (size_t j = 0; j < c.p; ++j) x[i] += U[i][j] * u[j];
            x[i] += T[i][0] * t;
        }
        for (size_t e : selected(m->R)) {
            double res = c.jt[e][0] * t;
            for (size_t j = 0; j < c.n; ++j) res += c.jx[e][j] * x[j];
            for (size_t j = 0; j < c.p; ++j) res += c.ju[e][j] * u[j];
            EXPECT_NEAR(res, 0.0, 1e-12) << "eliminated row " << e;
        }
        for (size_t j = 0; j < r; ++j) {
            double zj = 0.0;
            for (size_t i = 0; i < c.n; ++i) zj += Z[j][i] * x[i];
            EXPECT_NEAR(zj, z[j], 1e-12);
        }
    }
}

struct MapDeleter {
    void operator()(NeEliminationMap* m) const {
        ne_elimination_map_free(m, pm_default_allocator());
    }
};
using MapPtr = std::unique_ptr<NeEliminationMap, MapDeleter>;

// One differential state x0, a nonlinear row, and two linear rows fixing x2 and x3 from
// x1, the input and the time: x2 and x3 go, x0 and x1 stay.
Case resistor_case() {
    Case c({{1, 0, 0, 0}, {0, 1, 3, 0}, {0, 2, 4, 1}, {0, 0, 1, 5}}, {{0}, {0}, {1}, {0}},
           {{0}, {0}, {0}, {-2}}, 1);
    c.masks.f66[1] = 1;  // not linear with constant coefficients
    return c;
}

TEST(EliminationMap, LinearRowsFixVariablesThroughInputsAndTime) {
    Case c = resistor_case();
    MapPtr m(c.run(pm_default_allocator()));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->X->pattern->m, 4u);
    EXPECT_EQ(m->X->pattern->n, 2u);
    EXPECT_EQ(selected(m->S), (std::vector<size_t>{0, 1}));
    EXPECT_EQ(selected(m->R), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(selected(m->Z), (std::vector<size_t>{0, 1}));
    expect_map_solves(c, m.get());
    // Hand-solved: 4 x2 + x3 = -2 x1 - u, x2 + 5 x3 = 2 t gives x2 = (-10 x1 - 5u - 2t)/19.
    const Dense X = dense(m->X), U = dense(m->U), T = dense(m->T);
    EXPECT_NEAR(X[2][1], -10.0 / 19.0, 1e-15);
    EXPECT_NEAR(U[2][0], -5.0 / 19.0, 1e-15);
    EXPECT_NEAR(T[2][0], -2.0 / 19.0, 1e-15);
    EXPECT_NEAR(T[3][0], 8.0 / 19.0, 1e-15);
    ASSERT_TRUE(m->H && m->upper && m->lower);
    EXPECT_EQ(m->upper->pattern->n, 2u);
    EXPECT_EQ(dense(m->X2), dense(m->X));
    EXPECT_EQ(dense(m->S2), dense(m->S));
    EXPECT_TRUE(pm_pattern_equal(m->selection_pattern, m->S->pattern));
}

// Three linear rows fix x2, x3, x4 from x0, the kept x1, the input and the time. The block's
// largest entries lie off the diagonal in different rows and columns, so that pivoting by rows
// and pivoting by columns take different orders and round differently.
Case three_by_three_case() {
    Case c({{1, 0, 0, 0, 0}, {0, 1, 1, 1, 1}, {1, 2, 1, 3, 7}, {0, -1, 5, 2, 1}, {-2, 4, 2, 9, 4}},
           {{0}, {0}, {-1}, {1}, {2}}, {{0}, {0}, {0}, {3}, {-1}}, 1);
    c.masks.f66[1] = 1;
    c.masks.keep[1] = 1;
    return c;
}

// The map's coefficients are solved with the detection's factors, the ones it hands on with
// the map (the reduced system solves its constant part with them): they agree with a
// selected-column solve over those factors bit for bit, and with the exact fractions (Cramer's
// rule, det B = 232) to a few units in the last place of 1.
TEST(EliminationMap, CoefficientsComeFromTheDetectionsFactors) {
    Case c = three_by_three_case();
    MapPtr m(c.run(pm_default_allocator()));
    ASSERT_TRUE(m);
    ASSERT_EQ(selected(m->R), (std::vector<size_t>{2, 3, 4}));
    ASSERT_EQ(selected(m->Z), (std::vector<size_t>{0, 1}));
    const Dense X = dense(m->X), U = dense(m->U), T = dense(m->T);
    const double exact[3][4] = {// x0, x1, u, t coefficients of x2, x3, x4
                                {-21.0 / 232, 97.0 / 232, -15.0 / 116, -41.0 / 58},
                                {43.0 / 116, -55.0 / 116, -19.0 / 58, 8.0 / 29},
                                {-67.0 / 232, -33.0 / 232, 35.0 / 116, -1.0 / 58}};
    for (size_t v = 0; v < 3; ++v) {
        const double got[4] = {X[v + 2][0], X[v + 2][1], U[v + 2][0], T[v + 2][0]};
        for (size_t col = 0; col < 4; ++col)
            EXPECT_NEAR(got[col], exact[v][col], 1e-15) << "x" << v + 2 << " column " << col;
    }

    // Zs = (L U)^-T J_e,kept with L and U the transposes of the map's factors; row i of Zs
    // belongs to the variable in row i of H's column i.
    PmAllocator* a = pm_default_allocator();
    ASSERT_TRUE(m->upper && m->lower && m->H);
    PmSparseMatrix* L = pm_sparse_matrix_transpose(m->upper);
    PmSparseMatrix* Uf = pm_sparse_matrix_transpose(m->lower);
    Dense je;  // rows 2..4 of [Jx Ju Jt]
    for (size_t e : {2, 3, 4}) {
        std::vector<double> row = c.jx[e];
        row.push_back(c.ju[e][0]);
        row.push_back(c.jt[e][0]);
        je.push_back(row);
    }
    Sparse jes(je, 3, 7);
    PmSparseMatrix Je{&jes.p, &jes.v, a};
    std::vector<uint8_t> kept_cols = {1, 1, 0, 0, 0, 1, 1};
    PmBoolVector sel = bv(kept_cols);
    PmSparseMatrix* Zs = nullptr;
    ASSERT_EQ(pm_sparse_selected_solve_columns(&Zs, L, Uf, &Je, &sel, a), 1);
    const Dense zs = dense(Zs), H = dense(m->H);
    for (size_t i = 0; i < 3; ++i) {
        size_t v = 0;
        while (H[v][i] != 1.0) ++v;
        const double got[4] = {X[v][0], X[v][1], U[v][0], T[v][0]};
        for (size_t col = 0; col < 4; ++col)
            EXPECT_EQ(got[col], -zs[i][col]) << "x" << v << " column " << col;
    }
    for (PmSparseMatrix* x : {L, Uf, Zs}) pm_sparse_matrix_free(x, a);
    expect_map_solves(c, m.get());
}

TEST(EliminationMap, NoCandidateGivesIdentityWithoutFactors) {
    Case c = resistor_case();
    c.masks.k12 = {1, 1, 1, 1};
    MapPtr m(c.run(pm_default_allocator()));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->H, nullptr);
    EXPECT_EQ(m->upper, nullptr);
    EXPECT_EQ(m->R->pattern->m, 0u);
    EXPECT_EQ(dense(m->X), (Dense{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}));
    EXPECT_EQ(pm_pattern_nnz(m->U->pattern) + pm_pattern_nnz(m->T->pattern), 0u);
}

TEST(EliminationMap, MultipleRowsLeaveOneRedundantRowKept) {
    // Rows 1 and 2 are multiples; only one of them may eliminate a variable.
    Case c({{1, 0, 0}, {0, 1, 2}, {0, 2, 4}}, {}, {{0}, {1}, {2}}, 1);
    MapPtr m(c.run(pm_default_allocator()));
    ASSERT_TRUE(m);
    EXPECT_EQ(selected(m->R).size(), 1u);
    EXPECT_EQ(selected(m->S).size(), 2u);
    EXPECT_EQ(m->X->pattern->n, 2u);
    expect_map_solves(c, m.get());
}

// The detection takes a pivot in a row that nothing touched before whatever its size, so
// the eliminated block may be singular to working precision: the analysis declines it
// rather than hand on infinite coefficients.
TEST(EliminationMap, ANearSingularBlockIsDeclined) {
    struct Row {
        const char* what;
        Dense jx, ju;
        bool declined;
        double x10;  // the eliminated x1's coefficient of x0
    };
    const Row rows[] = {
        // 5e-324 x1 = -x0: x1 = -2e323 x0 overflows.
        {"denormal pivot", {{-1, 0}, {1, 5e-324}}, {{1}, {0}}, true, 0},
        // 1e-10 x1 = -1e300 x0 - u: finite only by chance of the exponents.
        {"pivot lost in its row", {{-1, 0}, {1e300, 1e-10}}, {{1}, {1}}, true, 0},
        // 1e-17 x1 = -x0: finite, but the pivot lies below the rounding of its row.
        {"pivot below its row's rounding", {{-1, 0}, {1, 1e-17}}, {{1}, {0}}, true, 0},
        // Small but well within the row's scale: eliminated.
        {"small pivot", {{-1, 0}, {1, 1e-12}}, {{1}, {1}}, false, -1e12},
        // The threshold is relative to the rows' scale: a well-posed block far below 1 is kept.
        {"small rows", {{-1e-20, 0}, {1e-20, 1e-20}}, {{1e-20}, {1e-20}}, false, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Case c(row.jx, row.ju, {{0}, {0}}, 1);
        MapPtr m(c.run(pm_default_allocator()));
        EXPECT_EQ(c.declined, row.declined);
        if (row.declined) {
            EXPECT_FALSE(m);
            continue;
        }
        ASSERT_TRUE(m);
        for (const PmSparseMatrix* part : {m->X, m->U, m->T})
            for (size_t e = 0; e < part->values->count; ++e)
                EXPECT_TRUE(std::isfinite(part->values->data[e]));
        EXPECT_NEAR(dense(m->X)[1][0], row.x10, 1e-15 * std::fabs(row.x10));
    }
    // The detection takes an equation holding a NaN for dependent but names no combination,
    // so it would pass for independent and share the pivot of the other one (3 x1 = -2 x0 - u):
    // declined, not solved with a pivot that belongs to another equation. An infinity is
    // refused there too: listed first it takes the pivot, and the pivot test would refuse the
    // block later; listed after 3 x1 = -2 x0 - u the detection calls it that equation times an
    // infinite weight, and nothing later would stop a map that keeps it as redundant.
    for (double bad : {NAN, INFINITY})
        for (bool bad_first : {true, false}) {
            const std::vector<double> odd = {1, bad, 0}, plain = {2, 3, 0};
            Case c({{-1, 0, 1}, bad_first ? odd : plain, bad_first ? plain : odd}, {{0}, {1}, {1}},
                   {{0}, {0}, {0}}, 1);
            c.masks.keep[2] = 1;
            EXPECT_EQ(MapPtr(c.run(pm_default_allocator())), nullptr) << bad << " " << bad_first;
            EXPECT_TRUE(c.declined) << bad << " " << bad_first;
        }
    // Memory that runs out is not a refusal.
    msp_test::CountingAllocator failing(0);
    Case c = resistor_case();
    EXPECT_EQ(c.run(failing.get()), nullptr);
    EXPECT_FALSE(c.declined);
}

TEST(EliminationMap, KeptAndSpecialKindVariablesStay) {
    struct Row {
        const char* what;
        void (*mark)(Masks&);
        size_t stays;  // the variable that must remain
    };
    const Row rows[] = {
        {"keep mask", [](Masks& m) { m.keep[3] = 1; }, 3},
        // Equation 1 (kept, nonlinear) is of kind 3 and touches x2.
        {"kind 3", [](Masks& m) { m.k3[1] = 1; }, 2},
        {"kind 4", [](Masks& m) { m.k4[1] = 1; }, 2},
    };
    for (const Row& row : rows) {
        Case c = resistor_case();
        c.jx[1][3] = 0.0;
        row.mark(c.masks);
        MapPtr m(c.run(pm_default_allocator()));
        ASSERT_TRUE(m) << row.what;
        const std::vector<size_t> rem = selected(m->Z);
        EXPECT_NE(std::find(rem.begin(), rem.end(), row.stays), rem.end()) << row.what;
        EXPECT_EQ(selected(m->R).size() + selected(m->S).size(), 4u) << row.what;
        EXPECT_EQ(selected(m->S).size(), rem.size()) << row.what;
        expect_map_solves(c, m.get());
    }
}

TEST(EliminationMap, CopyIsIndependentAndAllocationFailuresLeaveNothing) {
    Case c = resistor_case();
    MapPtr m(c.run(pm_default_allocator()));
    ASSERT_TRUE(m);
    MapPtr copy(ne_elimination_map_copy(m.get(), pm_default_allocator()));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->X, m->X);
    EXPECT_EQ(dense(copy->X), dense(m->X));
    EXPECT_EQ(dense(copy->H), dense(m->H));
    auto destroy = [](NeEliminationMap* p, PmAllocator* a) { ne_elimination_map_free(p, a); };
    long where = -1;
    EXPECT_TRUE(msp_test::fails_cleanly([&](PmAllocator* a) { return c.run(a); }, destroy, &where))
        << where;
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) { return ne_elimination_map_copy(m.get(), a); }, destroy, &where))
        << where;
}

TEST(EliminationMap, Helpers) {
    std::vector<int32_t> idx = {2, 0};
    PmIntVector iv{idx.size(), idx.data()};
    PmSparseMatrix* s = ne_selection_matrix_create(&iv, 3, pm_default_allocator());
    ASSERT_TRUE(s);
    EXPECT_EQ(dense(s), (Dense{{0, 1}, {0, 0}, {1, 0}}));
    pm_sparse_matrix_free(s, pm_default_allocator());
    idx[0] = 3;
    EXPECT_EQ(ne_selection_matrix_create(&iv, 3, pm_default_allocator()), nullptr);

    Sparse p({{1, 0, 0}, {0, 0, 1}}, 2, 3);
    std::vector<uint8_t> rows = {0, 1};
    PmBoolVector rv = bv(rows);
    PmBoolVector* cols = ne_pattern_cols_of_rows(&p.p, &rv, pm_default_allocator());
    ASSERT_TRUE(cols);
    EXPECT_EQ(std::vector<uint8_t>(cols->data, cols->data + 3), (std::vector<uint8_t>{0, 0, 1}));
    pm_bool_vector_free(cols, pm_default_allocator());

    EXPECT_TRUE(ne_value_is_nonzero(-0.5, true));
    EXPECT_FALSE(ne_value_is_nonzero(0.0, true));
    EXPECT_FALSE(ne_value_is_nonzero(-0.5, false));
    EXPECT_TRUE(ne_value_is_nonzero(-3.0, false));
    EXPECT_FALSE(ne_value_is_nonzero(-0.0, false));
}

}  // namespace

#include "runtime/engine/ne_system_tables.h"

namespace {

TEST(EliminationMasks, KindsAndKeepFlagsComeFromTheRecords) {
    NeEquationRecord eq[5] = {};
    const uint32_t kinds[5] = {0, 1, 2, 3, 4};
    for (int i = 0; i < 5; ++i) {
        eq[i].freq_domain = kinds[i];
        eq[i].flags = 0xffu;  // the flag bits are not the kind
    }
    PmAllocator* a = pm_default_allocator();
    auto bits = [](PmBoolVector* v) {
        std::vector<uint8_t> out(v->data, v->data + v->count);
        pm_bool_vector_free(v, pm_default_allocator());
        return out;
    };
    EXPECT_EQ(bits(ne_equation_kind_mask_12(eq, 5, a)), (std::vector<uint8_t>{0, 1, 1, 0, 0}));
    EXPECT_EQ(bits(ne_equation_kind_mask(eq, 5, 3, a)), (std::vector<uint8_t>{0, 0, 0, 1, 0}));
    EXPECT_EQ(bits(ne_equation_kind_mask(eq, 5, 4, a)), (std::vector<uint8_t>{0, 0, 0, 0, 1}));
    NeVariableRecord var[3] = {};
    var[0].flag_a = 1;  // the first byte is not the keep flag
    var[1].flag_b = 1;
    var[2].flag_b = 7;
    EXPECT_EQ(bits(ne_variable_keep_mask(var, 3, a)), (std::vector<uint8_t>{0, 1, 1}));
}

}  // namespace
