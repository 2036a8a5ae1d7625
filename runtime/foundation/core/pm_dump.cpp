// Debug dumps of matrices and vectors as assignment statements on standard output.
#include "runtime/foundation/core/pm_dump.h"

#include "runtime/foundation/core/pm_output.h"

namespace {
// Maps a NULL name to the empty string, so printf never receives NULL for %s.
const char* nm(const char* name) { return name ? name : ""; }
}  // namespace

void pm_dump_dense(const char* name, size_t m, size_t n, const double* values) {
    pm_print("%s = [\n", nm(name));
    for (size_t i = 0; i < m; ++i) {
        // Walks row i across every column, reading values[i + j*m], so the text shows rows even
        // though storage is by column. Each value is left-aligned in 23 columns with 16
        // significant digits.
        for (size_t j = 0; j < n; ++j) pm_print("%-23.16g ", values[i + j * m]);
        pm_print(";\n");
    }
    pm_print("]\n");
}

void pm_dump_dense_matrix(const char* name, const PmDenseMatrix* matrix) {
    pm_dump_dense(name, matrix->m, matrix->n, matrix->values);
}

void pm_dump_real_vector(const char* name, const PmRealVector* x) {
    pm_dump_dense(name, x->count, 1, x->data);
}

void pm_dump_sparse(const char* name, const PmRealVector* values,
                    const PmSparsityPattern* pattern) {
    const bool valued = values && values->data;
    pm_print("\n");
    // Without values, the declaration is wrapped as logical(sparse(m,n)) and each stored entry is
    // set to true; with values, it is sparse(m,n) and each entry gets its number.
    pm_print("%s = %ssparse(%u,%u)%s;\n", nm(name), valued ? "" : "logical(",
             static_cast<unsigned>(pattern->m), static_cast<unsigned>(pattern->n),
             valued ? "" : ")");
    for (size_t j = 0; j < pattern->n; ++j) {
        for (int32_t k = pattern->jc[j]; k < pattern->jc[j + 1]; ++k) {
            // Row and column are shifted to the 1-based indices of the text: entry ir[k] = 0 in
            // column j = 2 is written as (1,3).
            const int i = pattern->ir[k] + 1;
            const int c = static_cast<int>(j) + 1;
            if (valued)
                pm_print("%s(%d,%d) = %-23.16g;\n", nm(name), i, c, values->data[k]);
            else
                pm_print("%s(%d,%d) = true;\n", nm(name), i, c);
        }
    }
    pm_print("\n");
}

void pm_dump_sparse_matrix(const char* name, const PmSparseMatrix* a) {
    pm_dump_sparse(name, a->values, a->pattern);
}

void pm_dump_int_vector(const char* name, const PmIntVector* x) {
    pm_print("%s = int32([\n", nm(name));
    for (size_t i = 0; i < x->count; ++i) {
        pm_print("%d ", x->data[i]);
        pm_print(";\n");
    }
    pm_print("])\n");
}

void pm_dump_bool_vector(const char* name, const PmBoolVector* b) {
    pm_print("%s = logical([\n", nm(name));
    for (size_t i = 0; i < b->count; ++i) {
        // Prints true only for a byte equal to 1.
        pm_print(b->data[i] == 1 ? "true " : "false ");
        pm_print(";\n");
    }
    pm_print("])\n");
}

void pm_dump_scalar(const char* name, double x) { pm_print("%s = [%-23.16g];\n", nm(name), x); }
