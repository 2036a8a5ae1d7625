// The switched-linear record's evaluations at every call: the derivatives and outputs from the
// current combination's linearisation about its stored point, and the view of the inner
// record's arguments that the linearisation completes.
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/transforms/stages/ne_switched_linear_internal.h"

using namespace ne_switched_linear_detail;

namespace {

// r += M (a - b) for one of the slot's matrices: the linearisation's term for the distance of
// the states or inputs a from the stored point b, without storing that distance.
void mul_add_diff(PmRealVector* r, const NeSwitchedLinearMatrix& mx, const double* a,
                  const double* b) {
    pm_sparse_mul_add_diff(r, mx.values, mx.pattern, a, b);
}

}  // namespace

void ne_switched_linear_view_args(NeDaeArgs* dst, NeSwitchedLinearData* d, const NeDaeArgs* args) {
    *dst = *args;
    const size_t n = n_of(d), nd = nd_of(d);
    double* full = d->full_state->data;
    copy_doubles(full, args->vars.data, nd);
    dst->vars = {n, full};
    dst->real_discrete.count = d->x_offset;
    const double* disc = args->real_discrete.data;
    if (n > nd) copy_doubles(full + nd, disc + d->x_offset + nd, n - nd);
    const NeSwitchedLinearSlot* slot = d->model->current;
    if (slot == nullptr || n == nd) return;
    PmRealVector z{n - nd, full + nd};
    mul_add_diff(&z, slot->matrix[NE_SL_A2], args->vars.data, disc + d->x_offset);
    mul_add_diff(&z, slot->matrix[NE_SL_B2], args->inputs.data, disc + d->u_offset);
}

namespace {

// Evaluates the current slot's y* and f* at the record's stored point (x*, u*).
[[gnu::noinline]] const char* store_at_stored_point(Data* d, const NeDaeArgs* args,
                                                    NeDiagTree* tree) {
    NeSwitchedLinearSlot* slot = d->model->current;
    const size_t n = n_of(d), nd = nd_of(d), m = m_of(d);
    NeDaeArgs view = stored_view(d, args);
    if (const char* r =
            d->inner->output[NE_SOLVER_OUT13_OUTPUTS](d->inner, &view, slot->y_star, tree))
        return r;
    if (const char* r = d->inner->output[NE_SOLVER_OUT19_STATE_DERIVATIVES](d->inner, &view,
                                                                            d->derivative, tree))
        return r;
    copy_doubles(slot->x_star->data, view.vars.data, n);
    copy_doubles(slot->u_star->data, view.inputs.data, m);
    copy_doubles(slot->f_star->data, d->derivative->data, nd);
    slot->outputs_stored = slot->derivative_stored = 1;
    return nullptr;
}

// The current slot's y* and f* belong to the record's stored point (x*, u*): they are
// evaluated there whenever that point is not the one they were taken at (after an update, a
// restored SimState), so that outputs and derivatives are a function of the stored point,
// the combination and the block alone. The check is at every call, inline; the evaluation
// is rare and kept apart.
inline const char* at_stored_point(Data* d, const NeDaeArgs* args, NeDiagTree* tree) {
    const NeSwitchedLinearSlot* slot = d->model->current;
    // u* lies behind x* both in the slot and among the discrete states.
    if (slot->outputs_stored && slot->derivative_stored &&
        same_doubles(slot->x_star->data, args->real_discrete.data + d->x_offset, n_of(d) + m_of(d)))
        return nullptr;
    return store_at_stored_point(d, args, tree);
}

}  // namespace

const char* ne_switched_linear_state_derivative(NeSolver* s, const NeDaeArgs* in_args, void* result,
                                                NeDiagTree* tree) {
    Data* d = data(s);
    const NeDaeArgs* args = or_zero(d, in_args);
    auto* r = static_cast<PmRealVector*>(result);
    const size_t nd = nd_of(d), m = m_of(d);
    NeSwitchedLinearSlot* slot = d->model->current;
    if (slot != nullptr && args->real_discrete.count >= d->u_offset + m) {
        if (const char* e = at_stored_point(d, args, tree)) return e;
        const double* disc = args->real_discrete.data;
        copy_doubles(r->data, slot->f_star->data, nd);
        mul_add_diff(r, slot->matrix[NE_SL_A1], args->vars.data, disc + d->x_offset);
        mul_add_diff(r, slot->matrix[NE_SL_B1], args->inputs.data, disc + d->u_offset);
        return nullptr;
    }
    NeDaeArgs view;
    ne_switched_linear_view_args(&view, d, args);
    const char* e =
        d->inner->output[NE_SOLVER_OUT19_STATE_DERIVATIVES](d->inner, &view, d->derivative, tree);
    if (e != nullptr) return e;
    copy_doubles(r->data, d->derivative->data, nd);
    if (slot != nullptr) d->model->store_derivative(d->model, &view, r);
    return nullptr;
}

const char* ne_switched_linear_outputs(NeSolver* s, const NeDaeArgs* in_args, void* result,
                                       NeDiagTree* tree) {
    Data* d = data(s);
    const NeDaeArgs* args = or_zero(d, in_args);
    auto* r = static_cast<PmRealVector*>(result);
    NeSwitchedLinearSlot* slot = d->model->current;
    if (slot != nullptr && args->real_discrete.count >= d->u_offset + m_of(d)) {
        if (const char* e = at_stored_point(d, args, tree)) return e;
        copy_doubles(r->data, slot->y_star->data, r->count);
        if (s->w27_dydx_nnz != 0)
            mul_add_diff(r, slot->matrix[NE_SL_C], args->vars.data, slot->x_star->data);
        if (s->w28_dydu_nnz != 0)
            mul_add_diff(r, slot->matrix[NE_SL_D], args->inputs.data, slot->u_star->data);
        return nullptr;
    }
    NeDaeArgs view;
    ne_switched_linear_view_args(&view, d, args);
    const char* e = d->inner->output[NE_SOLVER_OUT13_OUTPUTS](d->inner, &view, result, tree);
    if (e == nullptr && slot != nullptr) d->model->store_outputs(d->model, &view, r);
    return e;
}

const char* ne_switched_linear_relinearise(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree) {
    Data* d = data(s);
    NeDaeArgs view = stored_view(d, args);
    if (const char* r = d->inner->op113_restart(d->inner, &view, tree)) return r;
    if (const char* r = d->model->update(d->model, &view, tree)) return r;
    NeSwitchedLinearSlot* slot = d->model->current;
    d->inner->output[NE_SOLVER_OUT13_OUTPUTS](d->inner, &view, slot->y_star, tree);
    slot->outputs_stored = 1;
    copy_doubles(slot->x_star->data, view.vars.data, slot->x_star->count);
    copy_doubles(slot->u_star->data, view.inputs.data, slot->u_star->count);
    if (const char* r = d->inner->output[NE_SOLVER_OUT19_STATE_DERIVATIVES](d->inner, &view,
                                                                            d->derivative, tree))
        return r;
    PmRealVector head{nd_of(d), d->derivative->data};
    d->model->store_derivative(d->model, &view, &head);
    return nullptr;
}
