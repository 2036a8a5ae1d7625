// One-operand expression nodes: transpose, selections, expansion, embedding, blocks and
// scaling by a referenced factor.
#include "runtime/foundation/pm_expr.h"
#include "runtime/foundation/pm_expr_ops.h"

using namespace pm_expr_ops;

namespace {

// Either mask may be null; only the present ones are freed.
void free_masks(PmBoolVector* r, PmBoolVector* c, PmAllocator* al) {
    if (r) pm_bool_vector_free(r, al);
    if (c) pm_bool_vector_free(c, al);
}

// Position of each set entry among the set entries (-1 for unset ones).
std::vector<int32_t> renumber(const PmBoolVector* m, size_t n) {
    // For the mask [1,0,1,1], the result is [0,-1,1,2].
    std::vector<int32_t> r(n, -1);
    int32_t k = 0;
    for (size_t i = 0; i < n; ++i)
        if (mask_set(m, i)) r[i] = k++;
    return r;
}

}  // namespace

// Swaps each entry's row and column, then re-sorts the entries. The map tells the gather node
// which of A's values fills each slot of the transpose.
PmMatrixExpr* pm_expr_transpose(PmMatrixExpr* a, PmAllocator* al) {
    if (!a) return nullptr;
    std::vector<Entry> e;
    entries_of(a->pattern, e);
    for (Entry& x : e) std::swap(x.col, x.row);
    PmIntVector* map = nullptr;
    PmSparsityPattern* p = from_entries(a->pattern->n, a->pattern->m, e, &map, al);
    return gather_node(a, nullptr, p, map, al);
}

// Takes ownership of a and both masks and frees the masks on every path. Mode 0 compacts the kept
// rows and columns into a smaller matrix. Mode 1 keeps A's shape and positions and only drops
// entries outside the masks.
PmMatrixExpr* pm_expr_select(PmMatrixExpr* a, int mode, PmBoolVector* row_mask, PmBoolVector* col_mask,
                             PmAllocator* al) {
    if (!a || (mode != 0 && mode != 1)) {
        pm_expr_destroy(a);
        free_masks(row_mask, col_mask, al);
        return nullptr;
    }
    const PmSparsityPattern* ap = a->pattern;
    const std::vector<int32_t> rnew = renumber(row_mask, ap->m), cnew = renumber(col_mask, ap->n);
    std::vector<Entry> e, kept;
    entries_of(ap, e);
    for (const Entry& x : e) {
        if (rnew[x.row] < 0 || cnew[x.col] < 0) continue;
        // In mode 0, with row mask [1,0,1], an entry on row 2 moves to row 1 of a 2-row result.
        kept.push_back(mode == 0 ? Entry{cnew[x.col], rnew[x.row], x.src} : x);
    }
    const size_t m = mode == 0 ? mask_count(row_mask, ap->m) : ap->m;
    const size_t n = mode == 0 ? mask_count(col_mask, ap->n) : ap->n;
    // Only the renumberings are needed from here on, so the masks are freed before the pattern is
    // built.
    free_masks(row_mask, col_mask, al);
    PmIntVector* map = nullptr;
    PmSparsityPattern* p = from_entries(m, n, kept, &map, al);
    return gather_node(a, nullptr, p, map, al);
}

// The k-th row (column) of A goes to the k-th set entry of the mask; entry order is kept,
// so A is evaluated straight into the output.
PmMatrixExpr* pm_expr_expand(PmMatrixExpr* a, PmBoolVector* row_mask, PmBoolVector* col_mask,
                             PmAllocator* al) {
    if (!a) {
        free_masks(row_mask, col_mask, al);
        return nullptr;
    }
    const PmSparsityPattern* ap = a->pattern;
    // The output shape is the mask length. A's shape must equal the number of set entries, as
    // checked below.
    const size_t m = row_mask ? row_mask->count : ap->m;
    const size_t n = col_mask ? col_mask->count : ap->n;
    std::vector<int32_t> rows, cols;
    for (size_t i = 0; i < m; ++i)
        if (mask_set(row_mask, i)) rows.push_back(static_cast<int32_t>(i));
    for (size_t j = 0; j < n; ++j)
        if (mask_set(col_mask, j)) cols.push_back(static_cast<int32_t>(j));
    free_masks(row_mask, col_mask, al);
    // The masks are already freed, so only A is left to destroy.
    if (rows.size() != ap->m || cols.size() != ap->n) {
        pm_expr_destroy(a);  // masks that do not match A's shape
        return nullptr;
    }
    std::vector<Entry> e;
    entries_of(ap, e);
    for (Entry& x : e) {
        x.col = cols[x.col];
        x.row = rows[x.row];
    }
    // Rows and columns map in increasing order, so column-major entry order is unchanged and no
    // value map is needed.
    PmSparsityPattern* p = from_entries(m, n, e, nullptr, al);
    return passthrough_node(a, p, al);
}

// Pads A with empty rows and columns. With rows_above 2 and cols_before 1, entry (0,0) moves to
// (2,1). The shift keeps entry order, so A's values pass through unchanged.
PmMatrixExpr* pm_expr_embed(PmMatrixExpr* a, size_t rows_above, size_t rows_below, size_t cols_before,
                            size_t cols_after, PmAllocator* al) {
    if (!a) return nullptr;
    const PmSparsityPattern* ap = a->pattern;
    std::vector<Entry> e;
    entries_of(ap, e);
    for (Entry& x : e) {
        x.col += static_cast<int32_t>(cols_before);
        x.row += static_cast<int32_t>(rows_above);
    }
    PmSparsityPattern* p = from_entries(ap->m + rows_above + rows_below, ap->n + cols_before + cols_after,
                                        e, nullptr, al);
    return passthrough_node(a, p, al);
}

// Rows r0 up to r1 and columns c0 up to c1, upper bounds excluded; equal bounds give an empty
// block. Mode 0 shifts the block to the origin, so rows 1 and 2 become 0 and 1 when r0 is 1 and r1
// is 3. Mode 1 keeps A's shape and drops the entries outside.
PmMatrixExpr* pm_expr_block_general(PmMatrixExpr* a, size_t r0, size_t r1, size_t c0, size_t c1, int mode,
                                    PmAllocator* al) {
    if (!a || (mode != 0 && mode != 1) || r0 > r1 || c0 > c1 || r1 > a->pattern->m ||
        c1 > a->pattern->n) {
        pm_expr_destroy(a);
        return nullptr;
    }
    const PmSparsityPattern* ap = a->pattern;
    std::vector<Entry> e, kept;
    entries_of(ap, e);
    for (const Entry& x : e) {
        const size_t i = static_cast<size_t>(x.row), j = static_cast<size_t>(x.col);
        if (i < r0 || i >= r1 || j < c0 || j >= c1) continue;
        kept.push_back(mode == 0 ? Entry{static_cast<int32_t>(j - c0), static_cast<int32_t>(i - r0), x.src}
                                 : x);
    }
    PmIntVector* map = nullptr;
    PmSparsityPattern* p = mode == 0 ? from_entries(r1 - r0, c1 - c0, kept, &map, al)
                                     : from_entries(ap->m, ap->n, kept, &map, al);
    return gather_node(a, nullptr, p, map, al);
}

PmMatrixExpr* pm_expr_block(PmMatrixExpr* a, size_t r0, size_t r1, size_t c0, size_t c1, PmAllocator* al) {
    return pm_expr_block_general(a, r0, r1, c0, c1, 0, al);
}

PmMatrixExpr* pm_expr_block_keep_shape(PmMatrixExpr* a, size_t r0, size_t r1, size_t c0, size_t c1,
                                       PmAllocator* al) {
    return pm_expr_block_general(a, r0, r1, c0, c1, 1, al);
}

// Scaling by the value a borrowed double holds at each evaluation.
namespace {

// a is owned by the node. s is only borrowed and must outlive the node.
struct ScaleRefState {
    PmMatrixExpr* a;
    const double* s;
    PmAllocator* al;
};

// Evaluates A straight into out and scales the values in place. The factor is read at each call,
// so changes to the double between evaluations take effect. It returns A's code.
int scale_ref_eval(const NeDaeArgs* args, PmRealVector* out, void* state) {
    ScaleRefState* s = static_cast<ScaleRefState*>(state);
    const int rc = s->a->evaluate(args, out, s->a->state);
    const double f = *s->s;
    const size_t nnz = pm_pattern_nnz(s->a->pattern);
    for (size_t k = 0; k < nnz; ++k) out->data[k] *= f;
    return rc;
}

const NeDaeArgs* scale_ref_args(const PmMatrixExpr* self) {
    const PmMatrixExpr* a = static_cast<ScaleRefState*>(self->state)->a;
    return a->args(a);
}

// Frees the operand, then the state, then the node itself.
void scale_ref_destroy(PmMatrixExpr* self) {
    ScaleRefState* s = static_cast<ScaleRefState*>(self->state);
    PmAllocator* al = s->al;
    pm_expr_destroy(s->a);
    pm_release(al, s);
    pm_release(al, self);
}

}  // namespace

// Takes ownership of a, and the result shares a's pattern. If s or a is null, or allocation fails,
// a is destroyed and null is returned.
PmMatrixExpr* pm_expr_scale_by_ref(const double* s, PmMatrixExpr* a, PmAllocator* al) {
    ScaleRefState* st = (a && s) ? pm_alloc<ScaleRefState>(al, 1) : nullptr;
    if (st) {
        *st = ScaleRefState{a, s, al};
        if (PmMatrixExpr* e = pm_expr_ops::make_expr(st, a->pattern, scale_ref_eval, scale_ref_args,
                                                     scale_ref_destroy, al))
            return e;
    }
    pm_release(al, st);
    pm_expr_destroy(a);
    return nullptr;
}
