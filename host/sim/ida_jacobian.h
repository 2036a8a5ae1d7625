#pragma once
// The Newton matrix the integrator hands IDA, J = cj M - df/dx, from a system's exact Jacobian
// or from IDA's own difference columns (through the system's cheaper column evaluation, or of
// the full residual), and a difference Jacobian held for later matrices; and the product M x'
// over the mass matrix's entries only.
#include <algorithm>
#include <cfloat>
#include <cmath>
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

// The residual from the rates f: r = xd - f for the identity mass matrix (`identity`), else
// M xd - f over `entries`.
inline void rates_residual(int n, bool identity, const MassEntries& entries, const double* xd,
                           const double* f, double* r) {
    if (identity) {
        for (int i = 0; i < n; ++i) r[i] = xd[i] - f[i];
    } else {
        entries.residual(n, xd, f, r);
    }
}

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

// Fills J (n x n, column-major) with IDA's own difference quotients of the residual, bit for bit
// as its dense difference Jacobian takes them: column j from the point's y and yp moved by its
// increment and cj times it, `residual(y, yp, r)` giving the residual r there (false when the
// system fails). `work` holds 3 n doubles (the moved point and r); `columns` counts the
// residuals taken.
template <class Residual>
bool quotient_columns(int n, const JacobianPoint& p, double* work, double* J, long& columns,
                      Residual&& residual) {
    const auto nn = static_cast<size_t>(n);
    double* y = work;
    double* yp = y + nn;
    double* r = yp + nn;
    std::copy(p.y, p.y + n, y);
    std::copy(p.yp, p.yp + n, yp);
    const double srur = std::sqrt(DBL_EPSILON);
    bool ok = true;
    for (int j = 0; ok && j < n; ++j) {
        const double yj = y[j], ypj = yp[j];
        double inc =
            std::max(srur * std::max(std::fabs(yj), std::fabs(p.hh * ypj)), 1.0 / p.ewt[j]);
        if (p.hh * ypj < 0.0) inc = -inc;
        inc = (yj + inc) - yj;
        y[j] += inc;
        yp[j] += p.cj * inc;
        ok = residual(static_cast<const double*>(y), static_cast<const double*>(yp), r);
        ++columns;
        if (ok) {
            const double inc_inv = 1.0 / inc;
            double* col = J + static_cast<size_t>(j) * static_cast<size_t>(n);
            for (int i = 0; i < n; ++i) col[i] = inc_inv * (r[i] - p.rr[i]);
        }
        y[j] = yj;
        yp[j] = ypj;
    }
    return ok;
}

// A difference Jacobian kept for later Newton matrices. The solver asks for a new matrix
// whenever its BDF coefficient cj has moved by a quarter, which on a smooth stretch is every few
// steps; the matrix is cj M - df/dx, so a df/dx taken a few steps back serves exactly in its cj
// part: J + (cj - cj_then) M. A nonlinear iteration that fails, or kSteps steps, call for a
// fresh one (the rule of the ODE solvers that keep their Jacobians). n module passes per
// matrix are what a difference Jacobian costs the driver; this takes them a few times a run.
struct HeldJacobian {
    static constexpr long kSteps = 50;
    std::vector<double> J;  // empty when none is held
    double cj = 0.0;
    long step = 0;    // the solver's step count when it was taken
    long fails = 0;   // and its count of nonlinear failures
    long served = 0;  // matrices served since the solver's last (re-)initialisation
    // Keeps J (n x n) taken at cj, at the solver's counts.
    void take(int n, const double* from, double at_cj, long at_step, long at_fails);
    // Fills `to` from the kept matrix for cj (the mass matrix `mass`, dense, or the identity when
    // empty) unless a fresh one is due; false then, with `to` untouched.
    bool serve(int n, const std::vector<double>& mass, double at_cj, long at_step, long at_fails,
               double* to);
    // Forgets it (the next matrix is fresh); the cleared vector keeps its capacity, so the next
    // take allocates nothing.
    void drop() { J.clear(); }
    // The same at a re-initialisation, whose counts start again.
    void reset() {
        drop();
        served = 0;
    }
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
