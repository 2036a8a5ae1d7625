// Obrelle's kinematic handlers: closed-form joint kinematics, evaluated in the order and
// groupings of the generated code.
#include "plants/Obrelle/obrelle_kinematics.h"

#include <cmath>

#include "runtime/multibody/sm_kinematic_template.h"

namespace {
// Scales the half-angle cosine and sine of q2 so that C² + S² = 1/2; then 2(C² − S²) is cos q2 and
// 4CS is sin q2, the identities that compute's results reduce by.
constexpr double kHalfRoot2 = 0.7071067811865476;
// The flagged cases of set_coordinate add the value to a joint's angle and subtract this multiple
// of it from that joint's velocity slot.
constexpr double kFlaggedRate = 0.875;  // used only by the dependency probe
}  // namespace

// Zeroes the four-slot solve vector (q1, w1, q2, w2); the modes and count arguments are not read.
void Obrelle_kinematics_init_point(void*, double* point, const int32_t*, uint64_t) {
    for (int i = 0; i < 4; ++i) point[i] = 0.0;
}

// The increment has two entries, one per joint angle: entry 0 goes to q1 in slot 0 and entry 1 to
// q2 in slot 2, while the velocity slots 1 and 3 keep their values.
void Obrelle_kinematics_add_increment(void*, const double* increment, double* point) {
    point[0] += increment[0];
    point[2] += increment[1];
}

void Obrelle_add_term_case0(double value, double* point) { point[0] += value; }
void Obrelle_add_term_case1(double value, double* point) {
    point[0] += value;
    point[1] -= kFlaggedRate * value;
}
void Obrelle_add_term_case12(double value, double* point) { point[2] += value; }
void Obrelle_add_term_case13(double value, double* point) {
    point[2] += value;
    point[3] -= kFlaggedRate * value;
}

// The key is 12·joint + 2·coordinate + flag, so only coordinate 0 of joints 0 and 1 does anything.
// Joint 1, coordinate 0, flag set gives 13, so q2 += value and w2 −= 0.875·value. Coordinate 1
// (keys 2, 3, 14, 15) or a higher joint falls to default and leaves point untouched.
void Obrelle_kinematics_set_coordinate(void*, uint64_t joint, uint64_t coordinate, double value,
                                       uint8_t flag, double* point) {
    switch (12 * joint + 2 * coordinate + (flag ? 1 : 0)) {
        case 0:
            Obrelle_add_term_case0(value, point);
            break;
        case 1:
            Obrelle_add_term_case1(value, point);
            break;
        case 12:
            Obrelle_add_term_case12(value, point);
            break;
        case 13:
            Obrelle_add_term_case13(value, point);
            break;
        default:
            break;
    }
}

// Fills all 26 entries of q. Because C² + S² = 1/2, the results reduce to simple forms. A sits at
// (0.04 sin q1, −0.04 cos q1, 0), and B sits at (0.055 sin q2, −0.04, −0.055 cos q2) from A. B's
// angular velocity is (w1 sin q2, w1 cos q2, w2). For example, q1 = 0 puts A at (0, −0.04, 0).
void Obrelle_kinematics_compute(void*, SmWork*, const double* point, double* q) {
    const double q1 = point[0], w1 = point[1], q2 = point[2], w2 = point[3];
    const double h = q1 / 2.0;
    const double c1 = std::cos(h), s1 = std::sin(h);
    const double C = std::cos(q2 / 2.0) * kHalfRoot2, S = std::sin(q2 / 2.0) * kHalfRoot2;

    // Orientation and position of A.
    q[0] = -c1;
    q[1] = 0.0;
    q[2] = 0.0;
    q[3] = -s1;
    q[4] = 2.0 * c1 * (s1 * 0.04);
    q[5] = ((s1 * 0.04) * 2.0) * s1 - 0.04;
    q[6] = 0.0;

    // Orientation and position of B relative to A.
    const double g = C * 0.055, k = S * 0.055;
    // Equals 0.095 − 0.11·(C² + S²) = 0.095 − 0.055 = 0.04 for every q2, since g and k are C and S
    // scaled by 0.055.
    const double drop = 0.095 - 2.0 * (C * g + S * k);
    q[7] = -C;
    q[8] = -C;
    q[9] = S;
    q[10] = -S;
    q[11] = 2.0 * (S * g + k * C);
    q[12] = -drop;
    q[13] = -2.0 * (C * g - S * k);

    // Angular velocity and velocity of A.
    q[14] = 0.0;
    q[15] = 0.0;
    q[16] = w1;
    q[17] = 0.04 * w1;
    q[18] = 0.0;
    q[19] = 0.0;

    // Angular velocity of B.
    q[20] = 2.0 * ((w1 * C) * S + C * (w1 * S));
    q[21] = 2.0 * ((w1 * C) * C - (w1 * S) * S);
    q[22] = (w1 - 2.0 * ((w1 * S) * S + (w1 * C) * C)) + w2;

    // Velocity of B: A's origin, A's rotation about B's offset, rotated into B's axes.
    const double m = w1 * q[11];
    const double r = w1 * 0.04;
    const double lever = w1 * drop + r;
    const double t = lever * S;
    const double a0 = -C, a1 = S, a2 = -S;
    const double b0 = m * S, b1 = -t, b2 = -(m * C + t);
    // u is the cross product a × b. At q2 = 0 (S = 0), m and t vanish, so u = 0. lever is then
    // 0.04·w1 + 0.04·w1, and B's velocity comes out as (0.08·w1 + 0.055·w2, 0, 0).
    const double u0 = a1 * b2 - a2 * b1;
    const double u1 = a2 * b0 - a0 * b2;
    const double u2 = a0 * b1 - a1 * b0;
    q[23] = w2 * 0.055 + (lever + 2.0 * ((m * S) * C + u0));
    q[24] = 2.0 * (u1 - lever * S * C) + m;
    q[25] = 2.0 * (u2 - C * (m * C + t));
}

void Obrelle_kinematics_assembly_store(void*, SmWork*, uint64_t, const double* source,
                                       const int32_t*, const int32_t*, double* result) {
    // Copies the four solve values straight through; the joint index and both mode arrays are not
    // read.
    for (int i = 0; i < 4; ++i) result[i] = source[i];
}

void Obrelle_kinematics_load_state(void*, const double* states, const double*, const double*,
                                   const double*, double* v) {
    for (int i = 0; i < 4; ++i) v[i] = states[i];
}

void Obrelle_kinematics_store_state(void*, const double* v, double* states) {
    for (int i = 0; i < 4; ++i) states[i] = v[i];
}

// The assembly set carries add_increment and compute; the run-time set leaves both out and takes
// the state load and store copies instead.
SmKinematicHandlers Obrelle_assembly_handlers() {
    return sm_template_assembly_handlers(
        Obrelle_kinematics_init_point, Obrelle_kinematics_add_increment,
        Obrelle_kinematics_set_coordinate, Obrelle_kinematics_compute,
        Obrelle_kinematics_assembly_store);
}

SmKinematicHandlers Obrelle_runtime_handlers() {
    return sm_template_runtime_handlers(
        Obrelle_kinematics_init_point, Obrelle_kinematics_set_coordinate,
        Obrelle_kinematics_load_state, Obrelle_kinematics_store_state);
}

// Built once, on the first call. Joints keyed 29 and 30, the keys of the mechanism's state
// descriptors, own solve slots 0–1 and 2–3. angles lists slots 0 and 2 (q1, q2), and
// velocity_index lists slots 1 and 3 (w1, w2).
const SmKinematicTables& Obrelle_kinematic_tables() {
    static const SmPair keys[] = {{29, 0}, {30, 1}};
    static const uint64_t offsets[] = {0, 1, 2};
    static const SmPair values[] = {{0, 1}, {2, 3}};
    static const SmPair coords[] = {{0, 1}, {1, 2}};
    static const uint64_t angles[] = {0, 2};
    static const uint64_t velocity_index[] = {1, 3};
    static const uint64_t block_offsets[] = {0};
    static const SmKinematicTables tables = [] {
        SmKinematicTables t{};
        for (int k = 0; k < 4; ++k) t.kind_codes[k] = k;
        t.tolerance = 1e-9;
        t.position_coords = 2;
        t.velocity_coords = 2;
        t.solve_length = 4;
        t.first_free = 4;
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

SmWorkspaceSizes Obrelle_workspace_sizes() {
    // P = V = 2, n = 4, no blocks or rows; compute writes 26 values.
    return SmWorkspaceSizes{{2, 2, 2, 2, 2, 2, 2,
                             2, 2, 2, 2, 2, 0, 0,
                             2, 2, 0, 2, 0, 0, 2,
                             2, 2, 2, 2, 2, 2, 0,
                             2, 2, 4, 4, 4, 4, 0,
                             0, 0, 0, 0, 0, 0, 0,
                             9, 2, 4, 0, 2, 0, OBRELLE_KINEMATICS_VALUES}};
}
