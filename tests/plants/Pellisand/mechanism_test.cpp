// The Pellisand pitch axis through its solver record: gravity and damping between the stops,
// the two stop laws at their edges, the force's arm, the assembly at pi/2 and the kinematics.
#include "plants/Pellisand/pellisand_mechanism.h"
#include "runtime/multibody/sm_one_joint.h"
#include "tests/plants/one_joint_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {
constexpr double kInertia = 5.779999999999999;
constexpr double kLower = 0.3490658503988659, kUpper = 2.792526803190927;
constexpr double kWidth = 0.00174532925199433;
constexpr double kDegree = M_PI / 180.0;
double free_swing(double q, double w, double f) {
    return (-2.3 * w - 1.7 * f - 33.354 * std::sin(q)) / kInertia;
}
}  // namespace

TEST(PellisandMechanism, SwingsUnderGravityBetweenTheStops) {
    OneJointSolver o(Pellisand_mechanism_create);
    for (double q : {kLower + 1e-9, 0.5, 1.0, M_PI / 2, 2.0, kUpper - 1e-9}) {
        EXPECT_NEAR(o.derivatives(q, 0.0, {0.0})[1], free_swing(q, 0, 0), 1e-14) << q;
        EXPECT_NEAR(o.derivatives(q, 0.4, {-2.0})[1], free_swing(q, 0.4, -2.0), 1e-14) << q;
    }
    // A negative force lifts the link (towards larger q) with the arm 1.7.
    const double lift = o.derivatives(1.0, 0.0, {-1.0})[1] - o.derivatives(1.0, 0.0, {0.0})[1];
    EXPECT_NEAR(lift, 1.7 / kInertia, 1e-14);
}

TEST(PellisandMechanism, StopLaws) {
    // Exactly on a limit: no penetration and no damping part.
    EXPECT_EQ(Pellisand_lower_stop_torque(kLower, -5.0), 0.0);
    EXPECT_EQ(Pellisand_upper_stop_torque(kUpper, 5.0), 0.0);
    // Inside the travel neither stop acts.
    EXPECT_EQ(Pellisand_lower_stop_torque(1.0, -5.0), 0.0);
    EXPECT_EQ(Pellisand_upper_stop_torque(1.0, 5.0), 0.0);

    // Past the transition the smooth step is 1: spring and damper at full strength.
    const double below = kLower - 0.2 * kDegree, dl = below - kLower;
    EXPECT_NEAR(Pellisand_lower_stop_torque(below, -0.1),
                -286.4788975654116 * -0.1 - 1145915.590261647 * dl, 1e-9);
    // Leaving fast: the damper outweighs the spring and the push is cut at 0.
    EXPECT_EQ(Pellisand_lower_stop_torque(below, 1e4), 0.0);

    // Half-way through the upper transition the step is 0.5: half the force.
    const double du = 0.5 * kWidth, above = kUpper + du;
    const double half = Pellisand_upper_stop_torque(above, 0.0);
    EXPECT_NEAR(half, 0.5 * 572957.7951308233 * (above - kUpper), 1e-9);
    EXPECT_NEAR(half / (572957.7951308233 * (above - kUpper)), 0.5, 1e-12);
    EXPECT_EQ(Pellisand_upper_stop_torque(kUpper + 0.2 * kDegree, -1e4), 0.0);

    // A NaN angle passes through both laws.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(Pellisand_lower_stop_torque(nan, 0.0)));
    EXPECT_TRUE(std::isnan(Pellisand_upper_stop_torque(nan, 0.0)));
}

TEST(PellisandMechanism, StopsEnterTheDynamics) {
    OneJointSolver o(Pellisand_mechanism_create);
    const double below = kLower - 0.3 * kDegree;
    EXPECT_NEAR(o.derivatives(below, 0.0, {0.0})[1],
                (Pellisand_lower_stop_torque(below, 0.0) - 33.354 * std::sin(below)) / kInertia,
                1e-9);
    EXPECT_GT(o.derivatives(below, 0.0, {0.0})[1], 0.0);  // pushed back into the travel
    const double above = kUpper + 0.3 * kDegree;
    EXPECT_LT(o.derivatives(above, 0.0, {-10.0})[1], 0.0);
    EXPECT_TRUE(std::isnan(o.derivatives(std::numeric_limits<double>::quiet_NaN(), 0, {0})[1]));
}

TEST(PellisandMechanism, AssemblesAtItsStartAngle) {
    OneJointSolver o(Pellisand_mechanism_create);
    const SmGeneratedMechanism* m = o.mechanism();
    EXPECT_EQ(m->state_descriptors[0].kind, 2);
    EXPECT_STREQ(m->state_descriptors[0].text, "deg");
    EXPECT_EQ(o.assemble({0.0, 0.0}, {0.0}), (std::vector<double>{M_PI / 2, 0.0}));
    EXPECT_EQ(o.assemble({2.5, -3.0}, {1.0}), (std::vector<double>{M_PI / 2, 0.0}));
}

TEST(PellisandMechanism, FollowerKinematicsAndRecord) {
    double q[SM_ONE_JOINT_FRAME_VALUES];
    const double hanging[2] = {0.0, 1.0};
    Pellisand_mechanism_follower_kinematics(nullptr, nullptr, hanging, q);
    EXPECT_EQ(q[4], 0.0);
    EXPECT_EQ(q[5], -1.7);
    EXPECT_EQ(q[6], 0.0);
    EXPECT_EQ(q[9], 1.0);
    EXPECT_EQ(q[10], 1.7);
    const double level[2] = {M_PI / 2, 0.0};
    Pellisand_mechanism_follower_kinematics(nullptr, nullptr, level, q);
    EXPECT_NEAR(q[4], 1.7, 1e-15);
    EXPECT_NEAR(q[5], 0.0, 1e-15);

    OneJointSolver o(Pellisand_mechanism_create);
    SmGeneratedMechanism* m = o.mechanism();
    EXPECT_EQ(m->input_count, 1u);
    EXPECT_EQ(m->output_count, 1u);
    EXPECT_EQ(m->feedthrough_mask.count, 1u);
    EXPECT_EQ(m->counters->count, 1u);
    EXPECT_EQ(m->assembly_kinematics.joint_keys.data[0].first, 24u);
    EXPECT_EQ(m->assembly_kinematics.h.compute_kinematics, Pellisand_mechanism_follower_kinematics);
    EXPECT_STREQ(o.s->w66_input_table[0].name, "Link_1.External_Force_and_Torque.fx");
    EXPECT_STREQ(o.s->w67_output_table[0].name, "Revolute_Joint_1.q");
    EXPECT_STREQ(o.s->w41_variables[1].block_path, "Pellisand/Revolute Joint 1");
    EXPECT_EQ(o.eval(SM_OUTPUT_OUTPUTS, {1.25, -0.5}, {0}), (std::vector<double>{1.25}));
    EXPECT_EQ(o.eval(SM_OUTPUT_TOLERANCES, {0, 0}, {0}), (std::vector<double>{1e-8, 1e-8}));
}
