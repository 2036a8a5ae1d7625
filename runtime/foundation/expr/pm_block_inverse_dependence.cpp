// Dependence expressions: dense pivoted QR over the nonempty rows of A decides which
// columns depend on others. Fixed columns are factored once; retested columns continue
// that factorisation at every evaluation.
#include <algorithm>
#include <new>
#include <vector>

#include "runtime/foundation/expr/pm_block_inverse.h"
#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/linsolve/pm_qr.h"

namespace {

struct Dependence {
    PmAllocator* allocator;
    PmMatrixExpr* A;
    PmIntVector* row_of;  // A row -> dense row (-1 for empty rows)
    PmRealVector* a_values;
    PmIntVector* retested;       // retested columns, increasing
    PmDenseQrSolver* qr;         // rows = nonempty rows, columns = nonempty columns
    size_t r0;                   // rank of the fixed columns
    size_t o;                    // r0 + number of retested columns
    PmIntVector* slots;          // (retested) x o result entries
    PmSparsityPattern* pattern;  // n x n
    PmRealVector* constants;     // one per result entry
    PmIntVector* kept;           // column -> kept position (-1 when not kept)
    PmIntVector* fixed_at;       // pivot position < r0 -> fixed independent column
};

// Column c of A (values from vals) into dense column d of the QR matrix.
void fill_column(Dependence* s, size_t c, size_t d) {
    PmDenseMatrix* D = s->qr->matrix;
    double* col = D->values + d * D->m;
    std::fill(col, col + D->m, 0.0);
    const PmSparsityPattern* p = s->A->pattern;
    for (int k = p->jc[c]; k < p->jc[c + 1]; ++k)
        col[s->row_of->data[p->ir[k]]] = s->a_values->data[k];
}

int dep_evaluate(const NeDaeArgs* args, PmRealVector* out, void* state) {
    auto* s = static_cast<Dependence*>(state);
    const size_t nnz = pm_pattern_nnz(s->pattern);
    for (size_t k = 0; k < nnz; ++k) out->data[k] = s->constants->data[k];
    const size_t nret = s->retested->count;
    if (nret == 0) return 0;
    pm_expr_evaluate(s->A, args, s->a_values);
    for (size_t t = 0; t < nret; ++t)
        fill_column(s, static_cast<size_t>(s->retested->data[t]), s->r0 + t);
    PmDenseQrSolver* qr = s->qr;
    const size_t r1 = static_cast<size_t>(qr->factor(qr, s->r0, s->o));
    qr->dependency_coefficients(qr);
    const PmDenseMatrix* D = qr->matrix;
    // Column of A at each pivot position.
    auto column_at = [&](size_t pos) -> int32_t {
        if (pos < s->r0) return s->fixed_at->data[pos];
        return s->retested->data[qr->permutation->data[pos] - static_cast<int32_t>(s->r0)];
    };
    for (size_t pos = r1; pos < s->o; ++pos) {
        const size_t t = static_cast<size_t>(qr->permutation->data[pos]) - s->r0;
        const int32_t* slot = s->slots->data + t * s->o;
        out->data[slot[s->kept->data[s->retested->data[t]]]] = 1.0;
        for (size_t q = 0; q < r1; ++q)
            out->data[slot[s->kept->data[column_at(q)]]] = -D->values[q + pos * D->m];
    }
    return 0;
}

const NeDaeArgs* dep_args(const PmMatrixExpr* self) {
    return pm_expr_args(static_cast<Dependence*>(self->state)->A);
}

// Frees the state and everything it holds; members not yet built are NULL.
void dep_free(Dependence* s) {
    PmAllocator* al = s->allocator;
    pm_expr_destroy(s->A);
    pm_int_vector_free(s->row_of, al);
    pm_real_vector_free(s->a_values, al);
    pm_int_vector_free(s->retested, al);
    if (s->qr) s->qr->destroy(s->qr);
    pm_int_vector_free(s->slots, al);
    pm_pattern_free(s->pattern, al);
    pm_real_vector_free(s->constants, al);
    pm_int_vector_free(s->kept, al);
    pm_int_vector_free(s->fixed_at, al);
    pm_release(al, s);
}

void dep_destroy(PmMatrixExpr* self) {
    PmAllocator* al = static_cast<Dependence*>(self->state)->allocator;
    dep_free(static_cast<Dependence*>(self->state));
    pm_release(al, self);
}

// The core over the compacted matrix: retest[j] marks the columns tested at every evaluation.
// Takes over A; NULL (with A freed) when A is NULL or an allocation fails.
PmMatrixExpr* dependence_core(PmMatrixExpr* A, const std::vector<uint8_t>& retest,
                              PmAllocator* al) {
    auto* s = A ? pm_alloc<Dependence>(al, 1) : nullptr;
    if (!s) {
        pm_expr_destroy(A);
        return nullptr;
    }
    *s = Dependence{};
    s->allocator = al;
    s->A = A;
    auto fail = [s]() -> PmMatrixExpr* {
        dep_free(s);
        return nullptr;
    };
    // Out of memory in the scratch vectors fails like any other allocation.
    try {
        const PmSparsityPattern* p = A->pattern;
        const size_t n = p->n, m = p->m;

        // Nonempty rows and columns.
        s->row_of = pm_int_vector_new(m, al);
        if (!s->row_of) return fail();
        std::fill(s->row_of->data, s->row_of->data + m, -1);
        for (size_t k = 0; k < pm_pattern_nnz(p); ++k) s->row_of->data[p->ir[k]] = 0;
        size_t mr = 0;
        for (size_t i = 0; i < m; ++i)
            if (s->row_of->data[i] == 0) s->row_of->data[i] = static_cast<int32_t>(mr++);
        std::vector<int32_t> fixed_cols, ret_cols;
        size_t nonempty = 0;
        for (size_t j = 0; j < n; ++j) {
            if (p->jc[j + 1] == p->jc[j]) continue;
            ++nonempty;
            (retest[j] ? ret_cols : fixed_cols).push_back(static_cast<int32_t>(j));
        }

        s->a_values = pm_real_vector_new(pm_pattern_nnz(p), al);
        if (!s->a_values) return fail();
        pm_expr_evaluate(A, pm_expr_args(A), s->a_values);
        s->qr = pm_dense_qr_solver_new(mr, nonempty, al);
        if (!s->qr) return fail();
        for (size_t t = 0; t < fixed_cols.size(); ++t)
            fill_column(s, static_cast<size_t>(fixed_cols[t]), t);
        s->r0 = static_cast<size_t>(s->qr->factor(s->qr, 0, fixed_cols.size()));
        s->qr->dependency_coefficients(s->qr);
        s->o = s->r0 + ret_cols.size();

        // Classify: -2 empty, -3 retested, else the fixed column's pivot position.
        std::vector<int32_t> cls(n, -2);
        for (int32_t j : ret_cols) cls[j] = -3;
        s->fixed_at = pm_int_vector_new(s->r0, al);
        if (!s->fixed_at) return fail();
        for (size_t pos = 0; pos < fixed_cols.size(); ++pos) {
            const int32_t j = fixed_cols[s->qr->permutation->data[pos]];
            cls[j] = static_cast<int32_t>(pos);
            if (pos < s->r0) s->fixed_at->data[pos] = j;
        }
        s->kept = pm_int_vector_new(n, al);
        if (!s->kept) return fail();
        std::vector<int32_t> kept_cols;
        for (size_t j = 0; j < n; ++j) {
            const bool keep = cls[j] == -3 || (cls[j] >= 0 && static_cast<size_t>(cls[j]) < s->r0);
            s->kept->data[j] = keep ? static_cast<int32_t>(kept_cols.size()) : -1;
            if (keep) kept_cols.push_back(static_cast<int32_t>(j));
        }

        // Result pattern and constant values, column by column.
        std::vector<int32_t> jc(n + 1, 0), ir;
        std::vector<double> val;
        const PmDenseMatrix* D = s->qr->matrix;
        for (size_t j = 0; j < n; ++j) {
            jc[j] = static_cast<int32_t>(ir.size());
            const int32_t c = cls[j];
            if (c == -2) {
                ir.push_back(static_cast<int32_t>(j));
                val.push_back(1.0);
            } else if (c == -3) {
                for (int32_t k : kept_cols) {
                    ir.push_back(k);
                    val.push_back(0.0);
                }
            } else if (static_cast<size_t>(c) >= s->r0) {
                std::vector<std::pair<int32_t, double>> e{{static_cast<int32_t>(j), 1.0}};
                for (size_t q = 0; q < s->r0; ++q) {
                    const double coef = D->values[q + static_cast<size_t>(c) * D->m];
                    if (coef != 0.0) e.push_back({s->fixed_at->data[q], -coef});
                }
                std::sort(e.begin(), e.end());
                for (const auto& [row, v] : e) {
                    ir.push_back(row);
                    val.push_back(v);
                }
            }
        }
        jc[n] = static_cast<int32_t>(ir.size());
        s->pattern = pm_pattern_new(ir.size(), n, n, al);
        s->constants = pm_real_vector_new(val.size(), al);
        s->retested = pm_int_vector_new(ret_cols.size(), al);
        s->slots = pm_int_vector_new(ret_cols.size() * s->o, al);
        if (!s->pattern || !s->constants || !s->retested || !s->slots) return fail();
        std::copy(jc.begin(), jc.end(), s->pattern->jc);
        std::copy(ir.begin(), ir.end(), s->pattern->ir);
        std::copy(val.begin(), val.end(), s->constants->data);
        std::copy(ret_cols.begin(), ret_cols.end(), s->retested->data);
        for (size_t t = 0; t < ret_cols.size(); ++t)
            for (size_t kp = 0; kp < s->o; ++kp)
                s->slots->data[t * s->o + kp] = jc[ret_cols[t]] + static_cast<int32_t>(kp);

        auto* self = pm_alloc<PmMatrixExpr>(al, 1);
        if (!self) return fail();
        *self = {s, s->pattern, dep_evaluate, dep_args, dep_destroy};
        return self;
    } catch (const std::bad_alloc&) {
        return fail();
    }
}

PmBoolVector* dup_mask(const PmBoolVector* m, PmAllocator* al) { return pm_bool_vector_dup(m, al); }

}  // namespace

PmMatrixExpr* pm_expr_dependent_columns(PmMatrixExpr* A, PmBoolVector* select, PmBoolVector* fixed,
                                        PmAllocator* al) {
    const bool fits =
        A && select && fixed && select->count == A->pattern->n && fixed->count == A->pattern->n;
    // Two copies of select: the compacting selection takes one over, the expansion the
    // other (its rows) and select itself (its columns).
    PmBoolVector* compact_cols = fits ? dup_mask(select, al) : nullptr;
    PmBoolVector* expand_cols = compact_cols ? dup_mask(select, al) : nullptr;
    if (!expand_cols) {
        // Missing operands, masks over some other matrix or no memory for the copies:
        // refuse, but still free what was handed over.
        pm_expr_destroy(A);
        pm_bool_vector_free(select, al);
        pm_bool_vector_free(fixed, al);
        pm_bool_vector_free(compact_cols, al);
        return nullptr;
    }
    const size_t n = A->pattern->n;
    std::vector<uint8_t> retest;
    try {
        for (size_t j = 0; j < n; ++j)
            if (select->data[j]) retest.push_back(fixed->data[j] ? 0 : 1);
    } catch (const std::bad_alloc&) {
        pm_expr_destroy(A);
        pm_bool_vector_free(select, al);
        pm_bool_vector_free(fixed, al);
        pm_bool_vector_free(compact_cols, al);
        pm_bool_vector_free(expand_cols, al);
        return nullptr;
    }
    PmMatrixExpr* compact = pm_expr_select(A, 0, nullptr, compact_cols, al);
    PmMatrixExpr* core = dependence_core(compact, retest, al);
    PmMatrixExpr* e = pm_expr_expand(core, expand_cols, select, al);
    pm_bool_vector_free(fixed, al);
    return e;
}

PmMatrixExpr* pm_expr_dependent_rows(PmMatrixExpr* A, PmBoolVector* select, PmBoolVector* fixed,
                                     PmAllocator* al) {
    PmMatrixExpr* e = pm_expr_dependent_columns(pm_expr_transpose(A, al), select, fixed, al);
    return e ? pm_expr_transpose(e, al) : nullptr;
}
