// Ludmere's kinematic handlers: the board turns about the pivot's z axis, the brick slides
// in the board's plane with the board's orientation.
#include "plants/Ludmere/ludmere_kinematics.h"

#include <cmath>

#include "runtime/multibody/sm_kinematic_template.h"

namespace {
// Scales the half-angle cosine and sine so A's four quaternion components square-sum to 1: 2C² +
// 2S² = cos² + sin² = 1.
constexpr double kHalfRoot2 = 0.7071067811865476;
constexpr double kFlaggedRate = 0.875;  // used only by the dependency probe
constexpr double kBrickLift = 0.015;    // brick centre above the pivot at Py = 0
}  // namespace

// Zeroes all LUDMERE_SOLVE_LENGTH entries of point; the other arguments are unused.
void Ludmere_kinematics_init_point(void*, double* point, const int32_t*, uint64_t) {
    for (uint64_t i = 0; i < LUDMERE_SOLVE_LENGTH; ++i) point[i] = 0.0;
}

// Increments cover only the positions theta, Px and Py, at point 0, 2 and 3; the velocities at 1,
// 4 and 5 stay as they are.
void Ludmere_kinematics_add_increment(void*, const double* increment, double* point) {
    point[0] += increment[0];
    point[2] += increment[1];
    point[3] += increment[2];
}

// Joint 1, coordinate 0, flag set: moves Px and takes 0.875 times the value off vx.
void Ludmere_add_term_case13(double value, double* point) {
    point[2] += value;
    point[4] -= kFlaggedRate * value;
}
void Ludmere_add_term_case14(double value, double* point) { point[3] += value; }
void Ludmere_add_term_case15(double value, double* point) {
    point[3] += value;
    point[5] -= kFlaggedRate * value;
}

void Ludmere_kinematics_set_coordinate(void*, uint64_t joint, uint64_t coordinate, double value,
                                       uint8_t flag, double* point) {
    // Key 12 per joint, 2 per coordinate, 1 for the flag: joint 1, coordinate 1, flagged gives 15;
    // joint 0, coordinate 1 (key 2) falls to default and changes nothing.
    switch (12 * joint + 2 * coordinate + (flag ? 1 : 0)) {
        case 0:
            point[0] += value;
            break;
        case 1:
            point[0] += value;
            point[1] -= kFlaggedRate * value;
            break;
        case 12:
            point[2] += value;
            break;
        case 13:
            Ludmere_add_term_case13(value, point);
            break;
        case 14:
            Ludmere_add_term_case14(value, point);
            break;
        case 15:
            Ludmere_add_term_case15(value, point);
            break;
        default:
            break;
    }
}

void Ludmere_kinematics_compute(void*, SmWork*, const double* point, double* q) {
    // Point layout: angle and rate of the revolute joint, then Px, Py and their rates vx, vy.
    const double theta = point[0], w = point[1], px = point[2], py = point[3];
    const double vx = point[4], vy = point[5];
    // Example: theta = 0 gives C = 0.7071 and S = 0, so A's quaternion is (-0.7071, -0.7071, 0,
    // 0).
    const double C = std::cos(theta / 2.0) * kHalfRoot2, S = std::sin(theta / 2.0) * kHalfRoot2;

    // Orientation and position of A (the board).
    q[0] = -C;
    q[1] = -C;
    q[2] = S;
    q[3] = -S;
    q[4] = 0.0;
    q[5] = 0.0;
    q[6] = 0.0;

    // Orientation and position of B (the brick) relative to A.
    q[7] = -1.0;
    q[8] = 0.0;
    q[9] = 0.0;
    q[10] = 0.0;
    q[11] = px;
    q[12] = py + kBrickLift;
    q[13] = 0.0;

    // Angular velocity and velocity of A.
    q[14] = 0.0;
    q[15] = 0.0;
    q[16] = w;
    q[17] = 0.0;
    q[18] = 0.0;
    q[19] = 0.0;

    // Angular velocity and velocity of B.
    q[20] = 0.0;
    q[21] = 0.0;
    q[22] = w;
    // Rate w about z crossed with B's offset (px, py + 0.015), plus the sliding rates: w = 2, px =
    // 0.1, py = 0, vx = vy = 0 give q[23] = -0.03 and q[24] = 0.2.
    q[23] = vx - w * (py + kBrickLift);
    q[24] = w * px + vy;
    q[25] = 0.0;
}

void Ludmere_kinematics_assembly_store(void*, SmWork*, uint64_t, const double* source,
                                       const int32_t*, const int32_t*, double* result) {
    for (uint64_t i = 0; i < LUDMERE_SOLVE_LENGTH; ++i) result[i] = source[i];
}

void Ludmere_kinematics_load_state(void*, const double* states, const double* inputs,
                                   const double* inputs_tail, const double*, double* point) {
    // theta and w come from the inputs, not the states, and read 0 when their pointer is null;
    // states 0 to 3 are Px, Py, vx, vy.
    point[0] = inputs ? inputs[0] : 0.0;
    point[1] = inputs_tail ? inputs_tail[0] : 0.0;
    for (int i = 0; i < 4; ++i) point[2 + i] = states[i];
}

void Ludmere_kinematics_store_state(void*, const double* point, double* states) {
    // Writes back Px, Py, vx and vy only; theta and w stay with the inputs.
    for (int i = 0; i < 4; ++i) states[i] = point[2 + i];
}

// Assembly moves the point through add_increment and compute; the runtime set loads and stores
// host states instead.
SmKinematicHandlers Ludmere_assembly_handlers() {
    return sm_template_assembly_handlers(
        Ludmere_kinematics_init_point, Ludmere_kinematics_add_increment,
        Ludmere_kinematics_set_coordinate, Ludmere_kinematics_compute,
        Ludmere_kinematics_assembly_store);
}

SmKinematicHandlers Ludmere_runtime_handlers() {
    return sm_template_runtime_handlers(
        Ludmere_kinematics_init_point, Ludmere_kinematics_set_coordinate,
        Ludmere_kinematics_load_state, Ludmere_kinematics_store_state);
}

const SmKinematicTables& Ludmere_kinematic_tables() {
    // Joint 0 (the revolute joint, key 12) owns primitive 0 (theta); joint 1 (the rectangular
    // joint, key 11) primitives 1 and 2 (Px, Py).
    static const SmPair keys[] = {{11, 1}, {12, 0}};
    // Joint k's primitives run from offsets[k] to offsets[k + 1] - 1: joint 0 has primitive 0,
    // joint 1 primitives 1 and 2.
    static const uint64_t offsets[] = {0, 1, 3};
    // Each primitive's position and velocity places in point: theta 0 and 1, Px 2 and 4, Py 3 and
    // 5.
    static const SmPair values[] = {{0, 1}, {2, 4}, {3, 5}};
    static const SmPair coords[] = {{0, 1}, {1, 2}, {2, 3}};
    static const uint64_t angles[] = {0};
    static const uint64_t velocity_index[] = {1, 4, 5};
    static const uint64_t block_offsets[] = {0};
    static const SmKinematicTables tables = [] {
        SmKinematicTables t{};
        for (int k = 0; k < 4; ++k) t.kind_codes[k] = k;
        t.tolerance = 1e-9;
        t.position_coords = 3;
        t.velocity_coords = 3;
        t.solve_length = LUDMERE_SOLVE_LENGTH;
        t.first_free = LUDMERE_SOLVE_LENGTH;
        t.joint_count = 2;
        t.joint_keys = keys;
        t.joint_offsets = offsets;
        t.value_ranges = values;
        t.coord_ranges = coords;
        t.angles = angles;
        t.velocity_index = velocity_index;
        t.block_offsets = block_offsets;
        return t;
    }();
    return tables;
}

SmWorkspaceSizes Ludmere_workspace_sizes() {
    // P = V = 3, n = 6, no blocks or rows; compute writes 26 values.
    SmWorkspaceSizes s = sm_template_workspace_sizes(3, 3, 6, 0, 0, LUDMERE_KINEMATICS_VALUES);
    s.length[42] = 16;  // the singular-value scratch of the generated record
    return s;
}
