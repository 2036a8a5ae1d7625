#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "host/sim/ida_start_rates.h"

namespace {

using msp::sim::StartRates;

// Two states with a given rate function; the mass matrix is the caller's.
struct Pair : msp::sim::DaeSystem {
    std::function<void(double, const double*, double*)> f;
    bool fails = false;
    int state_count() const override { return 2; }
    bool rhs(double t, const double* x, double* out) override {
        if (fails) return false;
        f(t, x, out);
        return true;
    }
};

constexpr double kRtol = 1e-3, kAtol = 1e-6;

// 2 x0' = -x0 and 0 = x1 - x0^2 - c t: the rates are x0' = -x0 / 2 and, differentiating the
// algebraic equation, x1' = 2 x0 x0' + c. States off the algebraic equation by e = x1 - x0^2 - c t
// take the Newton step dx1 = -e, weighed as the error test weighs x1.
struct Case {
    const char* name;
    double c, t, x0, x1;
};

TEST(StartRates, DifferentialAndAlgebraicRatesMatchTheClosedForm) {
    const std::vector<double> mass = {2.0, 0.0, 0.0, 0.0};  // column-major
    const Case cases[] = {
        {"consistent", 0.0, 0.0, 2.0, 4.0},
        {"off the algebraic equation", 0.0, 0.0, 2.0, 5.0},
        {"time-dependent algebraic equation", 1.0, 0.5, 2.0, 4.5},
        {"negative states", 0.0, 0.0, -3.0, 9.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Pair sys;
        const double c = k.c;
        sys.f = [c](double t, const double* x, double* out) {
            out[0] = -x[0];
            out[1] = x[1] - x[0] * x[0] - c * t;
        };
        StartRates rates;
        rates.classify(2, mass.data());
        ASSERT_EQ(rates.algebraic_states(), std::vector<int>{1});
        double x[2] = {k.x0, k.x1}, yp[2] = {0.0, 0.0}, step = -1.0;
        ASSERT_TRUE(rates.compute(sys, k.t, 2, x, mass.data(), kRtol, kAtol, yp, &step));
        EXPECT_EQ(x[0], k.x0);  // moved for the differences, then put back
        EXPECT_EQ(x[1], k.x1);
        const double x0p = -k.x0 / 2.0;
        EXPECT_EQ(yp[0], x0p);
        EXPECT_NEAR(yp[1], 2.0 * k.x0 * x0p + c, 1e-6 * (1.0 + std::fabs(yp[1])));
        const double e = k.x1 - k.x0 * k.x0 - c * k.t;
        const double w = e / (kRtol * std::fabs(k.x1) + kAtol);
        EXPECT_NEAR(step, std::sqrt(w * w / 2.0), 1e-6 * (1.0 + step));
    }
}

TEST(StartRates, RefusesWithoutTouchingTheRates) {
    struct Refusal {
        const char* name;
        std::vector<double> mass;
        bool fails;
    };
    // A singular algebraic block (the algebraic equation does not involve the algebraic state),
    // a mass matrix whose rows and columns with entries differ in number, a failing system.
    const Refusal cases[] = {
        {"singular algebraic block", {2.0, 0.0, 0.0, 0.0}, false},
        {"rows and columns differ", {1.0, 0.0, 1.0, 0.0}, false},
        {"system fails", {2.0, 0.0, 0.0, 0.0}, true},
    };
    for (const Refusal& k : cases) {
        SCOPED_TRACE(k.name);
        Pair sys;
        sys.fails = k.fails;
        sys.f = [](double, const double* x, double* out) {
            out[0] = -x[0];
            out[1] = x[0] - 1.0;
        };
        StartRates rates;
        rates.classify(2, k.mass.data());
        double x[2] = {2.0, 3.0}, yp[2] = {7.0, 8.0};
        EXPECT_FALSE(rates.compute(sys, 0.0, 2, x, k.mass.data(), kRtol, kAtol, yp));
        EXPECT_EQ(yp[0], 7.0);
        EXPECT_EQ(yp[1], 8.0);
        EXPECT_EQ(x[0], 2.0);
        EXPECT_EQ(x[1], 3.0);
    }
}

// Worked by hand: the first column's largest entry lies in the last row, so the elimination
// pivots; x = (1, -2, 3).
TEST(DenseSolver, PivotsAndLeavesItsInputs) {
    const double a[9] = {1.0, 2.0, 4.0, 1.0, 1.0, 3.0, 1.0, 3.0, 1.0};  // column-major
    const double b[3] = {2.0, 9.0, 1.0};
    double x[3];
    msp::sim::DenseSolver solver;
    ASSERT_TRUE(solver.solve(3, a, b, x));
    EXPECT_NEAR(x[0], 1.0, 1e-14);
    EXPECT_NEAR(x[1], -2.0, 1e-14);
    EXPECT_NEAR(x[2], 3.0, 1e-14);
    EXPECT_EQ(a[2], 4.0);
    EXPECT_EQ(b[1], 9.0);
    const double singular[4] = {1.0, 2.0, 2.0, 4.0};
    EXPECT_FALSE(solver.solve(2, singular, b, x));
}

}  // namespace
