#pragma once
// Shared by the switched-linear record's sources, not part of its interface: the record's
// private data from the solver, its sizes, and the views the operations evaluate on.
#include <cstring>

#include "runtime/transforms/stages/ne_switched_linear.h"

namespace ne_switched_linear_detail {

using Data = NeSwitchedLinearData;

inline Data* data(NeSolver* s) { return static_cast<Data*>(s->w70_private); }

inline size_t n_of(const Data* d) { return d->full_state->count; }
inline size_t nd_of(const Data* d) { return d->dx->count; }
inline size_t m_of(const Data* d) { return d->du->count; }

// Copies and compares of count doubles; an empty vector may have no storage at all.
inline void copy_doubles(double* to, const double* from, size_t count) {
    if (count > 0) std::memcpy(to, from, count * sizeof(double));
}
inline bool same_doubles(const double* a, const double* b, size_t count) {
    return count == 0 || std::memcmp(a, b, count * sizeof(double)) == 0;
}

inline const NeDaeArgs* or_zero(const Data* d, const NeDaeArgs* args) {
    return args != nullptr ? args : d->zero_args;
}

inline void copy_back(const Data* d, const NeDaeArgs* args) {
    copy_doubles(args->vars.data, d->full_state->data, nd_of(d));
}

// The view at the stored point: x* as the full state, u* as the inputs.
inline NeDaeArgs stored_view(Data* d, const NeDaeArgs* args) {
    NeDaeArgs view;
    ne_switched_linear_view_args(&view, d, args);
    const double* disc = args->real_discrete.data;
    copy_doubles(d->full_state->data, disc + d->x_offset, n_of(d));
    copy_doubles(d->du->data, disc + d->u_offset, m_of(d));
    view.inputs = {m_of(d), d->du->data};
    return view;
}

}  // namespace ne_switched_linear_detail
