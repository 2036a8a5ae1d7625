// Ludmere's kinematic handlers: the frames of the board and the brick against their
// geometric definition, the coordinate and increment tables, state loading and storing.
#include "plants/Ludmere/ludmere_kinematics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Hamilton product p q.
std::vector<double> quat_mul(const double* p, const double* q) {
    // Scalar part first: w = p0 q0 minus the dot product of the vector parts, and vector = p0 q_v
    // + q0 p_v + p_v × q_v, with the cross product written out term by term.
    return {p[0] * q[0] - p[1] * q[1] - p[2] * q[2] - p[3] * q[3],
            p[0] * q[1] + p[1] * q[0] + p[2] * q[3] - p[3] * q[2],
            p[0] * q[2] - p[1] * q[3] + p[2] * q[0] + p[3] * q[1],
            p[0] * q[3] + p[1] * q[2] - p[2] * q[1] + p[3] * q[0]};
}

}  // namespace

// The point is laid out as (angle, rate, Px, Py, vx, vy), so this places a level, resting board
// with the brick at Px 0.25 pressed 1e-4 into it.
TEST(LudmereKinematics, LevelBoardFrames) {
    const double point[6] = {0.0, 0.0, 0.25, -1e-4, 0.0, 0.0};
    double q[LUDMERE_KINEMATICS_VALUES];
    Ludmere_kinematics_compute(nullptr, nullptr, point, q);
    // With angle zero the board's quaternion is its fixed level orientation, and the brick's
    // position is Px and Py lifted by the 0.015 offset the other tests also use.
    const double expected[LUDMERE_KINEMATICS_VALUES] = {-0.7071067811865476,
                                                        -0.7071067811865476,
                                                        0,
                                                        0,
                                                        0,
                                                        0,
                                                        0,  // board
                                                        -1,
                                                        0,
                                                        0,
                                                        0,
                                                        0.25,
                                                        -1e-4 + 0.015,
                                                        0,  // brick on the board
                                                        0,
                                                        0,
                                                        0,
                                                        0,
                                                        0,
                                                        0,
                                                        0,
                                                        0,
                                                        0,
                                                        0,
                                                        0,
                                                        0};
    // Exact equality: with a zero angle and zero rates every entry must come out bit for bit, with
    // no rounding from trigonometry.
    for (uint64_t i = 0; i < LUDMERE_KINEMATICS_VALUES; ++i) EXPECT_EQ(q[i], expected[i]) << i;
}

TEST(LudmereKinematics, TurnedBoardFramesAndVelocities) {
    // The board's orientation is the level one turned by theta about its own z axis (the
    // pivot); the brick moves with the board plus its own rates.
    const double level[6] = {0, 0, 0, 0, 0, 0};
    double q0[LUDMERE_KINEMATICS_VALUES];
    Ludmere_kinematics_compute(nullptr, nullptr, level, q0);
    // Negative, small and large angles, so a sign or half-angle slip in the turn cannot pass
    // unnoticed.
    for (double theta : {-0.7, 0.3, 1.2}) {
        const double w = 0.4, px = -0.3, py = 2e-3, vx = 0.05, vy = -0.01;
        const double point[6] = {theta, w, px, py, vx, vy};
        double q[LUDMERE_KINEMATICS_VALUES];
        Ludmere_kinematics_compute(nullptr, nullptr, point, q);
        // Unit quaternion for a turn of theta about z, taken at half angles.
        const double turn[4] = {std::cos(theta / 2), 0, 0, std::sin(theta / 2)};
        // Right-multiplying the level orientation applies the turn in the board's own frame, not
        // the world's.
        const std::vector<double> board = quat_mul(q0, turn);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], board[i], 1e-15) << theta;
        EXPECT_EQ(q[11], px);
        EXPECT_EQ(q[12], py + 0.015);
        EXPECT_EQ(q[16], w);
        EXPECT_EQ(q[22], w);
        // Velocity of the brick's centre: its own rates plus w z x r.
        EXPECT_NEAR(q[23], vx - w * (py + 0.015), 1e-16);
        EXPECT_NEAR(q[24], vy + w * px, 1e-16);
        // Planar motion leaves the brick's third velocity component at exactly zero.
        EXPECT_EQ(q[25], 0.0);
    }
}

TEST(LudmereKinematics, CoordinateAndIncrementTables) {
    struct Case {
        uint64_t joint, coordinate;
        uint8_t flag;
        std::vector<double> expected;
    };
    // c = 12 joint + 2 coordinate + flag; the flagged cases also lower the rate by 0.875 value.
    const Case cases[] = {
        {0, 0, 0, {2, 0, 0, 0, 0, 0}}, {0, 0, 1, {2, -1.75, 0, 0, 0, 0}},
        {1, 0, 0, {0, 0, 2, 0, 0, 0}}, {1, 0, 1, {0, 0, 2, 0, -1.75, 0}},
        {1, 1, 0, {0, 0, 0, 2, 0, 0}}, {1, 1, 1, {0, 0, 0, 2, 0, -1.75}},
        {0, 1, 0, {0, 0, 0, 0, 0, 0}}, {1, 2, 1, {0, 0, 0, 0, 0, 0}},
        {2, 0, 0, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Starting from 9.0 shows that init_point itself zeroes every entry, so the expected
        // vectors can list zeros everywhere else.
        std::vector<double> point(6, 9.0);
        Ludmere_kinematics_init_point(nullptr, point.data(), nullptr, 0);
        // Joint 0 coordinate 0 sets point 0, with its rate at 1. Joint 1's coordinates set points
        // 2 and 3, with rates at 4 and 5. A flag also writes -0.875 times the value (here -1.75)
        // into that rate. Joints or coordinates outside this range change nothing.
        Ludmere_kinematics_set_coordinate(nullptr, c.joint, c.coordinate, 2.0, c.flag,
                                          point.data());
        EXPECT_EQ(point, c.expected) << c.joint << " " << c.coordinate << " " << int(c.flag);
    }
    std::vector<double> point = {1, 1, 1, 1, 1, 1};
    const double increment[3] = {0.5, -0.25, 2.0};
    // The three increments land on the position slots 0, 2 and 3 and leave the rates in 1, 4 and 5
    // at 1.
    Ludmere_kinematics_add_increment(nullptr, increment, point.data());
    EXPECT_EQ(point, (std::vector<double>{1.5, 1, 0.75, 3, 1, 1}));
}

TEST(LudmereKinematics, StateLoadStoreAndAssemblyCopy) {
    const double states[4] = {0.1, -2e-5, 0.3, -0.04};
    const double inputs[2] = {0.25, -1.5};
    double point[6];
    // Inputs fill the first two slots and the four states the last four, matching the point layout
    // above.
    Ludmere_kinematics_load_state(nullptr, states, inputs, inputs + 1, nullptr, point);
    EXPECT_EQ(std::vector<double>(point, point + 6),
              (std::vector<double>{0.25, -1.5, 0.1, -2e-5, 0.3, -0.04}));
    double back[4] = {0, 0, 0, 0};
    // Storing reads slots 2 to 5 back, so the round trip must return the states exactly.
    Ludmere_kinematics_store_state(nullptr, point, back);
    EXPECT_EQ(std::vector<double>(back, back + 4), std::vector<double>(states, states + 4));
    // Missing input views read as zeros instead of being dereferenced.
    Ludmere_kinematics_load_state(nullptr, states, nullptr, nullptr, nullptr, point);
    EXPECT_EQ(point[0], 0.0);
    EXPECT_EQ(point[1], 0.0);

    double copy[6] = {0};
    // The assembly store copies all six entries of the point unchanged.
    Ludmere_kinematics_assembly_store(nullptr, nullptr, 0, point, nullptr, nullptr, copy);
    EXPECT_EQ(std::vector<double>(copy, copy + 6), std::vector<double>(point, point + 6));
}

TEST(LudmereKinematics, TablesAndWorkspace) {
    const SmKinematicTables& t = Ludmere_kinematic_tables();
    EXPECT_EQ(t.position_coords, 3u);
    EXPECT_EQ(t.velocity_coords, 3u);
    EXPECT_EQ(t.solve_length, 6u);
    EXPECT_EQ(t.joint_count, 2u);
    ASSERT_EQ(t.joint_keys.size(), 2u);
    EXPECT_EQ(t.joint_keys[0].first, 11u);  // the rectangular joint is joint 1
    EXPECT_EQ(t.joint_keys[0].second, 1u);
    EXPECT_EQ(t.joint_keys[1].first, 12u);
    EXPECT_EQ(t.joint_keys[1].second, 0u);
    // Offsets 0, 1 and 3 give joint 0 one coordinate and joint 1 two, for three position
    // coordinates in all.
    EXPECT_EQ(std::vector<uint64_t>(t.joint_offsets.begin(), t.joint_offsets.end()),
              (std::vector<uint64_t>{0, 1, 3}));
    // These are the rate slots the coordinate test writes when a flag is set.
    EXPECT_EQ(std::vector<uint64_t>(t.velocity_index.begin(), t.velocity_index.end()),
              (std::vector<uint64_t>{1, 4, 5}));
    ASSERT_EQ(t.value_ranges.size(), 3u);
    // The last value range spans from 3 to 5, the same slots joint 1's coordinates and rate occupy
    // in the point.
    EXPECT_EQ(t.value_ranges[2].first, 3u);
    EXPECT_EQ(t.value_ranges[2].second, 5u);
    const SmWorkspaceSizes w = Ludmere_workspace_sizes();
    EXPECT_EQ(w.length[0], 3u);
    EXPECT_EQ(w.length[30], 6u);  // n
    EXPECT_EQ(w.length[41], 0u);  // min(V, m) x V candidate steps, with no constraint rows
    EXPECT_EQ(w.length[42], 16u);
    EXPECT_EQ(w.length[48], 26u);
}
