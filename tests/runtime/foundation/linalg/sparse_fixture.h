// Small sparse-matrix fixtures for the linear-algebra tests.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "runtime/foundation/sparse/pm_pattern.h"

// A compressed-column matrix owning its arrays, viewable as a PmSparsityPattern.
struct Csc {
    // m rows and n columns. jc has n + 1 offsets into ir (row indices) and x (values).
    size_t m = 0, n = 0;
    std::vector<int32_t> jc, ir;
    std::vector<double> x;
    // The pattern lists n before m, and ir becomes null when there are no entries. The view
    // borrows the vectors, so it holds only while this Csc is alive and unchanged.
    PmSparsityPattern pattern() {
        return PmSparsityPattern{n, m, jc.data(), ir.empty() ? nullptr : ir.data()};
    }

    // Reads a column-major m x n array and drops exact zeros, so rows come out ascending within
    // each column. A column (0, 3) adds ir {1} and advances jc by 1.
    static Csc from_dense(size_t m, size_t n, const std::vector<double>& a) {
        Csc c;
        c.m = m;
        c.n = n;
        c.jc.push_back(0);
        for (size_t j = 0; j < n; ++j) {
            for (size_t i = 0; i < m; ++i)
                if (a[i + j * m] != 0.0) {
                    c.ir.push_back(int32_t(i));
                    c.x.push_back(a[i + j * m]);
                }
            c.jc.push_back(int32_t(c.ir.size()));
        }
        return c;
    }
    std::vector<double> dense() const {
        std::vector<double> a(m * n, 0.0);
        for (size_t j = 0; j < n; ++j)
            for (int32_t k = jc[j]; k < jc[j + 1]; ++k) a[ir[k] + j * m] = x[k];
        return a;
    }
    // y = A v, where v has n entries and y has m.
    std::vector<double> times(const std::vector<double>& v) const {
        std::vector<double> y(m, 0.0);
        for (size_t j = 0; j < n; ++j)
            for (int32_t k = jc[j]; k < jc[j + 1]; ++k) y[ir[k]] += x[k] * v[j];
        return y;
    }
};

// Random m x n matrix with about `per_col` entries per column plus a strong diagonal.
inline Csc random_sparse(size_t m, size_t n, size_t per_col, unsigned seed, double diag = 4.0) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // The m ? m - 1 : 0 guard avoids unsigned wrap when m is 0.
    std::uniform_int_distribution<size_t> row(0, m ? m - 1 : 0);
    std::vector<double> a(m * n, 0.0);
    for (size_t j = 0; j < n; ++j) {
        // Rows may repeat, and a repeat overwrites the earlier value, so a column can end up with
        // fewer than per_col entries.
        for (size_t k = 0; k < per_col; ++k) a[row(g) + j * m] = u(g);
        // Only columns j < m get this entry, which lies in [diag - 1, diag + 1). With diag = 0 it
        // is just another random value.
        if (j < m) a[j + j * m] = diag + u(g);
    }
    return Csc::from_dense(m, n, a);
}
