// The Cravenna yaw axis through its solver record: the force law J w' = 1.2 F0 - 1.2 F1 - 1.7 w,
// the cancelling gravity term, the follower kinematics and the record.
#include "plants/Cravenna/cravenna_mechanism.h"
#include "runtime/multibody/sm_one_joint.h"
#include "tests/plants/one_joint_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {
// J in the force law; every expected acceleration below is divided by it.
constexpr double kInertia = 2.895707963267949;
}

// d[0] is the rate and d[1] the acceleration, as ForceLaw's checks show. Angles far outside one
// turn, such as -1e6, must still give exactly zero.
TEST(CravennaMechanism, RestsWithoutForcesAtEveryAngle) {
    OneJointSolver o(Cravenna_mechanism_create);
    for (double q : {0.0, 0.3, -1.7, 3.14159, 100.0, -1e6}) {
        const auto d = o.derivatives(q, 0.0, {0.0, 0.0});
        EXPECT_EQ(d[0], 0.0);
        EXPECT_EQ(d[1], 0.0) << q;
        // The angle never enters: the same rate and forces give the same result.
        EXPECT_EQ(o.derivatives(q, 0.8, {0.1, -0.3}), o.derivatives(0.0, 0.8, {0.1, -0.3})) << q;
    }
}

TEST(CravennaMechanism, NonFiniteAngleGivesNaN) {
    OneJointSolver o(Cravenna_mechanism_create);
    // Finite angles leave the result unchanged, yet an infinite or NaN angle must give NaN, not a
    // quiet zero.
    for (double q :
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()})
        EXPECT_TRUE(std::isnan(o.derivatives(q, 0.0, {0.0, 0.0})[1])) << q;
}

TEST(CravennaMechanism, ForceLaw) {
    OneJointSolver o(Cravenna_mechanism_create);
    struct Case {
        double w, f0, f1;
    };
    // Each force alone, damping alone, and mixed signs. For {0.7, -2.0, 0.25}: 1.2 * -2.0 - 1.2 *
    // 0.25 - 1.7 * 0.7 = -2.4 - 0.3 - 1.19 = -3.89, then divided by kInertia.
    const Case cases[] = {{0.0, 1.0, 0.0},  {0.0, 0.0, 1.0},   {2.0, 0.0, 0.0},
                          {-1.5, 0.4, 0.4}, {0.7, -2.0, 0.25}, {0.0, 3.0, 3.0}};
    for (const Case& c : cases) {
        const auto d = o.derivatives(0.2, c.w, {c.f0, c.f1});
        const double expected = (1.2 * c.f0 - 1.2 * c.f1 - 1.7 * c.w) / kInertia;
        EXPECT_EQ(d[0], c.w);
        // The 1e-15 tolerance allows for rounding when the terms are summed in another order.
        EXPECT_NEAR(d[1], expected, 1e-15) << c.w << " " << c.f0 << " " << c.f1;
    }
    // Equal forces cancel: only the damping acts.
    EXPECT_NEAR(o.derivatives(0.0, 1.0, {0.6, 0.6})[1], -1.7 / kInertia, 1e-15);
    EXPECT_NEAR(o.derivatives(0.0, 0.0, {0.6, 0.6})[1], 0.0, 1e-15);
}

TEST(CravennaMechanism, FollowerKinematics) {
    // The sine and cosine of the angle are scaled by r in q[4] and q[6].
    const double r = 0.4667814355780113;
    double q[SM_ONE_JOINT_FRAME_VALUES];
    const double rest[2] = {0.0, 2.0};
    // Called with no contexts in its first two arguments; rest gives angle 0 and rate 2.
    Cravenna_mechanism_follower_kinematics(nullptr, nullptr, rest, q);
    EXPECT_EQ(q[0], -0.7071067811865476);
    EXPECT_EQ(q[1], 0.7071067811865476);
    EXPECT_NEAR(q[4], 0.0, 1e-17);
    EXPECT_NEAR(q[5], 0.0, 1e-16);
    EXPECT_NEAR(q[6], r, 1e-16);
    EXPECT_EQ(q[9], 2.0);
    // q[9] takes the rate as given and q[10] the rate times r: 2.0 and 2.0 * r here.
    EXPECT_EQ(q[10], 2.0 * r);
    // At any angle, q[4] and q[6] stay on a circle of radius r while q[5] stays zero.
    for (double angle : {0.4, 1.3, -2.2, 3.0}) {
        const double p[2] = {angle, 0.0};
        Cravenna_mechanism_follower_kinematics(nullptr, nullptr, p, q);
        EXPECT_NEAR(q[4], r * std::sin(angle), 1e-15);
        EXPECT_NEAR(q[5], 0.0, 1e-15);
        EXPECT_NEAR(q[6], r * std::cos(angle), 1e-15);
    }
}

TEST(CravennaMechanism, RecordAndAssembly) {
    OneJointSolver o(Cravenna_mechanism_create);
    SmGeneratedMechanism* m = o.mechanism();
    // Two force inputs and two outputs; the feedthrough mask's four entries match two by two. The
    // joint key must agree across assembly, runtime and the state descriptor.
    EXPECT_EQ(m->input_count, 2u);
    EXPECT_EQ(m->output_count, 2u);
    EXPECT_EQ(m->input_ints.count, 2u);
    EXPECT_EQ(m->input_flags.count, 2u);
    EXPECT_EQ(m->feedthrough_mask.count, 4u);
    EXPECT_EQ(m->counters->count, 2u);
    EXPECT_EQ(m->assembly_kinematics.joint_keys.data[0].first, 19u);
    EXPECT_EQ(m->runtime_kinematics.joint_keys.data[0].first, 19u);
    EXPECT_EQ(m->assembly_kinematics.h.compute_kinematics, Cravenna_mechanism_follower_kinematics);
    EXPECT_EQ(m->runtime_kinematics.h.load_state, sm_one_joint_load_state);
    EXPECT_EQ(m->state_descriptors[0].joint_key, 19);
    EXPECT_STREQ(o.s->w41_variables[0].name, "Revolute_Joint_1.Rz.q");
    EXPECT_STREQ(o.s->w41_variables[0].block_path, "Cravenna/Revolute Joint 1");
    EXPECT_STREQ(o.s->w66_input_table[0].name, "Sla_Odporu_vzduchu_desky.fx");
    EXPECT_STREQ(o.s->w66_input_table[1].name, "Sla_od_vrtule.fx");
    EXPECT_STREQ(o.s->w66_input_table[1].unit, "m*kg/s^2");
    // The outputs equal the first vector passed, unchanged.
    EXPECT_EQ(o.eval(SM_OUTPUT_OUTPUTS, {0.25, -0.5}, {0, 0}), (std::vector<double>{0.25, -0.5}));
    EXPECT_EQ(o.assemble({1.0, 1.0}, {0.0, 0.0}), (std::vector<double>{0.0, 0.0}));
}
