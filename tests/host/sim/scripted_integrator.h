#pragma once
// A stand-in for the integrator whose steps a test scripts: where each step ends, which roots
// it reports and whether it lands on the stop, and which interpolations it refuses. Linked in
// place of the solver (same class, its own Impl), so that the loop meets results the solver
// gives only rarely, or on no input a test could choose.
#include <cmath>
#include <deque>
#include <functional>
#include <vector>

namespace msp::sim::scripted {

// One scripted step. An end of NaN steps to the stop (and lands on it, but for a root reported
// there); an end past the stop is cut to it.
struct Step {
    double t = NAN;
    std::vector<int> roots;  // empty: none
    bool at_stop = false;
    bool stood = false;
    // How far past its end the step reached: the solver returns at a located root inside its
    // step and interpolates up to the step's own end.
    double reach = 0.0;
};

struct Script {
    std::deque<Step> steps;  // taken in order; once empty, every step goes to its stop
    // The single state along the run: the integrator writes x(t) at a step's end and where
    // it interpolates.
    std::function<double(double)> x = [](double t) { return t; };
    // Interpolations refused besides those outside the last step.
    std::function<bool(double)> refuse = [](double) { return false; };

    // What the loop asked.
    std::vector<double> restarts;  // their times
    std::vector<double> interpolations;
    long steps_taken = 0;
};

// The script the next integrator made follows (reset by the test before each run).
Script& script();

}  // namespace msp::sim::scripted
