// Helpers shared by the sparse tests: owned copies of oracle matrices and comparisons.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/foundation/sparse/pm_sparse_matrix.h"
#include "tests/runtime/foundation/oracles.inc"

namespace msp_test {

// The matrix is created with ir.size() nonzeros. Then the n + 1 column pointers are copied,
// followed by the row indices and values in CSC order, so o.jc must hold n + 1 entries.
inline PmSparseMatrix* to_matrix(const OracleCsc& o, PmAllocator* a) {
    PmSparseMatrix* A = pm_sparse_matrix_create(o.ir.size(), o.m, o.n, a);
    for (size_t j = 0; j <= o.n; ++j) A->pattern->jc[j] = o.jc[j];
    for (size_t k = 0; k < o.ir.size(); ++k) {
        A->pattern->ir[k] = o.ir[k];
        A->values->data[k] = o.v[k];
    }
    return A;
}

inline std::vector<int32_t> jc_of(const PmSparsityPattern* p) { return {p->jc, p->jc + p->n + 1}; }
inline std::vector<int32_t> ir_of(const PmSparsityPattern* p) {
    // The nonzero count is the last column pointer jc[n]. A null row-index array yields an empty
    // vector.
    return p->ir ? std::vector<int32_t>(p->ir, p->ir + p->jc[p->n]) : std::vector<int32_t>{};
}
inline std::vector<double> vals_of(const PmRealVector* v) {
    // A null buffer yields an empty vector whatever count says.
    return v->data ? std::vector<double>(v->data, v->data + v->count) : std::vector<double>{};
}

inline void expect_pattern(const PmSparsityPattern* p, const OracleCsc& o) {
    EXPECT_EQ(p->m, o.m);
    EXPECT_EQ(p->n, o.n);
    EXPECT_EQ(jc_of(p), o.jc);
    EXPECT_EQ(ir_of(p), o.ir);
}

inline void expect_close(const std::vector<double>& got, const std::vector<double>& want,
                         double rel = 1e-14) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], rel * (1 + std::fabs(want[i]))) << "entry " << i;
}

inline void expect_matrix(const PmSparseMatrix* A, const OracleCsc& o) {
    ASSERT_NE(A, nullptr);
    expect_pattern(A->pattern, o);
    EXPECT_EQ(A->values->count, o.v.size());
    expect_close(vals_of(A->values), o.v);
}

// Column-major dense copy of (values, pattern).
inline std::vector<double> dense(const PmSparsityPattern* p, const double* v) {
    // The result is m * n zeros, and only stored entries are written.
    std::vector<double> d(p->m * p->n, 0.0);
    for (size_t j = 0; j < p->n; ++j)
        for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k) d[p->ir[k] + j * p->m] = v[k];
    return d;
}

}  // namespace msp_test
