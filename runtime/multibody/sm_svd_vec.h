// Vector loops shared by the decomposition and the solves built on it. Their operation
// order is part of every result, so both sides use these exact loops.
#pragma once

namespace sm_svd_vec {

template <class Len>
inline double dot(Len len, const double* x, const double* y) {
    double s = 0.0;
    for (Len i = 0; i < len; ++i) s += x[i] * y[i];
    return s;
}

// y + t x, the same arithmetic as sm_axpy_at, on two pointers.
template <class Len>
inline void axpy(Len len, double t, const double* x, double* y) {
    for (Len i = 0; i < len; ++i) y[i] = y[i] + t * x[i];
}

}  // namespace sm_svd_vec
