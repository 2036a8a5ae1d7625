// Generic expression nodes: value gathers from one or two children, and children
// evaluated straight into a re-shaped pattern.
#include "runtime/foundation/expr/pm_expr_ops.h"

namespace pm_expr_ops {

namespace {

// Gathers values: output entry k is buf[map[k]], where buf holds a's values followed by b's.
struct GatherState {
    PmMatrixExpr* a;
    PmMatrixExpr* b;
    PmRealVector* buf;  // A's values then B's
    // One index into buf per output entry; its count sets how many entries of out are written.
    PmIntVector* map;
    PmSparsityPattern* pattern;
    PmAllocator* al;
};

// Example: a has 3 entries and b has 2, so buf holds a's values at 0-2 and b's at 3-4; a map of
// {4, 0} gives out = {b's second value, a's first value}.
int gather_eval(const NeDaeArgs* args, PmRealVector* out, void* state) {
    GatherState* s = static_cast<GatherState*>(state);
    PmRealVector va{pm_pattern_nnz(s->a->pattern), s->buf->data};
    s->a->evaluate(args, &va, s->a->state);
    // b is optional; without it the map may only index a's values.
    if (s->b) {
        PmRealVector vb{pm_pattern_nnz(s->b->pattern), s->buf->data + va.count};
        s->b->evaluate(args, &vb, s->b->state);
    }
    const int32_t* map = s->map->data;
    const double* buf = s->buf->data;
    const size_t n = s->map->count;
    for (size_t k = 0; k < n; ++k) out->data[k] = buf[map[k]];
    return 0;
}

const NeDaeArgs* gather_args(const PmMatrixExpr* self) {
    const PmMatrixExpr* a = static_cast<GatherState*>(self->state)->a;
    return a->args(a);
}

// Members that are NULL are skipped, so this also runs on partly built state.
void gather_free(GatherState* s) {
    PmAllocator* al = s->al;
    pm_expr_destroy(s->a);
    pm_expr_destroy(s->b);
    if (s->buf) pm_real_vector_free(s->buf, al);
    if (s->map) pm_int_vector_free(s->map, al);
    if (s->pattern) pm_pattern_free(s->pattern, al);
    pm_release(al, s);
}

void gather_destroy(PmMatrixExpr* self) {
    GatherState* s = static_cast<GatherState*>(self->state);
    PmAllocator* al = s->al;
    gather_free(s);
    pm_release(al, self);
}

// Changes only the pattern: the child writes straight into out, so its values, in order, become
// the entries of the new pattern.
struct PassState {
    PmMatrixExpr* a;
    PmSparsityPattern* pattern;
    PmAllocator* al;
};

int pass_eval(const NeDaeArgs* args, PmRealVector* out, void* state) {
    PassState* s = static_cast<PassState*>(state);
    // The child's status is returned unchanged.
    return s->a->evaluate(args, out, s->a->state);
}

const NeDaeArgs* pass_args(const PmMatrixExpr* self) {
    const PmMatrixExpr* a = static_cast<PassState*>(self->state)->a;
    return a->args(a);
}

void pass_destroy(PmMatrixExpr* self) {
    PassState* s = static_cast<PassState*>(self->state);
    PmAllocator* al = s->al;
    pm_expr_destroy(s->a);
    if (s->pattern) pm_pattern_free(s->pattern, al);
    pm_release(al, s);
    pm_release(al, self);
}

}  // namespace

// Takes over a, b, pattern and map. a, pattern and map are required, while b may be NULL; every
// failure frees whatever was handed over.
PmMatrixExpr* gather_node(PmMatrixExpr* a, PmMatrixExpr* b, PmSparsityPattern* pattern,
                          PmIntVector* map, PmAllocator* al) {
    GatherState* s = pm_alloc<GatherState>(al, 1);
    if (!s) {
        pm_expr_destroy(a);
        pm_expr_destroy(b);
        if (map) pm_int_vector_free(map, al);
        if (pattern) pm_pattern_free(pattern, al);
        return nullptr;
    }
    *s = GatherState{a, b, nullptr, map, pattern, al};
    // The check comes after the state is filled, so gather_free can release the given operands
    // together.
    if (!a || !pattern || !map) {
        gather_free(s);
        return nullptr;
    }
    const size_t nbuf = pm_pattern_nnz(a->pattern) + (b ? pm_pattern_nnz(b->pattern) : 0);
    s->buf = pm_real_vector_new(nbuf, al);
    PmMatrixExpr* e =
        s->buf ? make_expr(s, pattern, gather_eval, gather_args, gather_destroy, al) : nullptr;
    if (!e) gather_free(s);
    return e;
}

// Takes over a and pattern; any failure destroys a and frees the pattern.
PmMatrixExpr* passthrough_node(PmMatrixExpr* a, PmSparsityPattern* pattern, PmAllocator* al) {
    PassState* s = pm_alloc<PassState>(al, 1);
    PmMatrixExpr* e = nullptr;
    if (s && a && pattern) {
        *s = PassState{a, pattern, al};
        e = make_expr(s, pattern, pass_eval, pass_args, pass_destroy, al);
        if (e) return e;
    }
    pm_release(al, s);
    pm_expr_destroy(a);
    if (pattern) pm_pattern_free(pattern, al);
    return nullptr;
}

}  // namespace pm_expr_ops
