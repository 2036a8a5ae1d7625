// Two-operand expression nodes: product, sum, constant left factor, horizontal concatenation.
#include "runtime/foundation/pm_expr.h"
#include "runtime/foundation/pm_expr_ops.h"

using namespace pm_expr_ops;

namespace {

enum class Op { product, sum };

// The node's state: the two operand expressions, which the node owns and destroys with itself;
// value buffers va and vb sized to each operand's nonzero count; the result pattern; the per-row
// work buffer the kernels accumulate into; and the allocator every piece came from.
struct BinaryState {
    PmMatrixExpr* a;
    PmMatrixExpr* b;
    PmRealVector* va;
    PmRealVector* vb;
    PmSparsityPattern* pattern;
    PmRealVector* work;  // result rows, zero between evaluations
    PmAllocator* al;
    Op op;
};

// Evaluates both operands into their own buffers, then merges them into out with the kernel for
// op, laid out by the result pattern. It returns 0 whatever the operands' evaluate calls return.
int binary_eval(const NeDaeArgs* args, PmRealVector* out, void* state) {
    BinaryState* s = static_cast<BinaryState*>(state);
    s->a->evaluate(args, s->va, s->a->state);
    s->b->evaluate(args, s->vb, s->b->state);
    if (s->op == Op::product)
        product_values(out->data, s->pattern, s->va->data, s->a->pattern, s->vb->data, s->b->pattern,
                       s->work->data);
    else
        sum_values(out->data, s->pattern, s->va->data, s->a->pattern, s->vb->data, s->b->pattern,
                   s->work->data);
    return 0;
}

// Reports the arguments of the second operand. For a constant left factor, that is the
// non-constant expression.
const NeDaeArgs* binary_args(const PmMatrixExpr* self) {
    const PmMatrixExpr* b = static_cast<BinaryState*>(self->state)->b;
    return b->args(b);
}

// Frees the operands, every buffer and the state block. The null checks let it run on a state that
// binary_node filled only in part.
void binary_free(BinaryState* s) {
    PmAllocator* al = s->al;
    pm_expr_destroy(s->a);
    pm_expr_destroy(s->b);
    if (s->va) pm_real_vector_free(s->va, al);
    if (s->vb) pm_real_vector_free(s->vb, al);
    if (s->pattern) pm_pattern_free(s->pattern, al);
    if (s->work) pm_real_vector_free(s->work, al);
    pm_release(al, s);
}

// The allocator is read before binary_free, because the state that holds it is gone afterwards.
void binary_destroy(PmMatrixExpr* self) {
    BinaryState* s = static_cast<BinaryState*>(self->state);
    PmAllocator* al = s->al;
    binary_free(s);
    pm_release(al, self);
}

// Takes ownership of a and b and destroys both on any failure. A product needs a's column count to
// equal b's row count (3x4 times 4x2 gives 3x2). A sum needs equal shapes.
PmMatrixExpr* binary_node(PmMatrixExpr* a, PmMatrixExpr* b, Op op, PmAllocator* al) {
    bool shapes_ok = a && b &&
                     (op == Op::product ? a->pattern->n == b->pattern->m
                                        : a->pattern->m == b->pattern->m && a->pattern->n == b->pattern->n);
    BinaryState* s = shapes_ok ? pm_alloc<BinaryState>(al, 1) : nullptr;
    if (!s) {
        pm_expr_destroy(a);
        pm_expr_destroy(b);
        return nullptr;
    }
    *s = BinaryState{a, b, nullptr, nullptr, nullptr, nullptr, al, op};
    s->va = pm_real_vector_new(pm_pattern_nnz(a->pattern), al);
    s->vb = pm_real_vector_new(pm_pattern_nnz(b->pattern), al);
    s->pattern = op == Op::product ? product_pattern(a->pattern, b->pattern, al)
                                   : sum_pattern(a->pattern, b->pattern, al);
    // One slot per row of a, which is also the result's row count for both ops. The kernels zero
    // each slot they read, so the buffer is all zero again after every evaluation.
    s->work = pm_real_vector_new(a->pattern->m, al);
    PmMatrixExpr* e = nullptr;
    if (s->va && s->vb && s->pattern && s->work)
        e = make_expr(s, s->pattern, binary_eval, binary_args, binary_destroy, al);
    if (!e) binary_free(s);
    return e;
}

}  // namespace

PmMatrixExpr* pm_expr_product(PmMatrixExpr* a, PmMatrixExpr* b, PmAllocator* al) {
    return binary_node(a, b, Op::product, al);
}

PmMatrixExpr* pm_expr_sum(PmMatrixExpr* a, PmMatrixExpr* b, PmAllocator* al) {
    return binary_node(a, b, Op::sum, al);
}

PmMatrixExpr* pm_expr_const_times(const PmSparsityPattern* c_pattern, const PmRealVector* c_values,
                                  PmMatrixExpr* a, PmAllocator* al) {
    // The constant shares a's arguments. If a is null, c is null too, and the product rejects
    // both.
    PmMatrixExpr* c = a ? pm_matfun_constant(c_pattern, c_values, a->args(a), al) : nullptr;
    return pm_expr_product(c, a, al);
}

// [A B]: B's columns shifted right of A's; the values are A's followed by B's.
PmMatrixExpr* pm_expr_hcat(PmMatrixExpr* a, PmMatrixExpr* b, PmAllocator* al) {
    if (!a || !b || a->pattern->m != b->pattern->m) {
        pm_expr_destroy(a);
        pm_expr_destroy(b);
        return nullptr;
    }
    std::vector<Entry> e;
    entries_of(a->pattern, e);
    const size_t na = e.size();
    entries_of(b->pattern, e);
    // B's entries move right by A's column count, and their src moves past A's values. With A 2x3
    // holding 4 nonzeros, a B entry at column 0 with src 1 becomes column 3 with src 5.
    for (size_t k = na; k < e.size(); ++k) {
        e[k].col += static_cast<int32_t>(a->pattern->n);
        e[k].src += static_cast<int32_t>(na);
    }
    PmIntVector* map = nullptr;
    // from_entries puts the entries in column-major order and records each one's source position
    // in map. The gather node uses that map to pick values from the concatenation.
    PmSparsityPattern* p = from_entries(a->pattern->m, a->pattern->n + b->pattern->n, e, &map, al);
    return gather_node(a, b, p, map, al);
}
