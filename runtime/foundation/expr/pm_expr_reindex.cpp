// Re-indexing of an expression's rows and columns, and the snapshot handle.
#include <algorithm>
#include <new>

#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/expr/pm_expr_ops.h"

using namespace pm_expr_ops;

// Result row i takes A's row row_map[i] and result column j takes A's column col_map[j]; a NULL
// map keeps the identity. A and both maps are taken over on every path. Example: row_map {2,0,2}
// on a 3-row A gives 3 rows, and result rows 0 and 2 both repeat A's row 2.
PmMatrixExpr* pm_expr_reindex(PmMatrixExpr* a, PmIntVector* row_map, PmIntVector* col_map,
                              PmAllocator* al) {
    if (!a) {
        if (row_map) pm_int_vector_free(row_map, al);
        if (col_map) pm_int_vector_free(col_map, al);
        return nullptr;
    }
    const PmSparsityPattern* ap = a->pattern;
    // The result has as many rows (columns) as the map has entries, so it can be larger or smaller
    // than A.
    auto map_of = [](const PmIntVector* v, size_t n) {
        std::vector<int32_t> r;
        if (v) {
            // Entries outside A's range leave their row or column empty, like -1.
            for (size_t i = 0; i < v->count; ++i)
                r.push_back(v->data[i] >= 0 && static_cast<size_t>(v->data[i]) < n ? v->data[i]
                                                                                   : -1);
        } else {
            for (size_t i = 0; i < n; ++i) r.push_back(static_cast<int32_t>(i));
        }
        return r;
    };
    // Out of memory in the scratch vectors gives NULL as for the pattern, A and the maps freed.
    std::vector<int32_t> rmap, cmap;
    std::vector<Entry> e;
    bool built = true;
    try {
        rmap = map_of(row_map, ap->m);
        cmap = map_of(col_map, ap->n);
    } catch (const std::bad_alloc&) {
        built = false;
    }
    // The maps are freed as soon as their contents have been copied, whether or not the copy
    // succeeded.
    if (row_map) pm_int_vector_free(row_map, al);
    if (col_map) pm_int_vector_free(col_map, al);
    if (built) {
        try {
            // For each A row, the result rows that take it, in increasing order.
            std::vector<std::vector<int32_t>> uses(ap->m);
            for (size_t i = 0; i < rmap.size(); ++i)
                if (rmap[i] >= 0) uses[rmap[i]].push_back(static_cast<int32_t>(i));
            for (size_t j = 0; j < cmap.size(); ++j) {
                const int32_t c = cmap[j];
                if (c < 0) continue;
                // Each stored entry of A's source column is emitted once per result row that takes
                // its row, all with src = k, so repeated rows share one A value.
                for (int32_t k = ap->jc[c]; k < ap->jc[c + 1]; ++k)
                    for (int32_t i : uses[ap->ir[k]])
                        e.push_back(Entry{static_cast<int32_t>(j), i, k});
            }
        } catch (const std::bad_alloc&) {
            built = false;
        }
    }
    if (!built) {
        pm_expr_destroy(a);
        return nullptr;
    }
    PmIntVector* map = nullptr;
    // from_entries sorts rows within each column and fills map with each result entry's A index.
    // gather_node takes over a, p and map, and also handles a NULL p or map.
    PmSparsityPattern* p = from_entries(rmap.size(), cmap.size(), e, &map, al);
    return gather_node(a, nullptr, p, map, al);
}

// Snapshot handle.
namespace {

// Overwrites the stored values with A evaluated at args; A's status is dropped.
void snap_reevaluate(PmExprSnapshot* self, const NeDaeArgs* args) {
    PmExprSnapshotState* s = self->state;
    s->a->evaluate(args, s->values, s->a->state);
}

// The constant borrows A's pattern and the snapshot's value vector. It is valid only while the
// snapshot lives, and it shows any later reevaluate.
PmMatrixExpr* snap_make_constant(PmExprSnapshot* self) {
    PmExprSnapshotState* s = self->state;
    return pm_matfun_constant(s->a->pattern, s->values, s->a->args(s->a), s->allocator);
}

void snap_destroy(PmExprSnapshot* self) {
    PmExprSnapshotState* s = self->state;
    // The allocator is read before s is released, because s holds it.
    PmAllocator* al = s->allocator;
    pm_expr_destroy(s->a);
    if (s->values) pm_real_vector_free(s->values, al);
    pm_release(al, s);
    pm_release(al, self);
}

}  // namespace

// Takes over a. If any of the three allocations fails, whatever was made is released and a is
// destroyed.
PmExprSnapshot* pm_expr_snapshot_new(PmMatrixExpr* a, PmAllocator* al) {
    PmExprSnapshot* h = a ? pm_alloc<PmExprSnapshot>(al, 1) : nullptr;
    PmExprSnapshotState* s = h ? pm_alloc<PmExprSnapshotState>(al, 1) : nullptr;
    PmRealVector* v = s ? pm_real_vector_new(pm_pattern_nnz(a->pattern), al) : nullptr;
    if (!v) {
        pm_release(al, s);
        pm_release(al, h);
        pm_expr_destroy(a);
        return nullptr;
    }
    *s = PmExprSnapshotState{a, al, v};
    h->state = s;
    h->reevaluate = snap_reevaluate;
    h->make_constant = snap_make_constant;
    h->destroy = snap_destroy;
    // Evaluates once at A's own argument block, so the values are filled before the handle is
    // returned.
    a->evaluate(a->args(a), v, a->state);
    return h;
}
