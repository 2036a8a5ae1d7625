// Orthogonal projection solvers (basic and combined) over the dense pivoted QR of A'.

#include "runtime/solvers/init/ne_projection.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "runtime/engine/ne_message_table.h"
#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/linsolve/pm_qr.h"

namespace {

// Indices into the message table, returned as failure text by update, check and solve; success
// returns NULL.
constexpr size_t kConstraintsInconsistent = 3, kStatesInconsistent = 4, kSingular = 5;

// Basic solver.
struct Basic {
    PmAllocator* allocator;
    // Number of rows of A that the last pivoted factorisation of A' accepted as independent.
    size_t rank;
    double tolerance;
    // When set, update fails unless the rank equals d, the column count of A.
    uint8_t full_rank;
    PmMatrixExpr* A;  // k x d
    PmRealVector* a_values;
    PmDenseQrSolver* qr;       // d x k, holds A'
    PmRealVector* residual;    // k
    PmRealVector* correction;  // d
    // Per row of A, complementary to dependent: set for the rows that the first rank pivots chose.
    PmBoolVector* independent;
    PmBoolVector* dependent;
};

Basic* basic(NeProjectionSolver* s) { return static_cast<Basic*>(s->private_record); }

// Sums only entries whose mask is set, over the shorter of the two lengths: r = (3, 4, 1) with
// mask (1, 1, 0) gives 5.
double masked_norm(const PmRealVector* r, const PmBoolVector* mask) {
    double sum = 0.0;
    for (size_t i = 0; i < r->count && i < mask->count; ++i)
        if (mask->data[i]) sum += r->data[i] * r->data[i];
    return std::sqrt(sum);
}

// Writes A' into the QR matrix: element (column j of A, row i of A) = A(i, j).
void fill_transposed(PmDenseQrSolver* qr, const PmSparsityPattern* p, const PmRealVector* v) {
    PmDenseMatrix* D = qr->matrix;
    pm_dense_zero(D);
    for (size_t j = 0; j < p->n; ++j)
        for (int32_t e = p->jc[j]; e < p->jc[j + 1]; ++e)
            D->values[static_cast<size_t>(p->ir[e]) * D->m + j] = v->data[e];
}

const char* basic_update(NeProjectionSolver* self, const NeDaeArgs* args) {
    Basic* b = basic(self);
    pm_expr_evaluate(b->A, args, b->a_values);
    fill_transposed(b->qr, b->A->pattern, b->a_values);
    const size_t k = b->A->pattern->m, d = b->A->pattern->n;
    // Factorising k columns of A', that is the rows of A, with pivoting; the first rank entries of
    // the permutation name the rows kept.
    b->rank = static_cast<size_t>(b->qr->factor(b->qr, 0, k));
    if (b->full_rank && b->rank != d) return ne_message(kSingular);
    // Cleared before marking, so rows marked by an earlier update do not linger.
    std::memset(b->independent->data, 0, k);
    for (size_t pos = 0; pos < b->rank; ++pos)
        b->independent->data[b->qr->permutation->data[pos]] = 1;
    for (size_t i = 0; i < k; ++i) b->dependent->data[i] = b->independent->data[i] == 0;
    return nullptr;
}

const char* basic_check(NeProjectionSolver* self, const NeDaeArgs*, const PmRealVector* r) {
    Basic* b = basic(self);
    // Written so that a NaN norm fails.
    if (!(masked_norm(r, b->dependent) <= b->tolerance))
        return ne_message(kConstraintsInconsistent);
    if (!(masked_norm(r, b->independent) <= b->tolerance)) return ne_message(kStatesInconsistent);
    return nullptr;
}

const char* basic_solve(NeProjectionSolver* self, PmRealVector* x, const PmRealVector* r) {
    Basic* b = basic(self);
    PmRealVector* delta = b->correction;
    // The correction is zeroed before the QR solve writes it.
    std::memset(delta->data, 0, delta->count * sizeof(double));
    b->qr->solve(b->qr, delta, r);
    // e = A delta - r
    PmRealVector* e = b->residual;
    // e starts as -r, and the sparse multiply-add then adds A·delta.
    for (size_t i = 0; i < e->count; ++i) e->data[i] = -r->data[i];
    pm_sparse_mul_add(e, b->a_values, b->A->pattern, delta);
    // A NaN norm fails too; x then keeps its values.
    if (!(pm_scaled_norm2(e->count, e->data) <= b->tolerance))
        return ne_message(kConstraintsInconsistent);
    // Only applied after the check passes; when the lengths differ, only the shorter length is
    // updated.
    for (size_t i = 0; i < x->count && i < delta->count; ++i) x->data[i] += delta->data[i];
    return nullptr;
}

// Also used to unwind a partly built solver, so each member is checked before it is freed; the
// record and then the solver are released last.
void basic_destroy(NeProjectionSolver* self) {
    Basic* b = basic(self);
    PmAllocator* a = b->allocator;
    pm_expr_destroy(b->A);
    if (b->qr) b->qr->destroy(b->qr);
    for (PmRealVector* v : {b->a_values, b->residual, b->correction})
        if (v) pm_real_vector_free(v, a);
    for (PmBoolVector* m : {b->independent, b->dependent})
        if (m) pm_bool_vector_free(m, a);
    a->release(a, b);
    a->release(a, self);
}

// Combined solver over [A; B'].
struct Combined {
    PmAllocator* allocator;
    size_t k;
    PmExprSnapshot* a_snapshot;
    PmExprSnapshot* b_snapshot;
    PmMatrixExpr* a_transposed;
    PmRealVector* at_values;
    PmDenseQrSolver* qr;  // d x k
    PmMatrixExpr* b_transposed;
    PmRealVector* bt_values;
    // Set for each row of B whose column of B' lies in the range of the factorised A'; those rows
    // are zeroed in b_values.
    PmBoolVector* in_range;  // per row of B
    PmMatrixExpr* b_leaf;
    PmRealVector* b_values;  // B with the rows A spans cleared
    NeProjectionSolver* inner;
    PmRealVector* rhs;  // k + rows of B
};

Combined* combined(NeProjectionSolver* s) { return static_cast<Combined*>(s->private_record); }

// The snapshots are re-evaluated first because the constant expressions made from them (the
// transposes, b_leaf and the A part of the inner stack) read their values. The inner solver's
// stack reads b_values, so zeroing the spanned rows before the inner update makes the inner
// factorisation see the reduced B.
const char* combined_update(NeProjectionSolver* self, const NeDaeArgs* args) {
    Combined* c = combined(self);
    c->a_snapshot->reevaluate(c->a_snapshot, args);
    c->b_snapshot->reevaluate(c->b_snapshot, args);
    pm_expr_evaluate(c->b_transposed, args, c->bt_values);
    pm_expr_evaluate(c->a_transposed, args, c->at_values);
    // The QR holds A' itself here (d x k): fill column by column from A' (d x k).
    PmDenseMatrix* D = c->qr->matrix;
    pm_dense_from_sparse(D, c->at_values, c->a_transposed->pattern);
    c->qr->factor(c->qr, 0, c->k);
    c->qr->columns_in_range(c->qr, c->in_range, c->b_transposed->pattern, c->bt_values);
    pm_expr_evaluate(c->b_leaf, args, c->b_values);
    pm_sparse_zero_masked_rows(c->b_values, c->b_leaf->pattern, c->in_range);
    return c->inner->update(c->inner, args);
}

// Only r's first k entries are copied and the tail is zeroed, so B's rows are held at zero. With k
// = 2 and three rows of B, rhs = (r0, r1, 0, 0, 0).
void load_rhs(Combined* c, const PmRealVector* r) {
    std::memset(c->rhs->data, 0, c->rhs->count * sizeof(double));
    std::memcpy(c->rhs->data, r->data, c->k * sizeof(double));
}

const char* combined_check(NeProjectionSolver* self, const NeDaeArgs* args, const PmRealVector* r) {
    Combined* c = combined(self);
    load_rhs(c, r);
    return c->inner->check(c->inner, args, c->rhs);
}

const char* combined_solve(NeProjectionSolver* self, PmRealVector* x, const PmRealVector* r) {
    Combined* c = combined(self);
    load_rhs(c, r);
    return c->inner->solve(c->inner, x, c->rhs);
}

void combined_destroy(NeProjectionSolver* self) {
    Combined* c = combined(self);
    PmAllocator* a = c->allocator;
    if (c->inner) c->inner->destroy(c->inner);
    pm_expr_destroy(c->a_transposed);
    pm_expr_destroy(c->b_transposed);
    pm_expr_destroy(c->b_leaf);
    if (c->qr) c->qr->destroy(c->qr);
    if (c->a_snapshot) c->a_snapshot->destroy(c->a_snapshot);
    if (c->b_snapshot) c->b_snapshot->destroy(c->b_snapshot);
    for (PmRealVector* v : {c->at_values, c->bt_values, c->b_values, c->rhs})
        if (v) pm_real_vector_free(v, a);
    if (c->in_range) pm_bool_vector_free(c->in_range, a);
    a->release(a, c);
    a->release(a, self);
}

// One value per stored nonzero. A null expression gives NULL, so the caller's single check also
// catches a failed expression.
PmRealVector* values_for(const PmMatrixExpr* e, PmAllocator* a) {
    return e != nullptr ? pm_real_vector_new(pm_pattern_nnz(e->pattern), a) : nullptr;
}

// Takes over A and B and destroys both when the solver or record cannot be allocated. Sizes are
// read before A and B go into the snapshots.
NeProjectionSolver* combined_create(PmMatrixExpr* A, PmMatrixExpr* B, double tolerance,
                                    PmAllocator* a) {
    auto* self = pm_alloc<NeProjectionSolver>(a, 1);
    Combined* c = self != nullptr ? pm_alloc<Combined>(a, 1) : nullptr;
    if (c == nullptr) {
        pm_release(a, self);
        pm_expr_destroy(A);
        pm_expr_destroy(B);
        return nullptr;
    }
    self->private_record = c;
    self->destroy = combined_destroy;
    c->allocator = a;
    const size_t k = A->pattern->m, d = A->pattern->n, mb = B->pattern->m;
    c->k = k;
    c->a_snapshot = pm_expr_snapshot_new(A, a);
    c->b_snapshot = pm_expr_snapshot_new(B, a);
    if (c->a_snapshot == nullptr || c->b_snapshot == nullptr) {
        combined_destroy(self);
        return nullptr;
    }
    c->a_transposed = pm_expr_transpose(c->a_snapshot->make_constant(c->a_snapshot), a);
    c->at_values = values_for(c->a_transposed, a);
    c->qr = pm_dense_qr_solver_new(d, k, a);
    c->b_transposed = pm_expr_transpose(c->b_snapshot->make_constant(c->b_snapshot), a);
    c->bt_values = values_for(c->b_transposed, a);
    c->in_range = pm_bool_vector_new(mb, a);
    c->b_leaf = c->b_snapshot->make_constant(c->b_snapshot);
    c->b_values = values_for(c->b_leaf, a);
    c->rhs = pm_real_vector_new(k + mb, a);
    // b_cleared shares the pattern of b_leaf and reads b_values, which combined_update zeroes row
    // by row. The inner solver is built without the full-rank demand.
    if (c->b_leaf != nullptr && c->b_values != nullptr) {
        PmMatrixExpr* b_cleared =
            pm_matfun_constant(c->b_leaf->pattern, c->b_values, pm_expr_args(c->b_leaf), a);
        PmMatrixExpr* stack =
            pm_matfun_stack(c->a_snapshot->make_constant(c->a_snapshot), b_cleared, a);
        c->inner = stack != nullptr ? ne_orthogonal_projection_create(stack, tolerance, false, a)
                                    : nullptr;
    }
    // Any missing member unwinds the whole record, including the inner solver if it was built.
    if (c->a_transposed == nullptr || c->at_values == nullptr || c->qr == nullptr ||
        c->b_transposed == nullptr || c->bt_values == nullptr || c->in_range == nullptr ||
        c->rhs == nullptr || c->inner == nullptr) {
        combined_destroy(self);
        return nullptr;
    }
    self->update = combined_update;
    self->check = combined_check;
    self->solve = combined_solve;
    return self;
}

}  // namespace

// Takes over A; a NULL A gives NULL.
NeProjectionSolver* ne_orthogonal_projection_create(PmMatrixExpr* A, double tolerance,
                                                    bool full_rank, PmAllocator* a) {
    if (A == nullptr) return nullptr;
    auto* self = pm_alloc<NeProjectionSolver>(a, 1);
    Basic* b = self != nullptr ? pm_alloc<Basic>(a, 1) : nullptr;
    if (b == nullptr) {
        pm_release(a, self);
        pm_expr_destroy(A);
        return nullptr;
    }
    self->private_record = b;
    self->destroy = basic_destroy;
    const size_t k = A->pattern->m, d = A->pattern->n;
    *b = Basic{a,       0,       tolerance, static_cast<uint8_t>(full_rank),
               A,       nullptr, nullptr,   nullptr,
               nullptr, nullptr, nullptr};
    b->a_values = values_for(A, a);
    b->qr = pm_dense_qr_solver_new(d, k, a);
    b->residual = pm_real_vector_new(k, a);
    b->correction = pm_real_vector_new(d, a);
    b->independent = pm_bool_vector_new(k, a);
    b->dependent = pm_bool_vector_new(k, a);
    if (b->a_values == nullptr || b->qr == nullptr || b->residual == nullptr ||
        b->correction == nullptr || b->independent == nullptr || b->dependent == nullptr) {
        basic_destroy(self);
        return nullptr;
    }
    self->update = basic_update;
    self->check = basic_check;
    self->solve = basic_solve;
    return self;
}

// A NULL on either side destroys both and returns NULL. A B with no nonzeros adds no rows, so it
// is destroyed and the basic solver over A alone is built.
NeProjectionSolver* ne_projection_create(PmMatrixExpr* A, PmMatrixExpr* B, double tolerance, bool,
                                         PmAllocator* a) {
    if (A == nullptr || B == nullptr) {
        pm_expr_destroy(A);
        pm_expr_destroy(B);
        return nullptr;
    }
    if (pm_pattern_nnz(B->pattern) == 0) {
        pm_expr_destroy(B);
        return ne_orthogonal_projection_create(A, tolerance, false, a);
    }
    return combined_create(A, B, tolerance, a);
}
