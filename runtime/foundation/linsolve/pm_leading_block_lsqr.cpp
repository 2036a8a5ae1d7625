// Damped LSQR iteration (bidiagonalisation with Givens rotations).
#include <cmath>

#include "runtime/foundation/linsolve/pm_leading_block.h"

namespace {

double norm2(const PmRealVector* v) {
    double s = 0.0;
    for (size_t i = 0; i < v->count; ++i) s += v->data[i] * v->data[i];
    return std::sqrt(s);
}

void scale(PmRealVector* v, double a) {
    for (size_t i = 0; i < v->count; ++i) v->data[i] *= a;
}

}  // namespace

// Golub–Kahan bidiagonalisation of M with Givens rotations. x, v and w have x->count entries and u
// has one entry per row of M. op must add into its target without resizing either vector.
int pm_lsqr(PmRealVector* x, double* rnorm_out, int* itn_out, PmLsqrOperator op, void* user,
            double damp, PmRealVector* u, PmRealVector* v, PmRealVector* w, double atol,
            double btol, int itnlim) {
    const size_t n = x->count;
    // Mode 2 adds into v, so v must start at zero, and x = 0 is the starting iterate.
    for (size_t j = 0; j < n; ++j) x->data[j] = v->data[j] = 0.0;
    const double bnorm = norm2(u);
    double beta = bnorm;
    double alpha = 0.0;
    if (beta > 0.0) {
        scale(u, 1.0 / beta);
        op(2, v, u, user);
        alpha = norm2(v);
        if (alpha > 0.0) scale(v, 1.0 / alpha);
    }
    for (size_t j = 0; j < n; ++j) w->data[j] = v->data[j];
    // With u or M'u zero, x = 0 is already optimal and the residual is ||u||.
    if (alpha * beta == 0.0) {
        *rnorm_out = beta;
        *itn_out = 0;
        return 0;
    }

    double rhobar = alpha, phibar = beta, anorm = 0.0, res = 0.0, rnorm = beta;
    int itn = 0;
    int istop = 0;
    while (istop == 0) {
        ++itn;
        // The loop exits after itnlim iterations, so itn reports itnlim + 1.
        if (itn > itnlim) {
            istop = 3;
            break;
        }
        // Continue the bidiagonalisation.
        scale(u, -alpha);
        op(1, v, u, user);
        beta = norm2(u);
        // This is a running Frobenius-norm estimate of the damped bidiagonal matrix, used in the
        // stop test.
        anorm = std::sqrt(anorm * anorm + alpha * alpha + beta * beta + damp * damp);
        if (beta > 0.0) {
            scale(u, 1.0 / beta);
            scale(v, -beta);
            op(2, v, u, user);
            alpha = norm2(v);
            if (alpha > 0.0) scale(v, 1.0 / alpha);
        }
        // Rotate the damping term in, then eliminate the subdiagonal.
        double psi = 0.0;
        // For example, damp = 1 and rhobar = 1 give rhobar1 = sqrt 2, and psi and phibar each
        // become phibar / sqrt 2.
        if (damp > 0.0) {
            const double rhobar1 = std::sqrt(rhobar * rhobar + damp * damp);
            psi = (damp / rhobar1) * phibar;
            phibar = (rhobar / rhobar1) * phibar;
            rhobar = rhobar1;
        }
        const double rho = std::sqrt(rhobar * rhobar + beta * beta);
        const double cs = rhobar / rho;
        const double sn = beta / rho;
        const double theta = sn * alpha;
        rhobar = -cs * alpha;
        const double phi = cs * phibar;
        phibar = sn * phibar;
        const double t1 = phi / rho;
        const double t2 = theta / rho;
        for (size_t j = 0; j < n; ++j) {
            x->data[j] = x->data[j] + t1 * w->data[j];
            w->data[j] = v->data[j] - t2 * w->data[j];
        }
        // res collects the damping part of the residual, and rnorm combines it with the remaining
        // phibar.
        res = std::sqrt(res * res + psi * psi);
        rnorm = std::sqrt(res * res + phibar * phibar);
        // Stop 1 compares the residual with ||u|| on entry; stop 2 compares the estimate of ||M'
        // r|| with anorm times rnorm.
        if (rnorm <= btol * bnorm)
            istop = 1;
        else if (alpha * std::fabs(cs * phibar) <= atol * anorm * rnorm)
            istop = 2;
    }
    *rnorm_out = rnorm;
    *itn_out = itn;
    return istop;
}
