/*
 * Expands a compressed-column pattern and its values into a dense matrix, so tests can compare
 * against written-out tables.
 */
#include "tests/runtime/simulator/ne_instance_fixture.h"

namespace instance_test {

std::vector<std::vector<double>> dense(const NeSimPatternView& p, const double* values) {
    std::vector<std::vector<double>> m(p.rows, std::vector<double>(p.columns, 0.0));
    // Column j's entries run from column_starts[j] up to column_starts[j + 1]; cells with no entry
    // stay zero.
    for (uint64_t j = 0; j < p.columns; ++j)
        for (int32_t k = p.column_starts[j]; k < p.column_starts[j + 1]; ++k)
            m[p.row_indices[k]][j] = values[k];
    return m;
}

}  // namespace instance_test
