/*
 * Consistent start rates under a mass matrix. classify sorts indices by whether a row or column of
 * M has entries; compute solves M_dd x_d' = f_d, takes df/dx by forward differences in each state
 * and f_t by one step in time, then solves J_aa x_a' for the algebraic rates and can also give a
 * weighted Newton-step norm. classify must run for the same matrix before compute, and the scratch
 * vectors are reused so repeated calls stop allocating.
 */
#include "host/sim/ida_start_rates.h"

#include <algorithm>
#include <cmath>

namespace msp::sim {

bool solve_dense_in_place(int n, double* a, double* b, double* x) {
    double scale = 0.0;
    for (size_t k = 0; k < static_cast<size_t>(n) * static_cast<size_t>(n); ++k)
        scale = std::max(scale, std::fabs(a[k]));
    // The singularity threshold scales with the largest entry and with n: a largest |a| of 2 and n
    // of 3 give 6e-13.
    const double tiny = scale * 1e-13 * n;
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(a[i + k * n]) > std::fabs(a[p + k * n])) p = i;
        // Written as !(>) so that a NaN pivot also counts as singular. For n 0 no loop runs, and
        // the call returns true.
        if (!(std::fabs(a[p + k * n]) > tiny)) return false;
        if (p != k) {
            for (int j = 0; j < n; ++j) std::swap(a[k + j * n], a[p + j * n]);
            std::swap(b[k], b[p]);
        }
        // Column k below the diagonal is left as it was; back substitution reads only the upper
        // triangle.
        for (int i = k + 1; i < n; ++i) {
            const double l = a[i + k * n] / a[k + k * n];
            for (int j = k + 1; j < n; ++j) a[i + j * n] -= l * a[k + j * n];
            b[i] -= l * b[k];
        }
    }
    for (int k = n - 1; k >= 0; --k) {
        double s = b[k];
        for (int j = k + 1; j < n; ++j) s -= a[k + j * n] * x[j];
        x[k] = s / a[k + k * n];
    }
    return true;
}

// Copies are solved so that a0 and b0 survive; assign reuses the vectors' capacity.
bool DenseSolver::solve(int n, const double* a0, const double* b0, double* x) {
    a.assign(a0, a0 + static_cast<size_t>(n) * n);
    b.assign(b0, b0 + n);
    return solve_dense_in_place(n, a.data(), b.data(), x);
}

// For M = diag(1, 0), row 0 and state 0 are differential, while row 1 and state 1 are algebraic.
// The two counts can differ, and compute then refuses.
void StartRates::classify(int n, const double* mass) {
    rows_.clear();
    cols_.clear();
    drows_.clear();
    diff_.clear();
    for (int i = 0; i < n; ++i) {
        bool row = false, col = false;
        for (int j = 0; j < n; ++j) {
            row = row || mass[i + j * n] != 0.0;
            col = col || mass[j + i * n] != 0.0;
        }
        (row ? drows_ : rows_).push_back(i);
        (col ? diff_ : cols_).push_back(i);
    }
}

namespace {

// The difference step for a value v: sqrt(eps) relative, absolute below 1.
double difference_step(double v) { return 1.4901161193847656e-08 * std::max(1.0, std::fabs(v)); }

// A scratch vector zero-filled to `count` entries: no allocation once it has grown.
double* zeros(std::vector<double>& v, size_t count) {
    v.assign(count, 0.0);
    return v.data();
}

}  // namespace

bool StartRates::compute(DaeSystem& sys, double t, int n, double* states, const double* mass,
                         double rtol, double atol, double* yp, double* newton_step) {
    const std::vector<int>&rows = rows_, &cols = cols_, &drows = drows_, &diff = diff_;
    const int na = static_cast<int>(rows.size()), nd = static_cast<int>(diff.size());
    // Both blocks must be square. Otherwise compute returns false before anything is evaluated or
    // written.
    if (na != static_cast<int>(cols.size()) || nd != static_cast<int>(drows.size())) return false;
    const size_t nn = static_cast<size_t>(n);
    const size_t sa = static_cast<size_t>(na), sd = static_cast<size_t>(nd);
    x0_.assign(states, states + n);
    x_ = x0_;
    const double* x0 = x0_.data();
    double* x = x_.data();
    double *f0 = zeros(f0_, nn), *f1 = zeros(f1_, nn), *jac = zeros(jac_, nn * nn);
    // f0 is taken at the unmoved states and serves as the base of every difference.
    if (!sys.rhs(t, x, f0)) return false;
    double *md = zeros(md_, sd * sd), *bd = zeros(bd_, sd), *xd = zeros(xd_, sd);
    for (int r = 0; r < nd; ++r) {
        bd[r] = f0[drows[r]];
        for (int c = 0; c < nd; ++c) md[r + c * nd] = mass[drows[r] + diff[c] * n];
    }
    // With nd 0 this solves nothing and succeeds.
    if (!solve_dense_in_place(nd, md, bd, xd)) return false;
    // The columns right after f0 at x0: the system's cheaper column evaluation serves.
    const bool cheap = na > 0 && sys.cheap_columns();
    bool ok = !cheap || sys.begin_columns(t, x0);
    for (int j = 0; ok && na > 0 && j < n; ++j) {
        // The step is sqrt(eps) times max(1, |v|): 1.49e-6 at x0 = 100, and 1.49e-8 at x0 = 0.5.
        const double h = difference_step(x0[j]);
        x[j] = x0[j] + h;
        ok = cheap ? sys.rhs_column(t, x, f1) : sys.rhs(t, x, f1);
        x[j] = x0[j];
        for (int i = 0; ok && i < n; ++i) jac[i + j * n] = (f1[i] - f0[i]) / h;
    }
    if (cheap) sys.end_columns();
    const double ht = difference_step(t);
    ok = ok && (na == 0 || sys.rhs(t + ht, x, f1));
    // The incoming states are written back before the failure check, so that a failure leaves them
    // as they came in.
    std::copy(x0, x0 + n, states);
    if (!ok) return false;
    double *a = zeros(a_, sa * sa), *b = zeros(b_, sa), *xa = zeros(xa_, sa);
    for (int r = 0; r < na; ++r) {
        const int i = rows[r];
        // b_a = -f_a,t - J_ad x_d', the right-hand side of the differentiated algebraic equations.
        double s = -(f1[i] - f0[i]) / ht;
        for (int c = 0; c < nd; ++c) s -= jac[i + diff[c] * n] * xd[c];
        b[r] = s;
        for (int c = 0; c < na; ++c) a[r + c * na] = jac[i + cols[c] * n];
    }
    // J_aa is needed again for the Newton step: solved through copies.
    if (na > 0 && !dense_.solve(na, a, b, xa)) return false;
    if (newton_step) {
        double *fa = zeros(fa_, sa), *dxa = zeros(dxa_, sa);
        for (int r = 0; r < na; ++r) fa[r] = -f0[rows[r]];
        // a is still intact here because dense_ solved a copy; this solve overwrites it.
        if (na > 0 && !solve_dense_in_place(na, a, fa, dxa)) return false;
        double sum = 0.0;
        for (int c = 0; c < na; ++c) {
            // With rtol 1e-6, atol 1e-8 and x0 = 100, the weight is 1.0001e-4, so a step of 1e-4
            // contributes about 1.
            const double wt = dxa[c] / (rtol * std::fabs(x0[cols[c]]) + atol);
            sum += wt * wt;
        }
        *newton_step = n > 0 ? std::sqrt(sum / n) : 0.0;
    }
    // diff and cols together cover every index from 0 to n-1 when the counts agree, so every entry
    // of yp is written.
    for (int c = 0; c < nd; ++c) yp[diff[c]] = xd[c];
    for (int c = 0; c < na; ++c) yp[cols[c]] = xa[c];
    return true;
}

}  // namespace msp::sim
