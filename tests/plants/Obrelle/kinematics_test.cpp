// Obrelle's kinematic handlers against closed-form forward kinematics, and their places in the
// two kinematic records.
#include "plants/Obrelle/obrelle_kinematics.h"
#include "runtime/multibody/sm_assembly.h"
#include "runtime/multibody/sm_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Fills every slot with -99 first, so a slot the handler leaves unwritten shows up in a
// comparison. The first two arguments are null, so here the handler must work from the point
// alone.
std::vector<double> compute(double q1, double w1, double q2, double w2) {
    const double point[4] = {q1, w1, q2, w2};
    std::vector<double> q(OBRELLE_KINEMATICS_VALUES, -99.0);
    Obrelle_kinematics_compute(nullptr, nullptr, point, q.data());
    return q;
}

// Takes the expected values by value so a brace list can be passed. It compares only want.size()
// entries, starting at got, which lets callers check one block of the result at an offset.
void expect_near(const double* got, std::vector<double> want, double tol, const char* what) {
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " " << i;
}

}  // namespace

TEST(ObrelleKinematics, AtRestAndUnitRates) {
    // This is the square root of 1/2. B's rest orientation has two equal components of this size.
    const double h = 0.7071067811865476;
    const auto rest = compute(0, 0, 0, 0);
    expect_near(rest.data(), {-1, 0, 0, 0}, 0, "A");
    EXPECT_TRUE(std::signbit(rest[3]));  // -0 with all components negated
    expect_near(rest.data() + 4, {0, -0.04, 0}, 1e-17, "A position");
    expect_near(rest.data() + 7, {-h, -h, 0, 0}, 1e-16, "B");
    expect_near(rest.data() + 11, {0, -0.04, -0.055}, 1e-16, "B position");
    // Entries 14 to 25 hold the angular and linear velocities of A and then B. With every rate
    // zero, all of them must be exactly zero.
    for (int i = 14; i < 26; ++i) EXPECT_EQ(rest[i], 0.0) << i;

    const auto w1 = compute(0, 1, 0, 0);
    // With only w1 = 1, A spins about z at unit rate. Its origin at radius 0.04 moves at 0.04
    // along x, and B, whose position 0.08 away is not shown here, moves at 0.08 in its own axes.
    expect_near(w1.data() + 14, {0, 0, 1, 0.04, 0, 0, 0, 1, 0, 0.08, 0, 0}, 1e-15, "w1 = 1");
    const auto w2 = compute(0, 0, 0, 1);
    expect_near(w2.data() + 20, {0, 0, 1, 0.055, 0, 0}, 1e-15, "w2 = 1");
}

TEST(ObrelleKinematics, ClosedFormsAndFiniteDifferences) {
    const double cases[][4] = {
        {0.3, 0.7, -1.1, 2.0}, {-2.5, -1.5, 2.9, 0.4}, {1.0, 3.0, 0.5, -0.8}};
    for (const auto& c : cases) {
        const double q1 = c[0], w1 = c[1], q2 = c[2], w2 = c[3];
        const auto q = compute(q1, w1, q2, w2);
        // A's origin lies on a circle of radius 0.04 in the x-y plane. B's offset, given in A's
        // axes, swings with q2 at radius 0.055 in A's x-z plane.
        expect_near(q.data() + 4, {0.04 * std::sin(q1), -0.04 * std::cos(q1), 0}, 1e-16, "A pos");
        expect_near(q.data() + 11, {0.055 * std::sin(q2), -0.04, -0.055 * std::cos(q2)}, 1e-16,
                    "B pos");
        expect_near(q.data() + 20, {w1 * std::sin(q2), w1 * std::cos(q2), w2}, 1e-15, "B omega");
        expect_near(q.data() + 23,
                    {0.08 * w1 * std::cos(q2) + 0.055 * w2, -0.08 * w1 * std::sin(q2),
                     -0.055 * w1 * std::sin(q2)},
                    1e-15, "B velocity");

        // B's origin in the world: A's position plus A's rotation of B's offset; its
        // central-difference rate, rotated into B's axes, is B's velocity.
        auto world = [](double a1, double a2) {
            // Only positions matter here, so the rates are zero. B's offset at entries 11 to 13 is
            // turned into world axes by A's quaternion at entry 0.
            const auto f = compute(a1, 0, a2, 0);
            double offset[3], out[3];
            sm_quat_rotate(f.data(), f.data() + 11, offset);
            for (int i = 0; i < 3; ++i) out[i] = f[4 + i] + offset[i];
            return std::vector<double>(out, out + 3);
        };
        const double dt = 1e-6;
        // Stepping both angles by plus and minus their rate times dt follows the motion. The
        // central difference then gives B's world velocity with an error of order dt squared.
        const auto ahead = world(q1 + w1 * dt, q2 + w2 * dt);
        const auto behind = world(q1 - w1 * dt, q2 - w2 * dt);
        double rate[3], body_a[3], body_b[3];
        for (int i = 0; i < 3; ++i) rate[i] = (ahead[i] - behind[i]) / (2 * dt);
        // A's quaternion takes world axes to A's axes, and B's quaternion, relative to A, then
        // takes A's axes to B's. The 1e-8 tolerance allows for the difference error and the
        // rounding from dividing by 2 dt.
        sm_quat_rotate_inverse(q.data(), rate, body_a);  // into A's axes
        sm_quat_rotate_inverse(q.data() + 7, body_a, body_b);
        expect_near(q.data() + 23, {body_b[0], body_b[1], body_b[2]}, 1e-8, "finite difference");
    }
}

TEST(ObrelleKinematics, SetCoordinateCodes) {
    // c = 12 j + 2 k + flag; flagged cases subtract 0.875 x value from the rate.
    struct Case {
        uint64_t j, k;
        uint8_t flag;
        std::vector<double> point;
    };
    // From these rows: j = 0 writes entries 0 and 1, and j = 1 writes entries 2 and 3. The value
    // goes to the angle, and the flag puts -0.875 on the rate. Any k of 1 or j of 2 leaves the
    // point at zero.
    const Case cases[] = {{0, 0, 0, {1, 0, 0, 0}}, {0, 0, 1, {1, -0.875, 0, 0}},
                          {1, 0, 0, {0, 0, 1, 0}}, {1, 0, 1, {0, 0, 1, -0.875}},
                          {0, 1, 0, {0, 0, 0, 0}}, {0, 1, 1, {0, 0, 0, 0}},
                          {1, 1, 0, {0, 0, 0, 0}}, {2, 0, 0, {0, 0, 0, 0}}};
    for (const Case& c : cases) {
        // A new zeroed point for each case, so any entry the call does not touch reads as 0.
        std::vector<double> p(4, 0.0);
        Obrelle_kinematics_set_coordinate(nullptr, c.j, c.k, 1.0, c.flag, p.data());
        EXPECT_EQ(p, c.point) << c.j << " " << c.k << " " << int(c.flag);
    }
}

TEST(ObrelleKinematics, StateRoundTripAndIncrement) {
    const double states[4] = {0.1, -0.2, 0.3, -0.4};
    double v[4], back[4];
    Obrelle_kinematics_load_state(nullptr, states, nullptr, nullptr, nullptr, v);
    Obrelle_kinematics_store_state(nullptr, v, back);
    EXPECT_EQ(std::vector<double>(back, back + 4), std::vector<double>(states, states + 4));
    const double inc[2] = {1.0, 2.0};
    // The two increment entries go to the angles only: 0.1 + 1 = 1.1 and 0.3 + 2 = 2.3, while the
    // rates at entries 1 and 3 keep their loaded values.
    Obrelle_kinematics_add_increment(nullptr, inc, v);
    EXPECT_EQ(std::vector<double>(v, v + 4), (std::vector<double>{1.1, -0.2, 2.3, -0.4}));
}

TEST(ObrelleKinematics, HandlerOccupancy) {
    const SmKinematicHandlers a = Obrelle_assembly_handlers();
    const SmKinematicHandlers r = Obrelle_runtime_handlers();
    // Plant handlers where the template puts them; empty slots stay NULL.
    EXPECT_EQ(a.init_point, &Obrelle_kinematics_init_point);
    EXPECT_EQ(r.init_point, &Obrelle_kinematics_init_point);
    EXPECT_EQ(a.set_coordinate, &Obrelle_kinematics_set_coordinate);
    EXPECT_EQ(r.set_coordinate, &Obrelle_kinematics_set_coordinate);
    EXPECT_EQ(a.compute_kinematics, &Obrelle_kinematics_compute);
    EXPECT_EQ(a.assembly_store, &Obrelle_kinematics_assembly_store);
    EXPECT_EQ(r.load_state, &Obrelle_kinematics_load_state);
    EXPECT_EQ(r.store_state, &Obrelle_kinematics_store_state);
    EXPECT_EQ(a.set_extra, nullptr);
    EXPECT_EQ(a.load_state, nullptr);
    EXPECT_EQ(a.solve, nullptr);
    EXPECT_EQ(r.assembly_prepare, nullptr);
    EXPECT_EQ(r.compute_kinematics, nullptr);
    EXPECT_EQ(r.add_increment, nullptr);
    EXPECT_NE(r.set_extra, nullptr);
    // The runtime record's filled default slots answer 0 or null even when every argument is null.
    EXPECT_EQ(r.needs_solve(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(r.solve(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(a.block_residual(nullptr, nullptr, 0, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(a.block_singular(nullptr, nullptr, 0, nullptr, nullptr), 0);
}

TEST(ObrelleKinematics, AssemblyOfKindZeroDescriptorsGivesZeros) {
    const SmKinematicTables& t = Obrelle_kinematic_tables();
    const SmWorkspaceSizes sizes = Obrelle_workspace_sizes();
    const SmKinematicHandlers h = Obrelle_assembly_handlers();
    SmKinematicRecord r;
    sm_kinematic_record_fill(&r, &t, &sizes, &h);
    SmWork work;
    sm_real_int_arrays_init(&work, 0, 0);
    SmStateDescriptor d[4];
    // Two joints, keyed 29 and 30, each with an angle descriptor and a rate descriptor, since
    // velocity_flag alternates with i. The values are 0.5, 1.5, 2.5 and 3.5.
    const int64_t keys[4] = {29, 29, 30, 30};
    for (int i = 0; i < 4; ++i) {
        sm_state_descriptor_init(&d[i]);
        d[i].type = 0;
        d[i].joint_key = keys[i];
        d[i].element = 0;
        d[i].kind = 0;
        d[i].velocity_flag = i % 2;
        d[i].value_count = 1;
        d[i].values[0] = 0.5 + i;
    }
    // Starts at 7 so the test can see that assembly overwrites every state.
    double x[4] = {7, 7, 7, 7};
    sm_assemble(&r, &work, nullptr, 4, d, x);
    EXPECT_EQ(std::vector<double>(x, x + 4), std::vector<double>(4, 0.0));
    // A kind-1 descriptor of the second joint's rate is placed.
    d[3].kind = 1;
    // Only d[3], the second joint's rate with value 0.5 + 3, is kind 1. So x becomes 3.5 in its
    // last slot, and the assembly check reports the result as assembled.
    sm_assemble(&r, &work, nullptr, 4, d, x);
    EXPECT_EQ(std::vector<double>(x, x + 4), (std::vector<double>{0, 0, 0, 3.5}));
    EXPECT_EQ(sm_check_assembly(&r, &work, x, nullptr, nullptr, nullptr, nullptr), SM_ASSEMBLED);
    sm_kinematic_record_release(&r);
    sm_real_int_arrays_release(&work);
}
