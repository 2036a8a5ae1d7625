// Pattern builders and value kernels private to the matrix-expression nodes.
#include "runtime/foundation/expr/pm_expr_ops.h"

#include <algorithm>

namespace pm_expr_ops {

size_t mask_count(const PmBoolVector* m, size_t n) {
    size_t c = 0;
    for (size_t i = 0; i < n; ++i) c += mask_set(m, i) ? 1 : 0;
    return c;
}

PmSparsityPattern* from_entries(size_t m, size_t n, std::vector<Entry>& e, PmIntVector** map,
                                PmAllocator* al) {
    // Sorting by column, then row, puts each column's entries next to each other with rows
    // ascending, so one forward pass below can fill jc and ir.
    std::stable_sort(e.begin(), e.end(), [](const Entry& x, const Entry& y) {
        return x.col != y.col ? x.col < y.col : x.row < y.row;
    });
    // The pattern is sized to the entry count. If the map allocation then fails, the pattern is
    // freed, so the caller gets either both or nothing.
    PmSparsityPattern* p = pm_pattern_new(e.size(), m, n, al);
    if (!p) return nullptr;
    PmIntVector* mp = nullptr;
    if (map) {
        mp = pm_int_vector_new(e.size(), al);
        if (!mp) {
            pm_pattern_free(p, al);
            return nullptr;
        }
        *map = mp;
    }
    // k walks the sorted entries once and jc[j] records where column j starts. Example: entry
    // columns {0,0,2} with n = 3 give jc = 0, 2, 2, 3.
    size_t k = 0;
    for (size_t j = 0; j < n; ++j) {
        p->jc[j] = static_cast<int32_t>(k);
        while (k < e.size() && static_cast<size_t>(e[k].col) == j) {
            p->ir[k] = e[k].row;
            // Slot k of the map names the source value that lands in result entry k, which lets a
            // gather node copy values in pattern order.
            if (mp) mp->data[k] = e[k].src;
            ++k;
        }
    }
    p->jc[n] = static_cast<int32_t>(k);
    return p;
}

// Appends to out without clearing it, in column-major entry order. Because src is each entry's own
// index, a map built later from these entries points back into p's value array.
void entries_of(const PmSparsityPattern* p, std::vector<Entry>& out) {
    for (size_t j = 0; j < p->n; ++j)
        for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k)
            out.push_back(Entry{static_cast<int32_t>(j), p->ir[k], k});
}

// The pattern is stored as given, not copied; whoever supplies state and destroy decides who frees
// it.
PmMatrixExpr* make_expr(void* state, const PmSparsityPattern* p, PmMatrixExprEvaluateFn eval,
                        PmMatrixExprArgsFn args, PmMatrixExprDestroyFn destroy, PmAllocator* al) {
    PmMatrixExpr* e = pm_alloc<PmMatrixExpr>(al, 1);
    if (!e) return nullptr;
    e->state = state;
    e->pattern = p;
    e->evaluate = eval;
    e->args = args;
    e->destroy = destroy;
    return e;
}

}  // namespace pm_expr_ops
