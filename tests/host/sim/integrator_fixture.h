#pragma once
// Toy systems with closed-form solutions for the integrator tests.
#include <gtest/gtest.h>
#include <ida/ida.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/sim/ida_integrator.h"
#include "host/sim/ida_jacobian.h"

namespace ida_test {

using msp::sim::IdaIntegrator;
using msp::sim::StepResult;

// A system given by lambdas, for toy problems with closed-form solutions.
struct Toy : msp::sim::DaeSystem {
    int n = 1;
    std::function<void(double, const double*, double*)> f;
    std::vector<double> mass;  // empty: identity
    std::function<void(double, const double*, double*)> g;
    int nroots = 0;
    int fail_after = -1;  // rhs fails on this call count
    int calls = 0;
    int mass_fail_after = -1, roots_fail_after = -1;  // as fail_after, for those calls
    int mass_calls = 0, root_calls = 0;
    int state_count() const override { return n; }
    bool rhs(double t, const double* x, double* out) override {
        if (fail_after >= 0 && calls++ >= fail_after) return false;
        f(t, x, out);
        return true;
    }
    bool has_mass_matrix() const override { return !mass.empty(); }
    bool mass_matrix(double, const double*, double* m) override {
        if (mass_fail_after >= 0 && mass_calls++ >= mass_fail_after) return false;
        std::copy(mass.begin(), mass.end(), m);
        return true;
    }
    int root_count() const override { return nroots; }
    bool roots(double t, const double* x, double* out) override {
        if (roots_fail_after >= 0 && root_calls++ >= roots_fail_after) return false;
        g(t, x, out);
        return true;
    }
    std::string failure_text() const override { return "toy failed"; }
};

// Steps to tstop, checking that every stop lands exactly.
void run_to(IdaIntegrator& in, double tstop);

// A coupled, nonsingular M = [1 1; 0 1] with x' = M^-1 f: x0' + x1' = -x0, x1' = -x1, so
// x1 = exp(-t) and x0 = t exp(-t) from (0, 1).
void make_coupled(Toy& sys);

// A damped, forced oscillator: enough history (order, step size) for a leak to show.
Toy forced_oscillator();

}  // namespace ida_test
