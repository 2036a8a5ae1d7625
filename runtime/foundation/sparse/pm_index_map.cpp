// Index map of a matrix: the pattern of d(A x)/d(values of A) and, per entry, the column
// of x that scales it.
#include "runtime/foundation/sparse/pm_pattern_ops.h"
#include "runtime/foundation/sparse/pm_sparse_matrix.h"

PmIndexMap* pm_index_map_create(const PmSparseMatrix* A, PmAllocator* a) {
    const PmSparsityPattern* p = A->pattern;
    // A dense column x holding its own entry numbers: D (vec(A x) = D vec(A)) then
    // carries, at each of A's entries, the column that entry lies in.
    PmSparsityPattern* xp = pm_pattern_new_full(p->n, 1, a);
    PmRealVector* xv = pm_real_vector_new(p->n, a);
    PmSparsityPattern* P = xp ? pm_pattern_product(p, xp, a) : nullptr;
    PmSparsityPattern* D = nullptr;
    PmRealVector* Dv = nullptr;
    PmIndexMap* map = nullptr;
    if (xv && P) {
        for (size_t j = 0; j < p->n; ++j) xv->data[j] = static_cast<double>(j);
        if (pm_sparse_product_expand(&D, &Dv, p, nullptr, xp, nullptr, xv, a) == 0) {
            map = pm_alloc<PmIndexMap>(a, 1);
            PmIntVector* cols = map ? pm_int_vector_new(pm_pattern_nnz(D), a) : nullptr;
            if (cols) {
                // Rows of D are the product's entries: renumber them to A's rows.
                const size_t nnz = pm_pattern_nnz(D);
                for (size_t k = 0; k < nnz; ++k) {
                    D->ir[k] = P->ir[D->ir[k]];
                    cols->data[k] = static_cast<int32_t>(Dv->data[k]);
                }
                D->m = p->m;
                map->pattern = D;
                map->values = Dv;
                map->cols = cols;
                D = nullptr;
                Dv = nullptr;
            } else {
                pm_release(a, map);
                map = nullptr;
            }
        }
    }
    pm_pattern_free(D, a);
    pm_real_vector_free(Dv, a);
    pm_pattern_free(P, a);
    pm_pattern_free(xp, a);
    pm_real_vector_free(xv, a);
    return map;
}

void pm_index_map_apply(PmIndexMap* map, const PmRealVector* x) {
    for (size_t k = 0; k < map->values->count; ++k)
        map->values->data[k] = x->data[map->cols->data[k]];
}

void pm_index_map_free(PmIndexMap* map, PmAllocator* a) {
    if (!map) return;
    pm_pattern_free(map->pattern, a);
    pm_real_vector_free(map->values, a);
    pm_int_vector_free(map->cols, a);
    a->release(a, map);
}
