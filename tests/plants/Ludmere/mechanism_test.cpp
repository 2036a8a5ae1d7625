// The Ludmere seesaw through its solver record: the record's data, the end-stop laws, the
// dynamics against the brick's equations of motion in the turning board frame, the outputs and
// the assembly from the input angle.
#include "plants/Ludmere/ludmere_mechanism.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runtime/contact/sm_proximity.h"
#include "runtime/foundation/core/pm_math.h"
#include "tests/plants/Ludmere/contact_model.h"
#include "tests/plants/Ludmere/seesaw_solver.h"

namespace {
constexpr double kG = 9.81;
const double kNan = std::numeric_limits<double>::quiet_NaN();

// 5 Px'' and 5 Py'' in the rotating board frame, contact force given.
State closed_form(const State& x, const Board& b, double fx, double fy) {
    const auto [px, py, vx, vy] = x;
    const double w = b.rate, lift = py + 0.015;
    const double ax =
        (fx + Ludmere_lower_stop_force(px, vx) - Ludmere_upper_stop_force(px, vx)) / 5 +
        w * w * px + 2 * w * vy - kG * std::sin(b.angle) + b.accel * lift;
    const double ay = fy / 5 + w * w * lift - 2 * w * vx - kG * std::cos(b.angle) - b.accel * px;
    return {vx, vy, ax, ay};
}
}  // namespace

TEST(LudmereMechanism, RecordData) {
    SeesawSolver o;
    const SmGeneratedMechanism* m = o.mechanism();
    EXPECT_EQ(m->state_count, 4u);
    EXPECT_EQ(m->assembly_length, 6u);
    EXPECT_EQ(m->input_count, 1u);
    EXPECT_EQ(m->output_count, 5u);
    EXPECT_EQ(m->input_width, 2u);
    ASSERT_EQ(m->input_ints.count, 1u);
    EXPECT_EQ(m->input_ints.data[0], 2);
    ASSERT_EQ(m->input_flags.count, 1u);
    EXPECT_EQ(m->input_flags.data[0], 1);
    ASSERT_EQ(m->feedthrough_mask.count, 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(m->feedthrough_mask.data[i], 1);
    ASSERT_EQ(m->state_index_map.count, 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m->state_index_map.data[i], i + 2);
    EXPECT_EQ(m->descriptor_base, 6u);
    EXPECT_EQ(m->target_count, 1u);
    ASSERT_EQ(m->target_indices.count, 1u);
    EXPECT_EQ(m->target_indices.data[0], 0);
    EXPECT_EQ(m->counters->count, 5u);
    EXPECT_EQ(m->assembly_start.count, 6u);

    // Descriptors: (joint key, element, kind, text, velocity flag, second flag).
    struct D {
        int64_t key, element;
        int32_t kind;
        const char* text;
        uint8_t velocity, second;
    };
    const D expected[8] = {{11, 0, 0, "1", 0, 0}, {11, 0, 0, "1", 1, 0}, {11, 1, 0, "1", 0, 0},
                           {11, 1, 0, "1", 1, 0}, {12, 0, 0, "1", 0, 1}, {12, 0, 0, "1", 1, 1},
                           {12, 0, 3, "", 0, 0},  {12, 0, 3, "", 1, 0}};
    for (int i = 0; i < 8; ++i) {
        const SmStateDescriptor& d = m->state_descriptors[i];
        EXPECT_EQ(d.joint_key, expected[i].key) << i;
        EXPECT_EQ(d.element, expected[i].element) << i;
        EXPECT_EQ(d.kind, expected[i].kind) << i;
        EXPECT_STREQ(d.text, expected[i].text) << i;
        EXPECT_EQ(d.velocity_flag, expected[i].velocity) << i;
        EXPECT_EQ(d.second_flag, expected[i].second) << i;
        EXPECT_EQ(d.scale, 1.0);
        EXPECT_EQ(d.value_count, 1u);
    }

    EXPECT_STREQ(o.s->w66_input_table[0].name, "Revolute_Joint.qi");
    EXPECT_STREQ(o.s->w66_input_table[0].unit, "rad");
    const char* names[5] = {"Rectangular_Joint.px", "Rectangular_Joint.py", "current_best2.sep",
                            "current_best2.fn", "current_best2.ffrm"};
    const char* units[5] = {"m", "m", "m", "m*kg/s^2", "m*kg/s^2"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(o.s->w67_output_table[i].name, names[i]);
        EXPECT_STREQ(o.s->w67_output_table[i].unit, units[i]);
    }
    const char* states[4] = {"Rectangular_Joint.Px.p", "Rectangular_Joint.Py.p",
                             "Rectangular_Joint.Px.v", "Rectangular_Joint.Py.v"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(m->state_names[i].data, states[i]);
        EXPECT_STREQ(m->state_paths[i].data, "Ludmere/Rectangular Joint");
    }
    EXPECT_EQ(m->methods.fallback, nullptr);
    EXPECT_EQ(m->methods.dynamics, Ludmere_mechanism_slot_dynamics);
    EXPECT_EQ(m->methods.assemble, Ludmere_mechanism_assemble);

    EXPECT_EQ(o.eval(SM_OUTPUT_TOLERANCES, {}, {}), std::vector<double>(4, 1e-9));
    EXPECT_EQ(o.eval(SM_OUTPUT_VALUE_RANGES, {}, {}), std::vector<double>(4, pm_inf()));
    EXPECT_EQ(std::vector<double>(Ludmere_brick_extents(), Ludmere_brick_extents() + 3),
              (std::vector<double>{0.04, 0.02, 0.02}));
    EXPECT_EQ(std::vector<double>(Ludmere_board_extents(), Ludmere_board_extents() + 3),
              (std::vector<double>{1.0, 0.01, 0.01}));
}

TEST(LudmereMechanism, EndStopLaws) {
    // Inside the travel and exactly on a limit neither stop acts.
    for (double px : {-0.5, -0.2, 0.0, 0.49, 0.5}) {
        EXPECT_EQ(Ludmere_lower_stop_force(px, -3.0), 0.0) << px;
        EXPECT_EQ(Ludmere_upper_stop_force(px, 3.0), 0.0) << px;
    }
    // Half-way through the lower transition: step 0.5 of 2e5 * 5e-5.
    EXPECT_NEAR(Ludmere_lower_stop_force(-0.5 - 5e-5, 0.0), 5.0, 1e-9);
    // Past the upper transition: the full stiffness, 8e5 * 2e-4.
    EXPECT_NEAR(Ludmere_upper_stop_force(0.5 + 2e-4, 0.0), 160.0, 1e-9);
    // Damping adds while moving in, and cuts the force at 0 when leaving fast.
    EXPECT_NEAR(Ludmere_lower_stop_force(-0.5 - 2e-4, -0.1), 2e5 * 2e-4 + 70.0, 1e-9);
    EXPECT_NEAR(Ludmere_upper_stop_force(0.5 + 2e-4, 0.1), 160.0 + 60.0, 1e-9);
    EXPECT_EQ(Ludmere_lower_stop_force(-0.5 - 2e-4, 10.0), 0.0);
    EXPECT_EQ(Ludmere_upper_stop_force(0.5 + 2e-4, -10.0), 0.0);
    EXPECT_TRUE(std::isnan(Ludmere_lower_stop_force(kNan, 0.0)));
    EXPECT_TRUE(std::isnan(Ludmere_upper_stop_force(kNan, 0.0)));
}

TEST(LudmereMechanism, DynamicsAreTheBrickInTheTurningBoard) {
    SeesawSolver o;
    const State states[] = {
        {0.1, 0.02, 0.3, -0.2},            // lifted off the board: no contact
        {-0.3, -5e-5, 0.01, 0.0},          // in contact, inside the transition depth
        {0.2, -3e-4, -0.2, 0.05},          // deeper than the transition, sliding
        {0.05, -6e-5, 2e-4, -1e-3},        // creeping below the critical velocity
        {-0.5 - 5e-5, -4e-5, -0.02, 0.0},  // on the lower stop
        {0.5 + 2e-4, -7e-5, 0.1, 0.0},     // past the upper stop
    };
    const Board boards[] = {{0.0, 0.0, 0.0}, {0.3, 0.0, 0.0}, {-0.4, 0.7, -2.0}, {1.0, -1.5, 3.0}};
    for (const State& x : states)
        for (const Board& b : boards) {
            const ContactForce c = seesaw_contact(x[1], x[2], x[3], b.rate);
            const State want = closed_form(x, b, c.fx, c.fy);
            const State got = o.derivatives(x, b);
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(got[j], want[j], 1e-9 * (1 + std::fabs(want[j])))
                    << j << " Px " << x[0] << " Py " << x[1] << " angle " << b.angle;
        }
}

TEST(LudmereMechanism, LevelBoardRestingExactlyOnTheBoard) {
    SeesawSolver o;
    const State rest = {0.1, 0.0, 0.0, 0.0};
    const State d = o.derivatives(rest, {});
    EXPECT_EQ(d[0], 0.0);
    EXPECT_EQ(d[1], 0.0);
    EXPECT_NEAR(d[2], 0.0, 1e-30);
    EXPECT_NEAR(d[3], -9.81, 1e-14);  // the contact carries nothing yet
    const std::vector<double> y = o.outputs(rest, {});
    EXPECT_EQ(y[0], 0.1);
    EXPECT_EQ(y[1], 0.0);
    EXPECT_NEAR(y[2], 0.0, 1e-17);
    EXPECT_LT(y[3], 1e-30);
    EXPECT_EQ(y[4], 0.0);
}

TEST(LudmereMechanism, OutputsAreThePositionAndTheContactForces) {
    SeesawSolver o;
    // Lifted off: (Px, Py, separation, 0, 0).
    const std::vector<double> lifted = o.outputs({-0.2, 0.003, 0.1, 0.0}, {0.2, 0.5, 0.0});
    EXPECT_EQ(lifted[0], -0.2);
    EXPECT_EQ(lifted[1], 0.003);
    EXPECT_NEAR(lifted[2], 0.003, 1e-15);
    EXPECT_EQ(lifted[3], 0.0);
    EXPECT_EQ(lifted[4], 0.0);
    // Pressed in and sliding: the separation is -depth and the magnitudes those of the law.
    for (const State& x : {State{0.1, -5e-5, 0.01, 0.0}, State{-0.3, -2e-4, -0.3, 0.02}}) {
        const std::vector<double> y = o.outputs(x, {0.1, 0.3, 0.0});
        const ContactForce c = seesaw_contact(x[1], x[2], x[3], 0.3);
        EXPECT_EQ(y[0], x[0]);
        EXPECT_EQ(y[1], x[1]);
        EXPECT_NEAR(y[2], x[1], 1e-15);
        EXPECT_NEAR(y[3], c.normal, 1e-8);
        EXPECT_NEAR(y[4], c.friction, 1e-8);
        EXPECT_GT(y[4], 0.0);
    }
    // A NaN position: NaN magnitudes in the outputs; the dynamics pass the NaN on (the mass
    // solve couples the two accelerations) instead of failing.
    const std::vector<double> y = o.outputs({kNan, -1e-4, 0.0, 0.0}, {});
    EXPECT_TRUE(std::isnan(y[2]) && std::isnan(y[3]) && std::isnan(y[4]));
    const State d = o.derivatives({kNan, -1e-4, 0.0, 0.0}, {});
    EXPECT_TRUE(std::isnan(d[2]) && std::isnan(d[3]));
}

// The contact query keeps its last few answers by pose: a sequence that revisits poses (also
// after they were pushed out) and changes only velocities or the rate at one pose gives exactly
// the box query's answer with this call's velocities every time.
TEST(LudmereMechanism, ContactQueryAnswersForEachCallsPoseAndVelocities) {
    const double poses[][2] = {{0.1, -5e-5}, {0.1, -5e-5}, {-0.3, -2e-4}, {0.1, -4e-5},
                               {0.2, 1e-3},  {0.1, -5e-5}, {-0.0, 0.0},   {0.0, 0.0},
                               {kNan, 0.0},  {-0.3, -2e-4}};
    const double identity[7] = {1, 0, 0, 0, 0, 0, 0};
    double v = 0.0;
    for (const auto& p : poses) {
        v += 0.25;
        const double x[4] = {p[0], p[1], v, -v / 3};
        LudmereContact c;
        Ludmere_contact_query(x, 2 * v, &c);
        const double pose[7] = {-1, 0, 0, 0, p[0], p[1] + 0.015, 0};
        double w1[3], w2[3], n1[3], n2[3];
        const double sep = sm_box_pair_proximity(Ludmere_brick_extents(), Ludmere_board_extents(),
                                                 pose, identity, w1, w2, n1, n2);
        SCOPED_TRACE(testing::Message() << "pose " << p[0] << ", " << p[1]);
        if (std::isnan(sep)) {
            EXPECT_TRUE(std::isnan(c.separation));
        } else {
            EXPECT_EQ(c.separation, sep);
        }
        for (int i = 0; i < 3; ++i) {
            if (std::isnan(sep)) break;
            EXPECT_EQ(c.brick_point[i], w1[i]);
            EXPECT_EQ(c.board_point[i], w2[i]);
            EXPECT_EQ(c.brick_normal[i], n1[i]);
            EXPECT_EQ(c.board_normal[i], n2[i]);
        }
        for (int i = 0; i < 7; ++i) EXPECT_EQ(std::signbit(c.brick_pose[i]), std::signbit(pose[i]));
        EXPECT_EQ(c.board_velocity[2], 2 * v);
        EXPECT_EQ(c.brick_velocity[3], v - 2 * v * (p[1] + 0.015));
        if (!std::isnan(p[0])) {
            EXPECT_EQ(c.brick_velocity[4], -v / 3 + 2 * v * p[0]);
        }
    }
}

TEST(LudmereMechanism, AssemblesTheBoardAtTheInputAngle) {
    // The first initial solve places the board at the input's angle and rate; the brick starts
    // at rest at the joint's origin, resting on the board.
    SeesawSolver o;
    for (const Board b : {Board{0.0, 0.0, 0.0}, Board{0.3, -0.2, 5.0}}) {
        State x = {0.2, -1e-3, 0.5, 0.1};
        double u[2] = {b.angle, b.rate}, du[2] = {b.rate, b.accel};
        NeDaeArgs a{};
        a.vars = {4, x.data()};
        a.inputs = {2, u};
        a.input_derivs = {2, du};
        ASSERT_EQ(o.s->op111_initial_solve(o.s, &a, nullptr), nullptr);
        EXPECT_EQ(x, (State{0.0, 0.0, 0.0, 0.0}));
        const SmGeneratedMechanism* m = o.mechanism();
        EXPECT_EQ(m->assembly_result.data[0], b.angle);
        EXPECT_EQ(m->assembly_result.data[1], b.rate);
    }
}
