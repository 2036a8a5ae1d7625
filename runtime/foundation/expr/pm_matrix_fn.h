// Matrix functions: a sparse matrix whose pattern is fixed at construction and whose
// values are recomputed from an argument block at every evaluation. Trees of them are
// built once at set-up; evaluating the root only moves values through preallocated buffers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/foundation/core/pm_vector.h"

struct NeDaeArgs;
struct PmMatrixExpr;

// Writes one value per stored entry of the expression's pattern into out. Leaves over a
// system method return that method's status; constants and most combinators return 0, the
// pass-through and scaling nodes hand on their child's, and no combinator inspects it.
typedef int (*PmMatrixExprEvaluateFn)(const NeDaeArgs* args, PmRealVector* out, void* state);
// The argument block the expression's leaves were created over.
typedef const NeDaeArgs* (*PmMatrixExprArgsFn)(const PmMatrixExpr* self);
// Frees the expression, its private record and everything it owns.
typedef void (*PmMatrixExprDestroyFn)(PmMatrixExpr* self);

struct PmMatrixExpr {
    void* state;
    const PmSparsityPattern* pattern;  // owned by the expression or by what it borrows from
    PmMatrixExprEvaluateFn evaluate;
    PmMatrixExprArgsFn args;
    PmMatrixExprDestroyFn destroy;
};
static_assert(offsetof(PmMatrixExpr, state) == 0);
static_assert(offsetof(PmMatrixExpr, pattern) == 8);
static_assert(offsetof(PmMatrixExpr, evaluate) == 16);
static_assert(offsetof(PmMatrixExpr, args) == 24);
static_assert(offsetof(PmMatrixExpr, destroy) == 32);
static_assert(sizeof(PmMatrixExpr) == 40);

// Convenience calls through the record.
inline int pm_expr_evaluate(const PmMatrixExpr* e, const NeDaeArgs* args, PmRealVector* out) {
    return e->evaluate(args, out, e->state);
}
inline const NeDaeArgs* pm_expr_args(const PmMatrixExpr* e) { return e->args(e); }
inline void pm_expr_destroy(PmMatrixExpr* e) {
    if (e) e->destroy(e);
}

// Constant leaf. Base constructor: evaluate copies values out; destroy frees the owned
// values (as a real vector), the owned pattern and destroys the owned inner function.
PmMatrixExpr* pm_matfun_constant_create(const PmSparsityPattern* pattern,
                                        const PmRealVector* values,
                                        PmSparsityPattern* owned_pattern,
                                        PmRealVector* owned_values, const NeDaeArgs* args,
                                        PmMatrixExpr* owned_inner, PmAllocator* a);
// Borrows pattern and values.
PmMatrixExpr* pm_matfun_constant(const PmSparsityPattern* pattern, const PmRealVector* values,
                                 const NeDaeArgs* args, PmAllocator* a);
// Owns and frees pattern and values.
PmMatrixExpr* pm_matfun_constant_owned(PmSparsityPattern* pattern, PmRealVector* values,
                                       const NeDaeArgs* args, PmAllocator* a);
// Owns pattern, values and inner; the argument block is inner's.
PmMatrixExpr* pm_matfun_constant_adopt(PmSparsityPattern* pattern, PmRealVector* values,
                                       PmMatrixExpr* inner, PmAllocator* a);

// F * C with C a borrowed constant over F's argument block.
PmMatrixExpr* pm_matfun_times_constant(PmMatrixExpr* f, const PmSparsityPattern* pattern,
                                       const PmRealVector* values, PmAllocator* a);
// s * F on F's (borrowed) pattern.
PmMatrixExpr* pm_matfun_scaled(double s, PmMatrixExpr* f, PmAllocator* a);
// Compacting selection of the rows and columns whose mask entries are set (NULL keeps all).
PmMatrixExpr* pm_matfun_select(PmMatrixExpr* f, PmBoolVector* row_mask, PmBoolVector* col_mask,
                               PmAllocator* a);
// [F; G]: within each column F's entries come before G's.
PmMatrixExpr* pm_matfun_stack(PmMatrixExpr* f, PmMatrixExpr* g, PmAllocator* a);
