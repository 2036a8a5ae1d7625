// Matrix-function leaves and the basic nodes: constants, scaling, and the
// selection and constant-product shorthands.
#include <cstring>

#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/expr/pm_expr_ops.h"

using namespace pm_expr_ops;

// Constant leaf.
namespace {

// pattern and values are what evaluation reads. The owned_ fields are what destroy frees; they may
// be the same objects or NULL.
struct ConstState {
    const PmRealVector* values;
    const PmSparsityPattern* pattern;
    const NeDaeArgs* args;
    PmAllocator* al;
    PmRealVector* owned_values;
    PmSparsityPattern* owned_pattern;
    PmMatrixExpr* owned_inner;
};

// The argument block is ignored. out must have room for the pattern's entry count, and an empty
// pattern copies nothing.
int const_eval(const NeDaeArgs*, PmRealVector* out, void* state) {
    ConstState* s = static_cast<ConstState*>(state);
    const size_t nnz = pm_pattern_nnz(s->pattern);
    if (nnz) std::memcpy(out->data, s->values->data, nnz * sizeof(double));
    return 0;
}

// The argument block is the one fixed at creation.
const NeDaeArgs* const_args(const PmMatrixExpr* self) {
    return static_cast<ConstState*>(self->state)->args;
}

// Used both by destroy and by a failed create, so owned objects are released either way; inner may
// be NULL.
void const_release_owned(PmSparsityPattern* p, PmRealVector* v, PmMatrixExpr* inner,
                         PmAllocator* al) {
    if (v) pm_real_vector_free(v, al);
    if (p) pm_pattern_free(p, al);
    pm_expr_destroy(inner);
}

void const_destroy(PmMatrixExpr* self) {
    ConstState* s = static_cast<ConstState*>(self->state);
    PmAllocator* al = s->al;
    const_release_owned(s->owned_pattern, s->owned_values, s->owned_inner, al);
    pm_release(al, s);
    pm_release(al, self);
}

}  // namespace

PmMatrixExpr* pm_matfun_constant_create(const PmSparsityPattern* pattern,
                                        const PmRealVector* values,
                                        PmSparsityPattern* owned_pattern,
                                        PmRealVector* owned_values, const NeDaeArgs* args,
                                        PmMatrixExpr* owned_inner, PmAllocator* al) {
    ConstState* s = pm_alloc<ConstState>(al, 1);
    PmMatrixExpr* e = nullptr;
    // A NULL pattern or values counts as failure, just like an allocation failure, and the owned
    // objects are still freed below.
    if (s && pattern && values) {
        *s = ConstState{values, pattern, args, al, owned_values, owned_pattern, owned_inner};
        e = make_expr(s, pattern, const_eval, const_args, const_destroy, al);
        if (e) return e;
    }
    pm_release(al, s);
    const_release_owned(owned_pattern, owned_values, owned_inner, al);
    return nullptr;
}

PmMatrixExpr* pm_matfun_constant(const PmSparsityPattern* pattern, const PmRealVector* values,
                                 const NeDaeArgs* args, PmAllocator* al) {
    return pm_matfun_constant_create(pattern, values, nullptr, nullptr, args, nullptr, al);
}

PmMatrixExpr* pm_matfun_constant_owned(PmSparsityPattern* pattern, PmRealVector* values,
                                       const NeDaeArgs* args, PmAllocator* al) {
    // The same objects are both read and owned.
    return pm_matfun_constant_create(pattern, values, pattern, values, args, nullptr, al);
}

PmMatrixExpr* pm_matfun_constant_adopt(PmSparsityPattern* pattern, PmRealVector* values,
                                       PmMatrixExpr* inner, PmAllocator* al) {
    // inner's argument block is taken before the node owns inner; a NULL inner gives a NULL block.
    const NeDaeArgs* args = inner ? inner->args(inner) : nullptr;
    return pm_matfun_constant_create(pattern, values, pattern, values, args, inner, al);
}

PmMatrixExpr* pm_matfun_scaled(double a, PmMatrixExpr* f, PmAllocator* al) {
    // A NULL factor makes scale_node read the stored scalar a.
    return scale_node(f, nullptr, a, al);
}

PmMatrixExpr* pm_matfun_times_constant(PmMatrixExpr* f, const PmSparsityPattern* pattern,
                                       const PmRealVector* values, PmAllocator* al) {
    // The constant uses f's argument block. When f is NULL no constant is made, and
    // pm_expr_product receives two NULLs.
    PmMatrixExpr* c = f ? pm_matfun_constant(pattern, values, f->args(f), al) : nullptr;
    return pm_expr_product(f, c, al);
}

PmMatrixExpr* pm_matfun_select(PmMatrixExpr* f, PmBoolVector* row_mask, PmBoolVector* col_mask,
                               PmAllocator* al) {
    // Mode 0 selects the compacting pattern.
    return pm_expr_select(f, 0, row_mask, col_mask, al);
}
