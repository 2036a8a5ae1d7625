// Two-operand expression nodes: product, sum, constant left factor, horizontal
// concatenation, and the vertical stack of matrix functions.
#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/expr/pm_expr_ops.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"

using namespace pm_expr_ops;

namespace {

// Op picks both the shape rule in shapes_fit and the combining kernel in binary_eval; the stack
// reuses the sum kernel on shifted patterns.
enum class Op { product, sum, stack };

// Product and sum: C = op(A, B) on a pattern fixed here. The stack evaluates
// [F; G] as the sum of F widened by G's rows and G shifted below F.
struct BinaryState {
    PmMatrixExpr* a;
    PmMatrixExpr* b;
    // Scratch buffers sized to the nonzero counts of a and b; each child evaluates into its own
    // buffer before the two are combined.
    PmRealVector* va;
    PmRealVector* vb;
    // The result pattern, owned by the node; for the stack it is the sum of pa and pb.
    PmSparsityPattern* pattern;
    // Allocated at construction with one entry per row of the result.
    PmRealVector* work;  // result rows, zero between evaluations
    PmAllocator* al;
    Op op;
    // pa is a's pattern with b's row count added below it, and pb is b's pattern moved down by a's
    // row count, so both have the stacked height and cover disjoint rows.
    PmSparsityPattern* pa;  // stack only: the shifted operand patterns
    PmSparsityPattern* pb;
};

// Both children are evaluated again on every call before their values are combined; this always
// returns 0.
int binary_eval(const NeDaeArgs* args, PmRealVector* out, void* state) {
    BinaryState* s = static_cast<BinaryState*>(state);
    s->a->evaluate(args, s->va, s->a->state);
    s->b->evaluate(args, s->vb, s->b->state);
    switch (s->op) {
        case Op::product:
            pm_values_product(out, s->pattern, s->va, s->a->pattern, s->vb, s->b->pattern, s->work);
            break;
        case Op::sum:
            pm_values_sum(out, s->pattern, s->va, s->a->pattern, s->vb, s->b->pattern, s->work);
            break;
        // pa and pb cover disjoint rows, so the sum puts F's values in the top rows and G's below
        // them, with no overlap.
        case Op::stack:
            pm_values_sum(out, s->pattern, s->va, s->pa, s->vb, s->pb, s->work);
            break;
    }
    return 0;
}

// Product and sum nodes report b's argument block; only the stack uses args_of_a.
const NeDaeArgs* args_of_b(const PmMatrixExpr* self) {
    const PmMatrixExpr* b = static_cast<BinaryState*>(self->state)->b;
    return b->args(b);
}

const NeDaeArgs* args_of_a(const PmMatrixExpr* self) {
    const PmMatrixExpr* a = static_cast<BinaryState*>(self->state)->a;
    return a->args(a);
}

// Also serves as binary_node's failure path, so members not built yet are NULL and skipped; both
// children are destroyed in every case.
void binary_free(BinaryState* s) {
    PmAllocator* al = s->al;
    pm_expr_destroy(s->a);
    pm_expr_destroy(s->b);
    if (s->va) pm_real_vector_free(s->va, al);
    if (s->vb) pm_real_vector_free(s->vb, al);
    if (s->pattern) pm_pattern_free(s->pattern, al);
    if (s->work) pm_real_vector_free(s->work, al);
    if (s->pa) pm_pattern_free(s->pa, al);
    if (s->pb) pm_pattern_free(s->pb, al);
    pm_release(al, s);
}

// The allocator is read before binary_free, because binary_free releases s.
void binary_destroy(PmMatrixExpr* self) {
    BinaryState* s = static_cast<BinaryState*>(self->state);
    PmAllocator* al = s->al;
    binary_free(s);
    pm_release(al, self);
}

// A NULL operand never fits. A product needs a's column count to equal b's row count, a sum needs
// equal shapes, and a stack needs equal column counts.
bool shapes_fit(const PmMatrixExpr* a, const PmMatrixExpr* b, Op op) {
    if (!a || !b) return false;
    const PmSparsityPattern* p = a->pattern;
    const PmSparsityPattern* q = b->pattern;
    switch (op) {
        case Op::product:
            return p->n == q->m;
        case Op::sum:
            return p->m == q->m && p->n == q->n;
        case Op::stack:
            return p->n == q->n;
    }
    return false;
}

// Takes over a and b on every path. Example: a product of a 2x3 and a 3x4 operand gives a 2x4
// pattern and a work vector of length 2.
PmMatrixExpr* binary_node(PmMatrixExpr* a, PmMatrixExpr* b, Op op, PmAllocator* al) {
    BinaryState* s = shapes_fit(a, b, op) ? pm_alloc<BinaryState>(al, 1) : nullptr;
    if (!s) {
        pm_expr_destroy(a);
        pm_expr_destroy(b);
        return nullptr;
    }
    *s = BinaryState{a, b, nullptr, nullptr, nullptr, nullptr, al, op, nullptr, nullptr};
    s->va = pm_real_vector_new(pm_pattern_nnz(a->pattern), al);
    s->vb = pm_real_vector_new(pm_pattern_nnz(b->pattern), al);
    bool ok = s->va && s->vb;
    if (ok && op == Op::product) {
        s->pattern = pm_pattern_product(a->pattern, b->pattern, al);
    } else if (ok && op == Op::sum) {
        s->pattern = pm_pattern_sum(a->pattern, b->pattern, al);
    } else if (ok) {
        s->pa = pm_pattern_dup(a->pattern, al);
        s->pb = pm_pattern_dup(b->pattern, al);
        if (s->pa && s->pb) {
            // Example: F has 2 rows and G has 1. pa keeps F's rows 0-1 at height 3, and pb moves
            // G's row to index 2.
            pm_pattern_add_rows(s->pa, b->pattern->m);
            pm_pattern_shift_rows(s->pb, a->pattern->m);
            s->pattern = pm_pattern_sum(s->pa, s->pb, al);
        }
    }
    if (s->pattern) s->work = pm_real_vector_new(s->pattern->m, al);
    PmMatrixExpr* e = nullptr;
    if (s->pattern && s->work)
        e = make_expr(s, s->pattern, binary_eval, op == Op::stack ? args_of_a : args_of_b,
                      binary_destroy, al);
    // On any failure, freeing the partial state also destroys both operands.
    if (!e) binary_free(s);
    return e;
}

// [A B]: the result lists A's entries, then B's, so both evaluate straight into it.
struct HcatState {
    PmMatrixExpr* a;
    PmMatrixExpr* b;
    PmSparsityPattern* pattern;
    PmAllocator* al;
};

int hcat_eval(const NeDaeArgs* args, PmRealVector* out, void* state) {
    HcatState* s = static_cast<HcatState*>(state);
    const size_t na = pm_pattern_nnz(s->a->pattern);
    // These are views into out, not copies: a fills its first na entries and b the rest. A NULL
    // out->data is passed on as NULL to both children.
    PmRealVector va{na, out->data};
    PmRealVector vb{pm_pattern_nnz(s->b->pattern), out->data ? out->data + na : nullptr};
    s->a->evaluate(args, &va, s->a->state);
    s->b->evaluate(args, &vb, s->b->state);
    return 0;
}

const NeDaeArgs* hcat_args(const PmMatrixExpr* self) {
    const PmMatrixExpr* a = static_cast<HcatState*>(self->state)->a;
    return a->args(a);
}

void hcat_free(HcatState* s) {
    PmAllocator* al = s->al;
    pm_expr_destroy(s->a);
    pm_expr_destroy(s->b);
    if (s->pattern) pm_pattern_free(s->pattern, al);
    pm_release(al, s);
}

void hcat_destroy(PmMatrixExpr* self) {
    HcatState* s = static_cast<HcatState*>(self->state);
    PmAllocator* al = s->al;
    hcat_free(s);
    pm_release(al, self);
}

}  // namespace

PmMatrixExpr* pm_expr_product(PmMatrixExpr* a, PmMatrixExpr* b, PmAllocator* al) {
    return binary_node(a, b, Op::product, al);
}

PmMatrixExpr* pm_expr_sum(PmMatrixExpr* a, PmMatrixExpr* b, PmAllocator* al) {
    return binary_node(a, b, Op::sum, al);
}

// [F; G]: F and G must have the same column count.
PmMatrixExpr* pm_matfun_stack(PmMatrixExpr* f, PmMatrixExpr* g, PmAllocator* al) {
    return binary_node(f, g, Op::stack, al);
}

PmMatrixExpr* pm_expr_const_times(const PmSparsityPattern* c_pattern, const PmRealVector* c_values,
                                  PmMatrixExpr* a, PmAllocator* al) {
    // c_pattern and c_values are borrowed. A NULL a leaves c NULL, so binary_node's shape check
    // fails and returns NULL.
    PmMatrixExpr* c = a ? pm_matfun_constant(c_pattern, c_values, a->args(a), al) : nullptr;
    return pm_expr_product(c, a, al);
}

PmMatrixExpr* pm_expr_hcat(PmMatrixExpr* a, PmMatrixExpr* b, PmAllocator* al) {
    // Both operands must have the same row count; otherwise both are destroyed and NULL is
    // returned.
    HcatState* s =
        (a && b && a->pattern->m == b->pattern->m) ? pm_alloc<HcatState>(al, 1) : nullptr;
    if (!s) {
        pm_expr_destroy(a);
        pm_expr_destroy(b);
        return nullptr;
    }
    *s = HcatState{a, b, pm_pattern_hcat(a->pattern, b->pattern, al), al};
    PmMatrixExpr* e =
        s->pattern ? make_expr(s, s->pattern, hcat_eval, hcat_args, hcat_destroy, al) : nullptr;
    if (!e) hcat_free(s);
    return e;
}
