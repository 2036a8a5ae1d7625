// Pieces shared by the stages that compute their matrix methods as matrix functions.

#include "runtime/solvers/evaluators/ne_stage_tables.h"

#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"

// Writes nothing and reports 0; install uses it for the derivatives over run-time parameters.
int32_t ne_stage_no_op(NeSystem*, const NeDaeArgs*, void*) { return 0; }

int32_t ne_stage_all_false(NeSystem*, const NeDaeArgs*, void* result) {
    pm_bool_vector_zero(static_cast<PmBoolVector*>(result));
    return 0;
}

// Each stored entry raises the result to its column + 1 and its row + 1, and columns without
// entries add nothing. For entries (row 4, column 1) and (row 0, column 2), the candidates are 2,
// 5, 1 and 3, so the result is 5.
uint64_t ne_pattern_extent(const PmSparsityPattern* p) {
    uint64_t last = 0;
    for (size_t j = 0; j < p->n; ++j)
        for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k) {
            if (j + 1 > last) last = j + 1;
            const uint64_t row = static_cast<uint64_t>(p->ir[k]) + 1;
            if (row > last) last = row;
        }
    return last;
}

PmSparsityPattern* ne_system_pattern_at(NeSystem* s, const NeDaeArgs* args, int k, PmAllocator* a) {
    // The system's pattern is copied under the allocator and then released through releaser k, so
    // the returned copy is freed with pm_pattern_free.
    auto* p = static_cast<PmSparsityPattern*>(s->w400_eval_into_new(s, args, a, k));
    if (!p) return nullptr;
    PmSparsityPattern* q = pm_pattern_dup(p, a);
    s->free[k](p, a);
    return q;
}

PmMatrixExpr* ne_pattern_method_constant(NeSystem* s, const NeDaeArgs* args, int k,
                                         PmAllocator* a) {
    PmSparsityPattern* p = ne_system_pattern_at(s, args, k, a);
    // The values vector has one slot per stored entry of the pattern; if it fails, the pattern is
    // freed here.
    PmRealVector* v = p ? pm_real_vector_new(pm_pattern_nnz(p), a) : nullptr;
    if (!v) {
        if (p) pm_pattern_free(p, a);
        return nullptr;
    }
    // Pattern and values are passed to pm_matfun_constant_owned.
    return pm_matfun_constant_owned(p, v, args, a);
}

PmSparseMatrix* ne_method_product_expansion(NeSystem* s, const NeDaeArgs* args, int k,
                                            const PmSparseMatrix* left, const PmSparseMatrix* right,
                                            PmAllocator* a) {
    PmSparsityPattern* p = ne_system_pattern_at(s, args, k, a);
    if (!p) return nullptr;
    PmSparsityPattern* kp = nullptr;
    PmRealVector* kv = nullptr;
    // left may be NULL and is then passed as NULL pattern and values; right is always
    // dereferenced.
    const int rc =
        pm_sparse_product_expand(&kp, &kv, p, left ? left->pattern : nullptr, right->pattern,
                                 left ? left->values : nullptr, right->values, a);
    // The expansion has already built kp and kv, so the method pattern is no longer needed.
    pm_pattern_free(p, a);
    // The matrix record is allocated only when the expansion reported 0; either failure frees the
    // partial results.
    PmSparseMatrix* m = rc == 0 ? pm_alloc<PmSparseMatrix>(a, 1) : nullptr;
    if (!m) {
        if (kp) pm_pattern_free(kp, a);
        if (kv) pm_real_vector_free(kv, a);
        return nullptr;
    }
    *m = PmSparseMatrix{kp, kv, a};
    return m;
}
