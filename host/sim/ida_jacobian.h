#pragma once
// The Newton matrix the integrator hands IDA, J = cj M - df/dx, from a system's exact Jacobian
// or from difference columns through its cheaper column evaluation; and the product M x' over
// the mass matrix's entries only.
#include <vector>

#include "host/sim/ida_integrator.h"

namespace msp::sim {

// The mass matrix's entries, column by column as the dense product visits them.
struct MassEntries {
    std::vector<int> row, col;
    std::vector<double> value;
    // Collects the nonzero entries of a dense n x n column-major matrix.
    void take(int n, const double* dense);
    // r = M xd - f with the same sums, in the same order, as the dense product over every entry
    // (the products of zero entries add nothing to them).
    void residual(int n, const double* xd, const double* f, double* r) const;
};

// What one Newton matrix needs of the integrator's state.
struct JacobianPoint {
    double t = 0.0;
    double cj = 0.0;  // the BDF coefficient IDA scales the mass matrix by
    double hh = 0.0;  // IDA's current step size (signs the increments as its own quotients)
    const double* y = nullptr;
    const double* yp = nullptr;
    const double* rr = nullptr;   // the residual at (t, y, yp)
    const double* ewt = nullptr;  // IDA's error weights
};

// Fills J (n x n, column-major) for IDA. The mass matrix is `mass` (dense; empty for the
// identity, with its entries in `entries`). With the system's exact Jacobian, df/dx is taken
// whole; else column j is IDA's own difference quotient of the residual (y and yp moved by its
// increment and cj times it), with f at the moved point from the system's rhs_column().
// `columns` counts the column evaluations. False when the system fails.
bool newton_matrix(DaeSystem& sys, int n, const std::vector<double>& mass,
                   const MassEntries& entries, const JacobianPoint& p, double* J,
                   std::vector<double>& scratch, long& columns);

}  // namespace msp::sim
