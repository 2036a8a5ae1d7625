/*
 * Newton-matrix pieces: mass-matrix nonzeros kept as triplets for the residual M xd - f, a
 * difference Jacobian kept and shifted to a new cj, and newton_matrix, which builds J = cj M -
 * df/dx from the system's exact df/dx or from quotient_columns fed by rhs_column between
 * begin_columns and end_columns. MassEntries::take must run before residual, and
 * HeldJacobian::take before serve.
 */
#include "host/sim/ida_jacobian.h"

namespace msp::sim {

void MassEntries::take(int n, const double* dense) {
    row.clear();
    col.clear();
    value.clear();
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const double v = dense[i + j * n];
            // Only exact zeros are dropped; tiny entries stay, so the sums match the dense
            // product.
            if (v == 0.0) continue;
            row.push_back(i);
            col.push_back(j);
            value.push_back(v);
        }
    }
}

void MassEntries::residual(int n, const double* xd, const double* f, double* r) const {
    // Row i's sum runs over j in ascending order, as the dense product's does.
    std::fill(r, r + n, 0.0);
    for (size_t k = 0; k < value.size(); ++k) r[row[k]] += value[k] * xd[col[k]];
    for (int i = 0; i < n; ++i) r[i] -= f[i];
}

void HeldJacobian::take(int n, const double* from, double at_cj, long at_step, long at_fails) {
    J.assign(from, from + static_cast<size_t>(n) * static_cast<size_t>(n));
    cj = at_cj;
    step = at_step;
    fails = at_fails;
}

bool HeldJacobian::serve(int n, const std::vector<double>& mass, double at_cj, long at_step,
                         long at_fails, double* to) {
    // A fresh matrix is due when none is held, when a nonlinear failure came after the take, or
    // after kSteps steps: taken at step 10, it serves through step 59 and is refused at 60.
    if (J.empty() || at_fails != fails || at_step >= step + kSteps) return false;
    const size_t nn = static_cast<size_t>(n);
    // The held J is cj_then M - df/dx, and adding (cj - cj_then) M turns it into cj M - df/dx. For
    // example, with cj_then 200 and cj 250 under the identity, each diagonal entry gains 50.
    const double d = at_cj - cj;
    std::copy(J.begin(), J.end(), to);
    if (mass.empty()) {
        for (size_t j = 0; j < nn; ++j) to[j + j * nn] += d;
    } else {
        for (size_t k = 0; k < nn * nn; ++k) to[k] += d * mass[k];
    }
    ++served;
    return true;
}

bool newton_matrix(DaeSystem& sys, int n, const std::vector<double>& mass,
                   const MassEntries& entries, const JacobianPoint& p, double* J,
                   std::vector<double>& scratch, long& columns) {
    const size_t nn = static_cast<size_t>(n);
    if (sys.has_jacobian()) {
        scratch.resize(nn * nn);
        double* dfdx = scratch.data();
        if (!sys.jacobian(p.t, p.y, dfdx)) return false;
        // Under the identity mass, J starts as -df/dx and cj goes onto the diagonal below; with a
        // dense mass, cj M - df/dx is formed entry by entry.
        for (size_t k = 0; k < nn * nn; ++k) J[k] = (mass.empty() ? 0.0 : p.cj * mass[k]) - dfdx[k];
        if (mass.empty())
            for (size_t j = 0; j < nn; ++j) J[j + j * nn] += p.cj;
        return true;
    }
    // IDA's own quotients, with f from the system's column evaluation: the same increments,
    // the same residual sums and the same quotient as the solver's dense difference Jacobian.
    scratch.resize(4 * nn);
    // The first 3n doubles are quotient_columns' work (moved y, moved yp, residual); the last n
    // hold f at the moved point for the lambda.
    double* f = scratch.data() + 3 * nn;
    if (!sys.begin_columns(p.t, p.y)) return false;
    const bool ok = quotient_columns(n, p, scratch.data(), J, columns,
                                     [&](const double* x, const double* xd, double* res) {
                                         // Time stays at p.t; only y is moved, and yp enters
                                         // through rates_residual.
                                         if (!sys.rhs_column(p.t, x, f)) return false;
                                         rates_residual(n, mass.empty(), entries, xd, f, res);
                                         return true;
                                     });
    // This is reached whether or not a column failed, but only after begin_columns succeeded.
    sys.end_columns();
    return ok;
}

}  // namespace msp::sim
