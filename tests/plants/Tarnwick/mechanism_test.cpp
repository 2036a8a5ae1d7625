// The Tarnwick arm, the one-joint template in its plainest form: closed-form dynamics, the
// shared handlers and bodies, the joint frame, the record's tables and the assembly.
#include "plants/Tarnwick/tarnwick_mechanism.h"
#include "runtime/foundation/core/pm_math.h"
#include "runtime/multibody/sm_one_joint.h"
#include "tests/plants/one_joint_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {
constexpr double kWeight = 4.905000000000001, kArm = 0.12, kInertia = 0.0072;
constexpr double kDamping = 0.02864788975654116;
}  // namespace

TEST(TarnwickMechanism, DynamicsClosedForms) {
    OneJointSolver o(Tarnwick_mechanism_create);
    EXPECT_EQ(o.derivatives(0, 0, {0}), (std::vector<double>{0.0, 0.0}));
    EXPECT_NEAR(o.derivatives(M_PI / 2, 0, {0})[1], -kArm * kWeight / kInertia, 1e-12);
    EXPECT_NEAR(o.derivatives(M_PI / 2, 0, {0})[1], -81.75, 1e-12);
    // The static torque holds the arm at rest at any angle.
    for (double q0 : {0.3, 1.2, 2.5, -0.8}) {
        const auto d = o.derivatives(q0, 0, {kArm * kWeight * std::sin(q0)});
        EXPECT_EQ(d[0], 0.0);
        EXPECT_NEAR(d[1], 0.0, 1e-12) << q0;
    }
    // Torque and damping enter linearly through the inertia.
    EXPECT_NEAR(o.derivatives(0, 2.0, {0.5})[1], (0.5 - kDamping * 2.0) / kInertia, 1e-12);
    EXPECT_EQ(o.derivatives(0.4, -1.5, {0})[0], -1.5);
}

TEST(TarnwickMechanism, SharedBodies) {
    OneJointSolver o(Tarnwick_mechanism_create);
    EXPECT_EQ(o.eval(SM_OUTPUT_OUTPUTS, {0.7, -2.0}, {3.0}), (std::vector<double>{0.7, -2.0}));
    EXPECT_EQ(o.eval(SM_OUTPUT_TOLERANCES, {0, 0}, {0}), (std::vector<double>{1e-8, 1e-8}));
    EXPECT_EQ(o.eval(SM_OUTPUT_VALUE_RANGES, {0, 0}, {0}), (std::vector<double>{1.0, pm_inf()}));
}

TEST(TarnwickMechanism, JointFrame) {
    double q[SM_ONE_JOINT_FRAME_VALUES];
    const double rest[2] = {0.0, 1.0};
    Tarnwick_mechanism_joint_frame(nullptr, nullptr, rest, q);
    EXPECT_EQ(q[0], -0.7071067811865476);
    EXPECT_EQ(q[1], -0.7071067811865476);
    EXPECT_EQ(q[2], 0.0);
    EXPECT_EQ(q[3], 0.0);
    EXPECT_TRUE(std::signbit(q[3]));
    EXPECT_EQ(q[4], 0.0);
    EXPECT_NEAR(q[5], 0.0, 1e-16);
    EXPECT_NEAR(q[6], -0.12, 1e-16);
    EXPECT_EQ(q[9], 1.0);
    EXPECT_EQ(q[10], 0.12);
    // The mass point stays 0.12 from the axis at every angle.
    for (double angle : {0.5, 1.9, -2.7}) {
        const double p[2] = {angle, 0.0};
        Tarnwick_mechanism_joint_frame(nullptr, nullptr, p, q);
        EXPECT_NEAR(std::hypot(q[4], q[5], q[6]), 0.12, 1e-15) << angle;
    }
}

TEST(OneJointHandlers, PrimitiveApplyCodes) {
    struct Case {
        uint64_t joint, primitive;
        uint8_t flag;
        double q, w;
    };
    // Code 0 adds to q, code 1 also takes 0.875 of it from w; every other code does nothing.
    const Case cases[] = {{0, 0, 0, 1.5, 0.0},          {0, 0, 1, 1.5, -0.875 * 1.5},
                          {0, 0, 7, 1.5, -0.875 * 1.5}, {0, 1, 0, 0.0, 0.0},
                          {1, 0, 0, 0.0, 0.0},          {0, 1, 1, 0.0, 0.0}};
    for (const Case& c : cases) {
        double point[2] = {0.0, 0.0};
        sm_one_joint_primitive_apply(nullptr, c.joint, c.primitive, 1.5, c.flag, point);
        EXPECT_EQ(point[0], c.q) << c.joint << c.primitive << int(c.flag);
        EXPECT_EQ(point[1], c.w) << c.joint << c.primitive << int(c.flag);
    }
    double point[2] = {4.0, 5.0};
    const double inc[2] = {0.25, 9.0};
    sm_one_joint_accumulate(nullptr, inc, point);
    EXPECT_EQ(point[0], 4.25);
    EXPECT_EQ(point[1], 5.0);
    sm_one_joint_zero_pair(nullptr, point, nullptr, 2);
    EXPECT_EQ(point[0], 0.0);
    EXPECT_EQ(point[1], 0.0);
}

TEST(TarnwickMechanism, RecordAndAssembly) {
    OneJointSolver o(Tarnwick_mechanism_create);
    SmGeneratedMechanism* m = o.mechanism();
    EXPECT_EQ(m->state_count, 2u);
    EXPECT_EQ(m->assembly_length, 2u);
    EXPECT_EQ(m->input_count, 1u);
    EXPECT_EQ(m->output_count, 2u);
    // The "mode vector" of the arm is the input-int vector, not a mode count.
    EXPECT_EQ(m->mode_count, 0u);
    EXPECT_EQ(m->input_ints.count, 1u);
    EXPECT_EQ(m->input_width, 1u);
    EXPECT_EQ(m->input_flags.count, 1u);
    EXPECT_EQ(m->feedthrough_mask.count, 2u);
    EXPECT_EQ(m->counters->count, 2u);
    EXPECT_EQ(m->methods.fallback, nullptr);
    for (const SmKinematicRecord* r : {&m->assembly_kinematics, &m->runtime_kinematics}) {
        EXPECT_EQ(r->tolerance, 1e-9);
        EXPECT_EQ(r->joint_count, 1u);
        EXPECT_EQ(r->solve_length, 2u);
        ASSERT_EQ(r->joint_keys.size, 1u);
        EXPECT_EQ(r->joint_keys.data[0].first, 16u);
        EXPECT_EQ(r->workspace->q.size, SM_ONE_JOINT_FRAME_VALUES);
    }
    EXPECT_EQ(m->assembly_kinematics.h.compute_kinematics, Tarnwick_mechanism_joint_frame);
    EXPECT_EQ(m->state_descriptors[1].joint_key, 16);
    EXPECT_EQ(m->state_descriptors[1].velocity_flag, 1);
    EXPECT_STREQ(o.s->w41_variables[0].name, "Revolute_Joint.Rz.q");
    EXPECT_STREQ(o.s->w41_variables[1].block_path, "Tarnwick/Revolute Joint");
    EXPECT_STREQ(o.s->w66_input_table[0].name, "Revolute_Joint.ti");
    EXPECT_STREQ(o.s->w66_input_table[0].unit, "m^2*kg/s^2");
    EXPECT_STREQ(o.s->w67_output_table[1].unit, "rad/s");

    // Descriptors of kind 0 place nothing: the arm assembles at rest at q = 0.
    EXPECT_EQ(o.assemble({0.4, 0.1}, {0.0}), (std::vector<double>{0.0, 0.0}));
}
