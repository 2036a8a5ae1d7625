// The seesaw in motion, integrated through the solver record's dynamics with a fixed-step
// Runge-Kutta method: the brick settles into the level board where the contact carries its
// weight, creeps down a board tilted below the static friction, slides down a steeper one
// with the kinetic friction, and comes to rest against the end stops.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/plants/Ludmere/contact_model.h"
#include "tests/plants/Ludmere/seesaw_solver.h"

namespace {
constexpr double kG = 9.81, kMass = 5.0;

// Smallest x in (0, hi) with f(x) >= target for an increasing f, by bisection.
template <class F>
double solve_increasing(F f, double target, double hi) {
    double lo = 0.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (f(mid) < target ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

// The friction's slope at zero sliding speed damps the brick's approach to a stop heavily:
// the last of it takes seconds.

// Depth at which the contact at rest carries a normal load.
double resting_depth(double load) {
    return solve_increasing([](double d) { return seesaw_contact(-d, 0, 0, 0).normal; }, load,
                            1e-3);
}
}  // namespace

TEST(SeesawMotion, BrickSettlesIntoTheLevelBoard) {
    SeesawSolver o;
    const State x = o.integrate({0.1, 0.0, 0.0, 0.0}, {}, 0.3);
    const double depth = resting_depth(kMass * kG);
    EXPECT_NEAR(depth, 6.65e-5, 5e-7);
    EXPECT_NEAR(x[1], -depth, 1e-12);
    EXPECT_EQ(x[0], 0.1);  // nothing pushes it along the level board
    EXPECT_NEAR(x[3], 0.0, 1e-10);
    const std::vector<double> y = o.outputs(x, {});
    EXPECT_NEAR(y[2], -depth, 1e-12);
    EXPECT_NEAR(y[3], 49.05, 1e-6);
    EXPECT_LT(y[4], 1e-18);
}

TEST(SeesawMotion, CreepsDownABoardTiltedBelowTheStaticFriction) {
    // The law has no sticking: the brick slides at the speed where the coefficient equals
    // tan(theta), on the rising branch below the critical velocity.
    SeesawSolver o;
    const double theta = 0.3;
    const Board b{theta, 0.0, 0.0};
    const State x = o.integrate({0.0, 0.0, 0.0, 0.0}, b, 0.3);
    const double creep = solve_increasing(seesaw_friction_coefficient, std::tan(theta), 1e-3);
    EXPECT_LT(creep, 1e-3);
    EXPECT_NEAR(x[2], -creep, 1e-6 * creep);
    EXPECT_NEAR(x[1], -resting_depth(kMass * kG * std::cos(theta)), 1e-11);
    const State d = o.derivatives(x, b);
    EXPECT_NEAR(d[2], 0.0, 1e-6);
    const std::vector<double> y = o.outputs(x, b);
    EXPECT_NEAR(y[4], kMass * kG * std::sin(theta), 1e-5);
}

TEST(SeesawMotion, SlidesDownASteepBoardWithTheKineticFriction) {
    SeesawSolver o;
    const double theta = 0.6;
    const Board b{theta, 0.0, 0.0};
    const State x = o.integrate({0.3, 0.0, 0.0, 0.0}, b, 0.2);
    EXPECT_LT(x[2], -0.3);  // far above the critical velocity
    // The friction is 0.35 times the normal force (which still rings by ~1e-4 N).
    const std::vector<double> y = o.outputs(x, b);
    EXPECT_NEAR(y[4], 0.35 * y[3], 1e-12);
    EXPECT_NEAR(o.derivatives(x, b)[2], -kG * std::sin(theta) + 0.35 * y[3] / kMass, 1e-10);
    const double kinetic = -kG * (std::sin(theta) - 0.35 * std::cos(theta));
    // Started from rest: it has covered the distance of that acceleration, less the short
    // start while the friction fell from its peak.
    EXPECT_NEAR(x[0] - 0.3, 0.5 * kinetic * 0.2 * 0.2, 2e-3);
}

TEST(SeesawMotion, ComesToRestAgainstTheEndStops) {
    SeesawSolver o;
    const double theta = 0.6, load = kMass * kG * std::sin(theta);
    // Lower stop: the load lies beyond its transition depth, the full stiffness holds it.
    {
        const Board b{theta, 0.0, 0.0};
        const State x = o.integrate({-0.4, 0.0, 0.0, 0.0}, b, 3.0, 1e-4);
        EXPECT_NEAR(x[0], -0.5 - load / 2e5, 1e-9);
        EXPECT_NEAR(x[2], 0.0, 1e-9);
        EXPECT_NEAR(Ludmere_lower_stop_force(x[0], 0.0), load, 1e-4);
    }
    // Upper stop, board tilted the other way: the load is held inside the transition.
    {
        const Board b{-theta, 0.0, 0.0};
        const State x = o.integrate({0.4, 0.0, 0.0, 0.0}, b, 3.0, 1e-4);
        const double in = solve_increasing(
            [](double e) { return Ludmere_upper_stop_force(0.5 + e, 0.0); }, load, 1e-4);
        EXPECT_LT(in, 1e-4);
        EXPECT_NEAR(x[0], 0.5 + in, 1e-9);
        EXPECT_NEAR(x[2], 0.0, 1e-9);
    }
}
