#pragma once
// Variable-step integration of M x' = f(t, x) (M = I unless the system has a mass matrix)
// with root finding, over the BDF code of the IDA library. The integrator writes its results
// into a state array that the caller owns and never moves.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace msp::sim {

// The shortest step that moves t: a few units in its last place. A shorter one would leave t
// where it stands, and the solver would take it again and again at the same time.
inline double shortest_step(double t) {
    return 4.0 * std::numeric_limits<double>::epsilon() * std::fabs(t);
}

// The least distance from t within which the solver takes a stop as already reached: it
// returns the solution extrapolated there (or, just after a step, the step's own) without
// stepping on. A hundred units of round-off in |t|, and more by the step size.
inline double stop_reached_within(double t) {
    return 100.0 * std::numeric_limits<double>::epsilon() * std::fabs(t);
}

// The equations the integrator advances. Every callback returns false on failure; the
// integrator then stops with the system's own message (failure_text()).
class DaeSystem {
public:
    virtual ~DaeSystem() = default;
    virtual int state_count() const = 0;
    virtual bool rhs(double t, const double* x, double* f) = 0;
    virtual bool has_mass_matrix() const { return false; }
    // Dense n x n mass matrix at (t, x), column-major; asked for at every residual unless
    // mass_matrix_constant(), then only at each restart.
    virtual bool mass_matrix(double /*t*/, const double* /*x*/, double* /*m*/) { return true; }
    virtual bool mass_matrix_constant() const { return false; }
    virtual int root_count() const { return 0; }
    virtual bool roots(double /*t*/, const double* /*x*/, double* /*g*/) { return true; }
    // The Jacobian df/dx. A system that has it exactly hands it over (dense n x n,
    // column-major); the integrator then takes no difference quotients.
    virtual bool has_jacobian() const { return false; }
    virtual bool jacobian(double /*t*/, const double* /*x*/, double* /*dfdx*/) { return false; }
    // Otherwise each column of df/dx is a difference quotient, one evaluation of f at the
    // residual's point moved in one state. A system that can evaluate those more cheaply than
    // rhs() (holding what the moved state does not reach, or from a linearisation at the point)
    // says so here; begin_columns(t, x0) then precedes the columns at (t, x0), where the
    // integrator has just asked for the residual, rhs_column() gives f at each moved point and
    // end_columns() follows.
    virtual bool cheap_columns() const { return false; }
    virtual bool begin_columns(double /*t*/, const double* /*x0*/) { return true; }
    virtual bool rhs_column(double t, const double* x, double* f) { return rhs(t, x, f); }
    virtual void end_columns() {}
    virtual std::string failure_text() const { return "the system failed to evaluate"; }
};

struct IntegratorOptions {
    double rtol = 1e-6;
    double atol = 1e-8;
    double max_step = 0.0;  // 0: no limit
    // A difference Jacobian serves the Newton matrices that follow it until the nonlinear
    // iteration fails or 50 steps pass, corrected for the solver's new coefficient; false takes
    // each afresh. An exact Jacobian is always taken afresh.
    bool hold_jacobian = true;
};

// Outcome of one integrator step.
struct StepResult {
    double t = 0.0;
    bool at_stop = false;  // landed on the stop time
    // Reached the stop time without a step: the solver gives a stop within its rounding of the
    // point it stands at (a hundred units in the last place of t and of its step) from there,
    // with no root check between.
    bool stood = false;
    std::vector<int> roots;  // per root function: +1 rising, -1 falling, 0 no root here
    // Inline: the loop asks after every step.
    bool any_root() const {
        for (const int r : roots)
            if (r != 0) return true;
        return false;
    }
};

// What a run cost the integrator, summed over its restarts.
struct IntegratorStats {
    long steps = 0;
    long residual_evals = 0;  // including those for difference-quotient Jacobians
    long jacobian_evals = 0;  // taken afresh (a held one serves the other linear setups)
    long linear_setups = 0;
    long error_test_failures = 0;
    long convergence_failures = 0;  // nonlinear solver
    long restarts = 0;              // re-initialisations after the first start
};

class IdaIntegrator {
public:
    IdaIntegrator(DaeSystem& sys, IntegratorOptions opt, double* states);
    ~IdaIntegrator();
    IdaIntegrator(const IdaIntegrator&) = delete;
    IdaIntegrator& operator=(const IdaIntegrator&) = delete;

    // Directions per root function: +1 rising only, -1 falling only, 0 both.
    void set_root_directions(std::vector<int> dirs);
    // Starts afresh at t from the current contents of the state array: no step history is
    // kept across a restart, so a run restarted at t continues identically however it got there.
    // A positive first_step replaces the solver's own estimate of the first step; with
    // `bounded` it is cut to the bound that estimate puts on it (0.5 over the weighted norm of
    // the derivatives), for a restart at an event that may wake a fast transient. The solver's
    // own estimate (a thousandth of the span to the first step's end, under that bound) is
    // capped at 0.01, whatever that span; a first step below the resolution of t starts from
    // a few ulps of t.
    void restart(double t, double first_step = 0.0, bool bounded = false);
    // Size of the last step taken (0 before the first).
    double last_step() const;
    // The steps taken so far, as stats() counts them, without the cost of the other counts.
    long steps() const;
    // The states at t, interpolated within the last step, into the state array; false (the
    // array unchanged) when t lies outside it.
    bool interpolate(double t);
    // The rates it integrates from: those of the last restart, or of the end of the last step;
    // null before the first restart.
    const double* rates() const;
    // One internal step, never past tstop, into r (its roots vector is reused, so that a
    // step allocates nothing). Throws std::runtime_error on failure.
    void step(double tstop, StepResult& r);
    StepResult step(double tstop);
    IntegratorStats stats() const;

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace msp::sim
