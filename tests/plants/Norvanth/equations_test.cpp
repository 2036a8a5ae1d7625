#include <gtest/gtest.h>

#include "plants/Norvanth/norvanth_equations.h"

namespace {

// Saturation transitions at a major step (xmin = 0, xmax = 0.8, dx0 = 0).
TEST(NorvanthEquations, SaturationTransitions) {
    const struct {
        int mode;
        double x, dx;
        int mode_after;
        double x_after, dx_after;
        bool reset;
    } cases[] = {
        {0, 0.4, 1.0, 0, 0.4, 1.0, false},    // inside the band
        {0, 0.0, 0.0, 1, 0.0, 0.0, true},     // at the lower limit at rest
        {0, -0.01, -2.0, 1, 0.0, 0.0, true},  // below it, moving down
        {0, -0.01, 2.0, 0, 0.0, 2.0, true},   // below it but moving up: stays free
        {0, 0.81, 3.0, 2, 0.8, 0.0, true},    // past the upper limit
        {0, 0.8, -1.0, 0, 0.8, -1.0, true},   // at the upper limit moving down
        {1, 0.0, 0.0, 1, 0.0, 0.0, false},    // held low
        {1, -1e-9, 0.5, 1, 0.0, 0.0, false},  // held low, re-clamped
        {1, 0.3, 0.0, 0, 0.3, 0.0, false},    // left the lower limit
        {1, 0.9, 0.0, 2, 0.8, 0.0, false},    // jumped to the upper limit
        {2, 0.8, 1.0, 2, 0.8, 0.0, false},    // held high
        {2, 0.5, 0.0, 0, 0.5, 0.0, false},    // left the upper limit
        {2, -0.2, 0.0, 1, 0.0, 0.0, false},   // jumped to the lower limit
        // Held, then moved off the limit by the solver's rounding alone (a held x has zero
        // rates): still held, and re-clamped.
        {1, 8.5e-23, 0.0, 1, 0.0, 0.0, false},
        {2, 0.8 - 1e-16, 0.0, 2, 0.8, 0.0, false},
    };
    for (const auto& c : cases) {
        MrNorvanthWork work{};
        work.mode = c.mode;
        double st[4] = {c.x, c.dx, 0.0, 0.0};
        const bool reset = norvanth::saturate(&work, st);
        EXPECT_EQ(work.mode, c.mode_after) << "mode " << c.mode << " x " << c.x << " dx " << c.dx;
        EXPECT_EQ(st[0], c.x_after) << "mode " << c.mode << " x " << c.x;
        EXPECT_EQ(st[1], c.dx_after) << "mode " << c.mode << " x " << c.x;
        EXPECT_EQ(reset, c.reset) << "mode " << c.mode << " x " << c.x;
    }
}

// With w = dw = 0 the lift vanishes: a = -0.001 dx / 0.04 - 9.81 and the second integrator
// sees only the drive term k e / rd / jw.
TEST(NorvanthEquations, InputsAtZeroLift) {
    MrNorvanthSignals sig{};
    const double st[4] = {0.3, 0.4, 0.0, 0.0};
    const double e = norvanth::integrator_inputs(5.0, st, &sig);
    EXPECT_EQ(e, 5.0);
    EXPECT_DOUBLE_EQ(sig.a, -0.01 - 9.81);
    EXPECT_DOUBLE_EQ(sig.b, 0.0515 * 5.0 / 2.0449 / 0.00047);
    double y1 = 0, y2 = 0;
    norvanth::outputs(st, e, &sig, &y1, &y2);  // no noise held yet
    EXPECT_EQ(y1, 0.8 - 0.3);
    EXPECT_EQ(y2, 5.0 / 2.0449);
}

// Hand-worked lift: x = 0.5, w = 2: (0.125 - 0.4375 + 0.83) * 2 / 30.5047 = 1.035 / 30.5047.
TEST(NorvanthEquations, LiftLaw) {
    MrNorvanthSignals sig{};
    const double st[4] = {0.5, 0.0, 2.0, 0.0};
    norvanth::integrator_inputs(0.0, st, &sig);
    const double f = 1.035 / 30.5047;
    EXPECT_NEAR(sig.a, f / 0.04 - 9.81, 1e-13);
    EXPECT_NEAR(sig.b, (0.0515 * (-2.0 * 0.0515) / 2.0449 - f / 1.032 / 5.0) / 0.00047, 1e-10);
}

TEST(NorvanthEquations, HeldModesFreezeTheLimitedIntegrator) {
    const MrNorvanthSignals sig{0.0, 0.0, -9.81, 3.0};
    const double st[4] = {0.0, 0.0, 1.0, 2.0};
    for (int mode : {0, 1, 2}) {
        MrNorvanthWork work{};
        work.mode = mode;
        double xdot[4] = {-1, -1, -1, -1};
        norvanth::derivatives(&sig, &work, st, xdot);
        EXPECT_EQ(xdot[0], mode == 0 ? st[1] : 0.0);
        EXPECT_EQ(xdot[1], mode == 0 ? sig.a : 0.0);
        EXPECT_EQ(xdot[2], 2.0);
        EXPECT_EQ(xdot[3], 3.0);
        double z[3];
        norvanth::zero_crossings(&sig, &work, st, z);
        EXPECT_EQ(z[0], mode == 0 ? 0.0 : -9.81);
        EXPECT_EQ(z[1], 0.0);
        EXPECT_EQ(z[2], -0.8);
    }
}

TEST(NorvanthEquations, LeavingSaturationFollowsTheSignOfA) {
    const struct {
        int mode;
        double a;
        int after;
    } cases[] = {{1, -9.81, 1}, {1, 0.0, 1}, {1, 0.5, 0}, {2, 0.5, 2}, {2, -0.5, 0}, {0, 3.0, 0}};
    for (const auto& c : cases) {
        MrNorvanthWork work{};
        work.mode = c.mode;
        MrNorvanthSignals sig{};
        sig.a = c.a;
        EXPECT_EQ(norvanth::leave_saturation(&sig, &work), c.after != c.mode);
        EXPECT_EQ(work.mode, c.after);
    }
}

// Initialise (and reset) restart both noise sequences from the shipped seeds 0.
TEST(NorvanthEquations, InitDrawsFirstNoiseValues) {
    MrNorvanthWork work{};
    work.mode = 2;
    double st[4] = {1, 2, 3, 4};
    norvanth::init(&work, st);
    EXPECT_EQ(work.mode, 0);
    for (double v : st) EXPECT_EQ(v, 0.0);
    EXPECT_NEAR(work.next1, 0.0081546746, 1e-10);
    EXPECT_NEAR(work.next2, 0.0069897211, 1e-10);
    EXPECT_EQ(work.next1, 0x1.2a3a64acf5f15p+0 * 0.007);
    EXPECT_EQ(work.s1, work.s2);
}

}  // namespace
