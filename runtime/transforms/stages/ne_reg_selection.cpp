// The pairing matrix of the regularisation term: redundant equations whose combined
// residual is small, matched one to one with undetermined variable directions.

#include <cmath>
#include <vector>

#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/transforms/stages/ne_reg_term.h"

namespace {

// State of the pairing expression. It owns A', W, the pattern and every vector. It holds the
// residual evaluator without owning it.
struct Selection {
    PmMatrixExpr* a_dep;
    PmMatrixExpr* w;
    NePatternEvaluator* residual;
    double limit;  // threshold / sqrt(equations)
    PmSparsityPattern* pattern;
    PmRealVector* a_values;
    PmRealVector* w_values;
    PmRealVector* f;
    PmRealVector* y;
    PmBoolVector* available;
    PmBoolVector* w_rows;  // rows of W holding a nonzero value
    PmAllocator* allocator;
};

// A row of A' is available when it holds a nonzero value and |(A' f)_i| is within limit. Each
// column j of the pattern (row j of W), if W's row j is nonzero, gets a 1 at its first available
// equation, and that equation is then used up. Example: equations {1,4}, directions {0,2}: column
// 0 takes 1, column 2 takes 4. If equation 1 is unavailable, column 0 takes 4 and column 2 gets
// nothing. Entries not chosen stay 0.
int evaluate(const NeDaeArgs* args, PmRealVector* out, void* state) {
    auto* s = static_cast<Selection*>(state);
    pm_expr_evaluate(s->a_dep, args, s->a_values);
    pm_expr_evaluate(s->w, args, s->w_values);
    pm_sparse_row_nonzero_mask(s->available, s->a_dep->pattern, s->a_values);
    s->residual->evaluate(args, s->f, s->residual->state);
    pm_real_vector_zero(s->y);
    pm_sparse_mul_add(s->y, s->a_values, s->a_dep->pattern, s->f);
    for (size_t i = 0; i < s->y->count; ++i)
        if (std::fabs(s->y->data[i]) > s->limit) s->available->data[i] = 0;
    pm_sparse_row_nonzero_mask(s->w_rows, s->w->pattern, s->w_values);
    pm_real_vector_zero(out);
    const PmSparsityPattern* p = s->pattern;
    for (size_t j = 0; j < p->n; ++j) {
        if (s->w_rows->data[j] == 0) continue;
        for (int32_t e = p->jc[j]; e < p->jc[j + 1]; ++e) {
            if (s->available->data[p->ir[e]] == 0) continue;
            out->data[e] = 1.0;
            s->available->data[p->ir[e]] = 0;
            break;
        }
    }
    return 0;
}

// The pairing's argument block is the one A' was built over.
const NeDaeArgs* arguments(const PmMatrixExpr* self) {
    return pm_expr_args(static_cast<Selection*>(self->state)->a_dep);
}

// Every member is checked for null, so this also undoes a partly built state. The residual
// evaluator is borrowed and not destroyed.
void destroy_state(Selection* s) {
    PmAllocator* a = s->allocator;
    pm_expr_destroy(s->a_dep);
    pm_expr_destroy(s->w);
    if (s->pattern) pm_pattern_free(s->pattern, a);
    for (PmRealVector* v : {s->a_values, s->w_values, s->f, s->y})
        if (v) pm_real_vector_free(v, a);
    for (PmBoolVector* v : {s->available, s->w_rows})
        if (v) pm_bool_vector_free(v, a);
    a->release(a, s);
}

// The allocator is read before destroy_state releases the record that holds it.
void destroy(PmMatrixExpr* self) {
    PmAllocator* a = static_cast<Selection*>(self->state)->allocator;
    destroy_state(static_cast<Selection*>(self->state));
    a->release(a, self);
}

// Every (equation, direction) pair between the rows of A' and the rows of W with entries.
PmSparsityPattern* pairing_pattern(const PmSparsityPattern* a_dep, const PmSparsityPattern* w,
                                   PmAllocator* a) {
    // Pattern with A'.m rows and W.m columns. Each column for a row of W with entries lists every
    // equation row that has entries in A'. Other columns are empty. Example: A' rows {0,3}, W rows
    // {1}, W.m = 3 gives jc = [0,0,2,2] and ir = [0,3], with 2 entries in total.
    std::vector<uint8_t> eq(a_dep->m, 0), dir(w->m, 0);
    for (size_t e = 0; e < pm_pattern_nnz(a_dep); ++e) eq[a_dep->ir[e]] = 1;
    for (size_t e = 0; e < pm_pattern_nnz(w); ++e) dir[w->ir[e]] = 1;
    std::vector<int32_t> rows;
    for (size_t i = 0; i < eq.size(); ++i)
        if (eq[i]) rows.push_back(static_cast<int32_t>(i));
    size_t columns = 0;
    for (uint8_t d : dir) columns += d;
    PmSparsityPattern* p = pm_pattern_new(rows.size() * columns, a_dep->m, w->m, a);
    if (p == nullptr) return nullptr;
    int32_t e = 0;
    for (size_t j = 0; j < w->m; ++j) {
        p->jc[j] = e;
        if (dir[j])
            for (int32_t r : rows) p->ir[e++] = r;
    }
    p->jc[w->m] = e;
    return p;
}

}  // namespace

PmMatrixExpr* ne_reg_selection_create(PmMatrixExpr* A_dep, PmMatrixExpr* W,
                                      NePatternEvaluator* residual, double threshold,
                                      PmAllocator* a) {
    // A missing input frees the two expressions taken over, but leaves the borrowed residual
    // alone.
    auto* s = A_dep && W && residual ? pm_alloc<Selection>(a, 1) : nullptr;
    if (s == nullptr) {
        pm_expr_destroy(A_dep);
        pm_expr_destroy(W);
        return nullptr;
    }
    const size_t m = A_dep->pattern->m;
    s->a_dep = A_dep;
    s->w = W;
    s->residual = residual;
    s->allocator = a;
    // Example: threshold 1e-6 over 4 equations gives a limit of 5e-7.
    s->limit = threshold / std::sqrt(static_cast<double>(m));
    s->pattern = pairing_pattern(A_dep->pattern, W->pattern, a);
    s->a_values = pm_real_vector_new(pm_pattern_nnz(A_dep->pattern), a);
    s->w_values = pm_real_vector_new(pm_pattern_nnz(W->pattern), a);
    s->f = pm_real_vector_new(m, a);
    s->y = pm_real_vector_new(m, a);
    s->available = pm_bool_vector_new(m, a);
    s->w_rows = pm_bool_vector_new(W->pattern->m, a);
    auto* self = pm_alloc<PmMatrixExpr>(a, 1);
    // Every allocation is checked at once. Each field of s was assigned above, so destroy_state
    // sees null only for a part that failed.
    if (self == nullptr || !s->pattern || !s->a_values || !s->w_values || !s->f || !s->y ||
        !s->available || !s->w_rows) {
        pm_release(a, self);
        destroy_state(s);
        return nullptr;
    }
    *self = {s, s->pattern, evaluate, arguments, destroy};
    return self;
}
