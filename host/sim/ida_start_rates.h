#pragma once
// The rates a restart hands the integrator when the mass matrix is not the identity: the
// matrix's rows and columns sorted into differential and algebraic ones, and rates consistent
// with the start's states. Dense linear solves of the small blocks this takes.
#include <vector>

#include "host/sim/ida_integrator.h"

namespace msp::sim {

// x = A^-1 b by Gaussian elimination with partial pivoting (A column-major n x n), overwriting
// a and b; false when A is singular to working precision.
bool solve_dense_in_place(int n, double* a, double* b, double* x);

// The same on A and b left as they are, through copies kept between calls: restarts come at
// every sample hit of some blocks, and allocate nothing once the copies have grown.
struct DenseSolver {
    std::vector<double> a, b;
    bool solve(int n, const double* a0, const double* b0, double* x);
};

class StartRates {
public:
    // Sorts the rows and columns of a dense n x n column-major mass matrix: with entries
    // (differential equations and states) or without (algebraic ones).
    void classify(int n, const double* mass);
    // The algebraic states (columns without entries) of the last classify.
    const std::vector<int>& algebraic_states() const { return cols_; }
    // The Newton step of the last compute with `newton_step`, over algebraic_states().
    const std::vector<double>& newton_correction() const { return dxa_; }

    // Rates consistent with the system's states at t, which the integrator's consistent
    // start computes only to its own Newton tolerance (under a tight absolute tolerance it can
    // stop halfway) and not at all for the algebraic states: the differential rates from
    // M_dd x_d' = f_d over the rows of M with entries, and the algebraic rates that keep the
    // algebraic equations (rows without entries) satisfied: differentiating 0 = f_a(t, x) gives
    // J_aa x_a' = -(J_ad x_d' + f_a,t), with J = df/dx and f_t taken by differences. Written to
    // yp; false, with nothing changed, when the counts differ, a block is singular or the system
    // fails. The states are moved for the differences and left as they were. With
    // `newton_step`, also the weighted norm (as the error test weighs states, by rtol and atol)
    // of the Newton step J_aa dx_a = -f_a that would make the algebraic equations hold: 0 where
    // they hold already.
    bool compute(DaeSystem& sys, double t, int n, double* states, const double* mass, double rtol,
                 double atol, double* yp, double* newton_step = nullptr);

private:
    std::vector<int> rows_, cols_, drows_, diff_;
    // Scratch kept so that a restart allocates nothing.
    std::vector<double> x0_, x_, f0_, f1_, jac_, md_, bd_, xd_, a_, b_, xa_, fa_, dxa_;
    DenseSolver dense_;
};

}  // namespace msp::sim
