// One-operand expression nodes: transpose, selections, expansion, embedding, blocks and
// scaling by a referenced factor.
#include <new>

#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/expr/pm_expr_ops.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"

using namespace pm_expr_ops;

namespace {

// Either mask may be NULL.
void free_masks(PmBoolVector* r, PmBoolVector* c, PmAllocator* al) {
    if (r) pm_bool_vector_free(r, al);
    if (c) pm_bool_vector_free(c, al);
}

}  // namespace

// Transpose, selection and block nodes: A evaluated into a buffer, then reordered by the
// matching value operation.
namespace {

enum class Kind { transpose, select, block };

// va holds A's values, one per A entry, and pattern is the result pattern the node owns. rows and
// cols are used only by selection, r0..c1 only by blocks.
struct UnaryState {
    PmMatrixExpr* a;
    PmRealVector* va;
    PmSparsityPattern* pattern;
    PmAllocator* al;
    Kind kind;
    PmBoolVector* rows;  // select
    PmBoolVector* cols;
    size_t r0, r1, c0, c1;  // block
};

// A is evaluated into va, then its values are moved into out in the result pattern's order by the
// operation kind picks. A's status is ignored and 0 is returned.
int unary_eval(const NeDaeArgs* args, PmRealVector* out, void* state) {
    UnaryState* s = static_cast<UnaryState*>(state);
    s->a->evaluate(args, s->va, s->a->state);
    switch (s->kind) {
        case Kind::transpose:
            pm_values_transpose(out, s->pattern, s->va, s->a->pattern);
            break;
        case Kind::select:
            pm_values_select(out, s->va, s->a->pattern, s->rows, s->cols);
            break;
        case Kind::block:
            pm_values_block(out, s->va, s->a->pattern, s->r0, s->r1, s->c0, s->c1);
            break;
    }
    return 0;
}

// The node's argument block is always A's.
const NeDaeArgs* unary_args(const PmMatrixExpr* self) {
    const PmMatrixExpr* a = static_cast<UnaryState*>(self->state)->a;
    return a->args(a);
}

// Serves both destroy and a failed build, so each buffer is freed only when it was made; A and the
// masks are always released.
void unary_free(UnaryState* s) {
    PmAllocator* al = s->al;
    pm_expr_destroy(s->a);
    if (s->va) pm_real_vector_free(s->va, al);
    if (s->pattern) pm_pattern_free(s->pattern, al);
    free_masks(s->rows, s->cols, al);
    pm_release(al, s);
}

void unary_destroy(PmMatrixExpr* self) {
    UnaryState* s = static_cast<UnaryState*>(self->state);
    // The allocator is taken from s before unary_free releases s.
    PmAllocator* al = s->al;
    unary_free(s);
    pm_release(al, self);
}

// Takes over s (with A and its masks); builds the pattern with make_pattern.
template <class MakePattern>
PmMatrixExpr* unary_node(UnaryState* s, MakePattern make_pattern) {
    // va is sized to A's entry count. The pattern is built only when va exists, so a failed
    // allocation leaves pattern NULL and falls through to unary_free.
    s->va = pm_real_vector_new(pm_pattern_nnz(s->a->pattern), s->al);
    if (s->va) s->pattern = make_pattern(s->a->pattern);
    PmMatrixExpr* e = nullptr;
    if (s->pattern) e = make_expr(s, s->pattern, unary_eval, unary_args, unary_destroy, s->al);
    // On failure, s is freed together with A and the masks, keeping the takeover promise.
    if (!e) unary_free(s);
    return e;
}

// A NULL mask fits any dimension; otherwise its count must equal the dimension exactly.
bool mask_fits(const PmBoolVector* m, size_t n) { return !m || m->count == n; }

}  // namespace

PmMatrixExpr* pm_expr_transpose(PmMatrixExpr* a, PmAllocator* al) {
    UnaryState* s = a ? pm_alloc<UnaryState>(al, 1) : nullptr;
    if (!s) {
        pm_expr_destroy(a);
        return nullptr;
    }
    *s = UnaryState{a, nullptr, nullptr, al, Kind::transpose, nullptr, nullptr, 0, 0, 0, 0};
    return unary_node(s, [&](const PmSparsityPattern* p) { return pm_pattern_transpose(p, al); });
}

PmMatrixExpr* pm_expr_select(PmMatrixExpr* a, int mode, PmBoolVector* row_mask,
                             PmBoolVector* col_mask, PmAllocator* al) {
    // A mode other than 0 or 1, or a mask of the wrong length, makes the call fail after freeing A
    // and both masks.
    const bool ok = a && (mode == 0 || mode == 1) && mask_fits(row_mask, a->pattern->m) &&
                    mask_fits(col_mask, a->pattern->n);
    UnaryState* s = ok ? pm_alloc<UnaryState>(al, 1) : nullptr;
    if (!s) {
        pm_expr_destroy(a);
        free_masks(row_mask, col_mask, al);
        return nullptr;
    }
    *s = UnaryState{a, nullptr, nullptr, al, Kind::select, row_mask, col_mask, 0, 0, 0, 0};
    return unary_node(s, [&](const PmSparsityPattern* p) {
        // Mode 0 asks for the compacting pattern and mode 1 for the one that keeps A's shape; the
        // value operation is the same for both.
        return mode == 0 ? pm_pattern_select_compact(p, row_mask, col_mask, al)
                         : pm_pattern_select_keep_shape(p, row_mask, col_mask, al);
    });
}

PmMatrixExpr* pm_expr_block_general(PmMatrixExpr* a, size_t r0, size_t r1, size_t c0, size_t c1,
                                    int mode, PmAllocator* al) {
    // The bounds must satisfy r0 <= r1 <= m and c0 <= c1 <= n, so r0 == r1 passes the check.
    const bool ok = a && (mode == 0 || mode == 1) && r0 <= r1 && c0 <= c1 && r1 <= a->pattern->m &&
                    c1 <= a->pattern->n;
    UnaryState* s = ok ? pm_alloc<UnaryState>(al, 1) : nullptr;
    if (!s) {
        pm_expr_destroy(a);
        return nullptr;
    }
    *s = UnaryState{a, nullptr, nullptr, al, Kind::block, nullptr, nullptr, r0, r1, c0, c1};
    return unary_node(s, [&](const PmSparsityPattern* p) {
        return mode == 0 ? pm_pattern_block(p, r0, r1, c0, c1, al)
                         : pm_pattern_block_keep_shape(p, r0, r1, c0, c1, al);
    });
}

PmMatrixExpr* pm_expr_block(PmMatrixExpr* a, size_t r0, size_t r1, size_t c0, size_t c1,
                            PmAllocator* al) {
    // Mode 0 asks for the pattern builder that drops the rows and columns outside the block.
    return pm_expr_block_general(a, r0, r1, c0, c1, 0, al);
}

PmMatrixExpr* pm_expr_block_keep_shape(PmMatrixExpr* a, size_t r0, size_t r1, size_t c0, size_t c1,
                                       PmAllocator* al) {
    // Mode 1 asks for the pattern builder that keeps A's shape.
    return pm_expr_block_general(a, r0, r1, c0, c1, 1, al);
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
    // The output dimensions are the mask lengths; a NULL mask keeps A's dimension.
    const size_t m = row_mask ? row_mask->count : ap->m;
    const size_t n = col_mask ? col_mask->count : ap->n;
    std::vector<int32_t> rows, cols;
    bool built = true;  // out of memory in the scratch vectors gives NULL, A and the masks freed
    try {
        // rows lists the set positions in order; A's row k goes to rows[k].
        for (size_t i = 0; i < m; ++i)
            if (mask_set(row_mask, i)) rows.push_back(static_cast<int32_t>(i));
        for (size_t j = 0; j < n; ++j)
            if (mask_set(col_mask, j)) cols.push_back(static_cast<int32_t>(j));
    } catch (const std::bad_alloc&) {
        built = false;
    }
    // The masks are freed before the checks, since their set positions are already copied.
    free_masks(row_mask, col_mask, al);
    // A's dimensions must equal the set-entry counts. Example: A has 2 rows and the row mask is
    // {1,0,1,0}: rows = {0,2}, the result has 4 rows, and A's row 1 becomes row 2.
    if (!built || rows.size() != ap->m || cols.size() != ap->n) {
        pm_expr_destroy(a);  // or masks that do not match A's shape
        return nullptr;
    }
    std::vector<Entry> e;
    try {
        entries_of(ap, e);
    } catch (const std::bad_alloc&) {
        pm_expr_destroy(a);
        return nullptr;
    }
    // The remapping is increasing in both rows and columns, so the sorted entries keep A's entry
    // order and A's values line up with the new pattern.
    for (Entry& x : e) {
        x.col = cols[x.col];
        x.row = rows[x.row];
    }
    // No map is needed because entry order is unchanged.
    PmSparsityPattern* p = from_entries(m, n, e, nullptr, al);
    return passthrough_node(a, p, al);
}

PmMatrixExpr* pm_expr_embed(PmMatrixExpr* a, size_t rows_above, size_t rows_below,
                            size_t cols_before, size_t cols_after, PmAllocator* al) {
    // Nothing was handed over, so nothing is freed.
    if (!a) return nullptr;
    PmSparsityPattern* front = pm_pattern_prepend_columns(a->pattern, cols_before, al);
    PmSparsityPattern* p = front ? pm_pattern_append_columns(front, cols_after, al) : nullptr;
    // Only the intermediate pattern is freed; p is a separate pattern.
    if (front) pm_pattern_free(front, al);
    if (p) {
        // Rows are adjusted in place on p after the columns. Entry order stays A's, so the
        // pass-through node can evaluate A directly.
        pm_pattern_shift_rows(p, rows_above);
        pm_pattern_add_rows(p, rows_below);
    }
    return passthrough_node(a, p, al);
}

// Scaling by a scalar: a fixed one (kept in the node) or the value a borrowed double holds
// at each evaluation.
namespace {

struct ScaleState {
    PmMatrixExpr* a;
    // The fixed case points at value inside this same record, so the record must stay where it was
    // allocated.
    const double* factor;  // points at value for a fixed scalar
    double value;
    PmAllocator* al;
};

// A writes straight into out, which is then scaled in place. *factor is read at each call, so a
// change to the referenced double takes effect on the next evaluation. A's status is returned.
int scale_eval(const NeDaeArgs* args, PmRealVector* out, void* state) {
    ScaleState* s = static_cast<ScaleState*>(state);
    const int rc = s->a->evaluate(args, out, s->a->state);
    const double f = *s->factor;
    // The node shares A's pattern, so out holds exactly A's entry count.
    const size_t nnz = pm_pattern_nnz(s->a->pattern);
    for (size_t k = 0; k < nnz; ++k) out->data[k] *= f;
    return rc;
}

const NeDaeArgs* scale_args(const PmMatrixExpr* self) {
    const PmMatrixExpr* a = static_cast<ScaleState*>(self->state)->a;
    return a->args(a);
}

void scale_destroy(PmMatrixExpr* self) {
    ScaleState* s = static_cast<ScaleState*>(self->state);
    PmAllocator* al = s->al;
    pm_expr_destroy(s->a);
    pm_release(al, s);
    pm_release(al, self);
}

}  // namespace

PmMatrixExpr* pm_expr_ops::scale_node(PmMatrixExpr* a, const double* factor, double value,
                                      PmAllocator* al) {
    ScaleState* st = a ? pm_alloc<ScaleState>(al, 1) : nullptr;
    if (st) {
        *st = ScaleState{a, factor, value, al};
        // A fixed scalar is read through the same pointer as a referenced one.
        if (factor == nullptr) st->factor = &st->value;
        if (PmMatrixExpr* e =
                pm_expr_ops::make_expr(st, a->pattern, scale_eval, scale_args, scale_destroy, al))
            return e;
    }
    // This is reached when st or the record cannot be allocated; st may be NULL here.
    pm_release(al, st);
    pm_expr_destroy(a);
    return nullptr;
}

PmMatrixExpr* pm_expr_scale_by_ref(const double* s, PmMatrixExpr* a, PmAllocator* al) {
    if (s == nullptr) {
        pm_expr_destroy(a);
        return nullptr;
    }
    // value is not used, because factor is non-NULL.
    return pm_expr_ops::scale_node(a, s, 0.0, al);
}
