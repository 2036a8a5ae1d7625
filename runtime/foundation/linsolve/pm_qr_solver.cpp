// The dense QR least-squares solver record over the pivoted QR kernels.
#include <cmath>

#include "runtime/foundation/linsolve/pm_qr.h"

namespace {

constexpr double kRankTol = 1e-14;

PmDenseQrState* st(PmDenseQrSolver* s) { return s->state; }

// R has min(m, end) diagonal entries.
size_t diag_count(const PmDenseQrState* q) { return q->d->m < q->end ? q->d->m : q->end; }

int qr_factor(PmDenseQrSolver* self, size_t start, size_t end) {
    PmDenseQrState* q = st(self);
    // end is clamped to the column count and start to end. Columns before start keep the
    // reflectors of an earlier call.
    if (end > q->d->n) end = q->d->n;
    if (start > end) start = end;
    pm_qr_factor_pivoted(q->d, q->permutation->data, q->qraux->data, q->norms->data, start, end);
    q->end = end;
    // The rank uses the absolute tolerance kRankTol. It is kept for rank, in_range,
    // dependency_coefficients and solve.
    q->rank = q->d->m * end == 0 ? 0 : pm_qr_rank(q->d, diag_count(q), kRankTol);
    return static_cast<int>(q->rank);
}

int qr_rank(PmDenseQrSolver* self) { return static_cast<int>(st(self)->rank); }

double qr_condition(PmDenseQrSolver* self) {
    PmDenseQrState* q = st(self);
    if (q->d->m * q->end == 0) return 0.0;
    return pm_qr_condition(q->d, diag_count(q));
}

// The vector must already be copied into work, which is overwritten here. It counts as in the
// range of the first rank pivoted columns when the part of Q'y past row rank has norm at most
// kRankTol.
uint8_t work_in_range(PmDenseQrState* q) {
    const size_t m = q->d->m;
    double* w = q->work->data;
    pm_qr_apply_qt(q->d, q->qraux->data, q->end, w);
    const size_t r = q->rank < m ? q->rank : m;
    return pm_scaled_norm2(m - r, w + r) <= kRankTol ? 1 : 0;
}

uint8_t qr_in_range(PmDenseQrSolver* self, const PmRealVector* y) {
    PmDenseQrState* q = st(self);
    const size_t m = q->d->m;
    for (size_t i = 0; i < m; ++i) q->work->data[i] = y->data[i];
    return work_in_range(q);
}

void qr_columns_in_range(PmDenseQrSolver* self, PmBoolVector* flags, const PmSparsityPattern* p,
                         const PmRealVector* values) {
    PmDenseQrState* q = st(self);
    const size_t m = q->d->m;
    // Each column c of the sparse matrix is scattered into work, with duplicate row entries
    // summed, and tested on its own.
    for (size_t c = 0; c < p->n; ++c) {
        for (size_t i = 0; i < m; ++i) q->work->data[i] = 0.0;
        for (int32_t k = p->jc[c]; k < p->jc[c + 1]; ++k)
            q->work->data[p->ir[k]] += values->data[k];
        flags->data[c] = work_in_range(q);
    }
}

// Column i >= rank becomes the coefficients of dependent column i in the first rank
// pivoted columns: back substitution with R11 in place.
void qr_dependency_coefficients(PmDenseQrSolver* self) {
    PmDenseQrState* q = st(self);
    const size_t m = q->d->m;
    const size_t r = q->rank;
    // For each dependent column i, z is solved upward from row r - 1, reading R(k, c) at k + c*m.
    // Coefficients below kRankTol are then set to zero.
    for (size_t i = r; i < q->end; ++i) {
        double* z = q->d->values + i * m;
        for (size_t k = r; k-- > 0;) {
            double s = z[k];
            for (size_t c = k + 1; c < r; ++c) s -= q->d->values[k + c * m] * z[c];
            z[k] = s / q->d->values[k + k * m];
        }
        for (size_t k = 0; k < r; ++k) {
            if (std::fabs(z[k]) < kRankTol) z[k] = 0.0;
        }
    }
}

int qr_solve(PmDenseQrSolver* self, PmRealVector* x, const PmRealVector* b) {
    PmDenseQrState* q = st(self);
    // Uses the tolerance-based rank stored by the last factor.
    return pm_qr_solve_transposed(q->d, q->qraux->data, q->permutation->data, q->rank, x->data,
                                  b->data);
}

int qr_solve_exact_rank(PmDenseQrSolver* self, PmRealVector* x, const PmRealVector* b) {
    PmDenseQrState* q = st(self);
    // Unlike qr_solve, the rank is recomputed with tolerance 0, so every leading diagonal entry up
    // to the last nonzero one is used.
    const size_t r = q->d->m * q->end == 0 ? 0 : pm_qr_rank(q->d, diag_count(q), 0.0);
    return pm_qr_solve_transposed(q->d, q->qraux->data, q->permutation->data, r, x->data, b->data);
}

void release_all(PmDenseQrSolver* s, PmDenseQrState* q, PmAllocator* a) {
    // Each member is freed only when present, so a partly built state is released too. The record
    // goes last.
    if (q) {
        if (q->d) pm_dense_free(q->d, a);
        if (q->permutation) pm_int_vector_free(q->permutation, a);
        if (q->qraux) pm_real_vector_free(q->qraux, a);
        if (q->norms) pm_real_vector_free(q->norms, a);
        if (q->work) pm_real_vector_free(q->work, a);
        pm_release(a, q);
    }
    pm_release(a, s);
}

void qr_destroy(PmDenseQrSolver* self) {
    if (!self) return;
    // The state's allocator is the one that both the record and the state came from.
    release_all(self, self->state, self->state->allocator);
}

}  // namespace

PmDenseQrSolver* pm_dense_qr_solver_new(size_t m, size_t n, PmAllocator* a) {
    PmDenseQrSolver* s = pm_alloc<PmDenseQrSolver>(a, 1);
    if (!s) return nullptr;
    PmDenseQrState* q = pm_alloc<PmDenseQrState>(a, 1);
    if (!q) {
        // Only the record exists at this point.
        release_all(s, nullptr, a);
        return nullptr;
    }
    q->allocator = a;
    q->d = pm_dense_new(m, n, a);
    q->permutation = pm_int_vector_new(n, a);
    q->qraux = pm_real_vector_new(n, a);
    q->norms = pm_real_vector_new(n, a);
    q->work = pm_real_vector_new(m, a);
    if (!q->d || !q->permutation || !q->qraux || !q->norms || !q->work) {
        release_all(s, q, a);
        return nullptr;
    }
    // Until a factor runs, the permutation is the identity.
    for (size_t j = 0; j < n; ++j) q->permutation->data[j] = static_cast<int32_t>(j);
    // matrix is exposed so the caller can fill D before factor. Its storage belongs to the state.
    s->matrix = q->d;
    s->permutation = q->permutation;
    s->factor = qr_factor;
    s->rank = qr_rank;
    s->condition = qr_condition;
    s->in_range = qr_in_range;
    s->columns_in_range = qr_columns_in_range;
    s->dependency_coefficients = qr_dependency_coefficients;
    s->solve = qr_solve;
    s->solve_exact_rank = qr_solve_exact_rank;
    s->destroy = qr_destroy;
    s->state = q;
    return s;
}
