// Dense fixtures written row by row, so a test matrix reads as it is printed.
#pragma once
#include <initializer_list>

#include "tests/runtime/foundation/depcols/dense_fixture.h"

inline Dense from_rows(int m, int n, std::initializer_list<double> v) {
    Dense d(m, n);
    auto it = v.begin();
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) d(i, j) = *it++;
    return d;
}
