// Assembly: descriptor placement on an open two-joint chain, the fix-ups, the check, and the
// iterative position and velocity phases on a four-bar loop against its closed-form closure.
#include "runtime/multibody/sm_assembly.h"
#include "runtime/multibody/sm_kinematic_template.h"
#include "runtime/multibody/sm_mechanism_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Solve vector (angle, rate) per joint; joint j has one coordinate. The chain's joint count
// is set by the fixture.
uint64_t g_joints = 3;

void zero_point(void*, double* x, const int32_t*, uint64_t) {
    for (uint64_t i = 0; i < 2 * g_joints; ++i) x[i] = 0.0;
}
void add_increment(void*, const double* inc, double* point) {
    for (uint64_t j = 0; j < g_joints; ++j) point[2 * j] += inc[j];
}
void set_coordinate(void*, uint64_t j, uint64_t, double value, uint8_t, double* point) {
    point[2 * j] += value;
}
void copy_kinematics(void*, SmWork*, const double* point, double* q) {
    for (uint64_t i = 0; i < 2 * g_joints; ++i) q[i] = point[i];
}
void store_nothing(void*, SmWork*, uint64_t, const double*, const int32_t*, const int32_t*,
                   double*) {}

SmKinematicTables chain_tables(uint64_t joints, uint64_t blocks, uint64_t rows) {
    static const SmPair keys[] = {{10, 0}, {11, 1}, {12, 2}};
    static const uint64_t offsets[] = {0, 1, 2, 3};
    static const SmPair values[] = {{0, 1}, {2, 3}, {4, 5}};
    static const SmPair coords[] = {{0, 1}, {1, 2}, {2, 3}};
    static const uint64_t angles[] = {0, 2, 4};
    static const uint64_t velocity_index[] = {1, 3, 5};
    static const uint64_t block_rows[] = {2};
    static const uint64_t block_coords[] = {0, 1, 2};
    static const uint64_t block_offsets0[] = {0};
    static const uint64_t block_offsets1[] = {0, 3};
    SmKinematicTables t{};
    for (int k = 0; k < 4; ++k) t.kind_codes[k] = k;
    t.tolerance = 1e-9;
    t.position_coords = t.velocity_coords = joints;
    t.solve_length = 2 * joints;
    t.first_free = 2 * joints;
    t.joint_count = joints;
    t.block_count = blocks;
    t.constraint_rows = rows;
    t.joint_keys = {keys, joints};
    t.joint_offsets = {offsets, joints + 1};
    t.value_ranges = {values, joints};
    t.coord_ranges = {coords, joints};
    t.angles = {angles, joints};
    t.velocity_index = {velocity_index, joints};
    if (blocks) {
        t.block_velocity_rows = block_rows;
        t.block_coords = block_coords;
        t.block_offsets = block_offsets1;
    } else {
        t.block_offsets = block_offsets0;
    }
    return t;
}

struct Assembly {
    SmKinematicRecord r;
    SmWork work;
    Assembly(const SmKinematicTables& t, const SmKinematicHandlers& h) {
        g_joints = t.joint_count;
        const SmWorkspaceSizes sizes =
            sm_template_workspace_sizes(t.position_coords, t.velocity_coords, t.solve_length,
                                        t.block_count, t.constraint_rows, 6);
        sm_kinematic_record_fill(&r, &t, &sizes, &h);
        sm_real_int_arrays_init(&work, 0, 0);
    }
    ~Assembly() {
        sm_kinematic_record_release(&r);
        sm_real_int_arrays_release(&work);
    }
};

SmStateDescriptor descriptor(int64_t key, uint8_t velocity, int32_t kind, double value) {
    SmStateDescriptor d;
    sm_state_descriptor_init(&d);
    d.type = 0;
    d.joint_key = key;
    d.element = 0;
    d.kind = kind;
    d.velocity_flag = velocity;
    d.value_count = 1;
    d.values[0] = value;
    return d;
}

}  // namespace

TEST(AssemblyPlacement, DescriptorTable) {
    struct Case {
        const char* what;
        int64_t key;
        int64_t element;
        int32_t type, kind;
        uint8_t velocity;
        double scale;
        uint64_t count;
        std::vector<double> x;  // after assembly of the two-joint chain (q1, w1, q2, w2)
    };
    const Case cases[] = {
        {"kind 0 ignored", 10, 0, 0, 0, 0, 2.0, 1, {0, 0, 0, 0}},
        {"type 0 scaled", 10, 0, 0, 1, 0, 2.0, 1, {1.0, 0, 0, 0}},
        {"type 1 copied only", 10, 0, 1, 1, 0, 2.0, 1, {0.5, 0, 0, 0}},
        {"velocity slot", 11, 0, 0, 2, 1, 3.0, 1, {0, 0, 0, 1.5}},
        {"two values", 11, 0, 0, 3, 0, 2.0, 2, {0, 0, 1.0, -0.25}},
        {"unknown joint key", 12, 0, 0, 1, 0, 2.0, 1, {0, 0, 0, 0}},
        {"element past the joint", 10, 1, 0, 1, 0, 2.0, 1, {0, 0, 0, 0}},
        {"no values", 11, 0, 1, 1, 1, 2.0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Assembly a(chain_tables(2, 0, 0),
                   sm_template_assembly_handlers(zero_point, add_increment, set_coordinate,
                                                 copy_kinematics, store_nothing));
        SmStateDescriptor d = descriptor(c.key, c.velocity, c.kind, 0.5);
        d.element = c.element;
        d.type = c.type;
        d.scale = c.scale;
        d.value_count = c.count;
        d.values[1] = -0.25;
        std::vector<double> x(4, 9.0);
        EXPECT_EQ(sm_assemble(&a.r, &a.work, nullptr, 1, &d, x.data()), 0) << c.what;
        EXPECT_EQ(x, c.x) << c.what;
        EXPECT_EQ(sm_check_assembly(&a.r, &a.work, x.data(), nullptr, nullptr, nullptr, nullptr),
                  SM_ASSEMBLED);
    }
}

TEST(AssemblyPlacement, ChainsPlaceEveryJointStateInOrder) {
    // One and two revolute joints, angles and rates from kind-1 descriptors.
    for (uint64_t joints : {1u, 2u}) {
        Assembly a(chain_tables(joints, 0, 0),
                   sm_template_assembly_handlers(zero_point, add_increment, set_coordinate,
                                                 copy_kinematics, store_nothing));
        std::vector<SmStateDescriptor> d;
        for (uint64_t j = 0; j < joints; ++j) {
            d.push_back(descriptor(10 + j, 0, 1, 0.3 * (j + 1)));
            d.push_back(descriptor(10 + j, 1, 1, -2.0 * (j + 1)));
        }
        std::vector<double> x(2 * joints, 4.0);
        sm_assemble(&a.r, &a.work, nullptr, d.size(), d.data(), x.data());
        for (uint64_t j = 0; j < joints; ++j) {
            EXPECT_EQ(x[2 * j], 0.3 * (j + 1));
            EXPECT_EQ(x[2 * j + 1], -2.0 * (j + 1));
        }
        // Targets are collected per phase; the fix-up lists stay empty.
        EXPECT_EQ(a.r.workspace->pos_targets.size, 0u);
        EXPECT_EQ(a.r.workspace->rotation_fixups.size, 0u);
    }
}

TEST(AssemblyFixups, RotationsAndVelocityPairs) {
    // A quaternion of 90 degrees about z at 0..3, a vector at 4..6.
    const double h = std::sqrt(0.5);
    double x[7] = {h, 0, 0, h, 1, 0, 0};
    SmPairArray ranges;
    const SmPair z{0, 0};
    sm_pair_array_init(&ranges, 0, &z);
    const SmPair range{0, 4};
    sm_pair_array_push(&ranges, &range);
    sm_fix_rotations(&ranges, x);
    EXPECT_NEAR(x[4], 0.0, 1e-15);
    EXPECT_NEAR(x[5], -1.0, 1e-15);
    EXPECT_NEAR(x[6], 0.0, 1e-15);

    SmRealArray angles;
    sm_real_array_init(&angles, 1, 0.3);
    const SmPair pair{0, 3};
    sm_pair_array_clear(&ranges);
    sm_pair_array_push(&ranges, &pair);
    // a = 0: both values cleared.
    double y[5] = {0, 1, 2, 7, 8};
    sm_fix_velocity_pairs(&ranges, &angles, y);
    EXPECT_EQ(y[3], 0.0);
    EXPECT_EQ(y[4], 0.0);
    // b = c = 0, a = 2: cos w and sin w; g = 0 so E = 0, D = d / 2; l = o = 2.
    double w[5] = {2, 0, 0, 4, 5};
    sm_fix_velocity_pairs(&ranges, &angles, w);
    EXPECT_DOUBLE_EQ(w[3], -std::sin(0.3) * 2.0 * 2.0);
    EXPECT_DOUBLE_EQ(w[4], std::cos(0.3) * 2.0 * 2.0);
    // General case, hand-worked: a = -1, b = 3, c = 4 (t = -1, g = 5).
    double v[5] = {-1, 3, 4, 2, 0.5};
    sm_fix_velocity_pairs(&ranges, &angles, v);
    const double C = 4 * -1.0 / 5, U = -3 * -1.0 / 5, E = 2 * 5 * 0.5, D = 2.0 / 1;
    EXPECT_DOUBLE_EQ(v[3], (-C * E - U * D) * std::sqrt(17.0) * -1.0);
    EXPECT_DOUBLE_EQ(v[4], (C * D - E * U) * std::sqrt(10.0) * -1.0);
    sm_pair_array_release(&ranges);
    sm_real_array_release(&angles);
}

namespace {

// A planar four-bar: crank a from the origin at angle x[0], coupler b at x[2], rocker c from
// (d, 0) at x[4]. One block of two loop-closure rows.
constexpr double kA = 1.0, kB = 3.0, kC = 2.5, kD = 3.2;

uint64_t loop_residual(void*, SmWork*, uint64_t, const int32_t*, const double* q, double* out) {
    out[0] = kA * std::cos(q[0]) + kB * std::cos(q[2]) - kC * std::cos(q[4]) - kD;
    out[1] = kA * std::sin(q[0]) + kB * std::sin(q[2]) - kC * std::sin(q[4]);
    return 2;
}
uint64_t loop_rows(const double* q, double* rows) {
    const double r[6] = {-kA * std::sin(q[0]), -kB * std::sin(q[2]), kC * std::sin(q[4]),
                         kA * std::cos(q[0]),  kB * std::cos(q[2]),  -kC * std::cos(q[4])};
    for (int i = 0; i < 6; ++i) rows[i] = r[i];
    return 2;
}
uint64_t loop_jacobian(void*, SmWork*, uint64_t, uint8_t, const double*, const int32_t*,
                       const double* q, double* rows) {
    return loop_rows(q, rows);
}
uint64_t loop_full(void*, SmWork*, const double*, const int32_t*, const double* q, double* rows) {
    return loop_rows(q, rows);
}
int32_t loop_singular(void*, SmWork*, uint64_t, const int32_t*, const double* q) {
    // Coupler and rocker in line: the loop cannot move without the crank.
    return std::fabs(std::sin(q[2] - q[4])) < 1e-6;
}

SmKinematicHandlers four_bar_handlers() {
    SmKinematicHandlers h = sm_template_assembly_handlers(zero_point, add_increment, set_coordinate,
                                                          copy_kinematics, store_nothing);
    h.block_residual = loop_residual;
    h.block_jacobian = loop_jacobian;
    h.full_jacobian = loop_full;
    h.block_singular = loop_singular;
    return h;
}

// Closed-form closure: B on the crank circle, C where the coupler and rocker circles meet
// above the line BD.
void closure(double t1, double w1, double* t2, double* t3, double* w2, double* w3) {
    const double bx = kA * std::cos(t1), by = kA * std::sin(t1);
    const double ex = kD - bx, ey = -by, e = std::hypot(ex, ey);
    const double along = (kB * kB - kC * kC + e * e) / (2 * e);
    const double off = std::sqrt(kB * kB - along * along);
    const double cx = bx + (along * ex - off * ey) / e, cy = by + (along * ey + off * ex) / e;
    *t2 = std::atan2(cy - by, cx - bx);
    *t3 = std::atan2(cy, cx - kD);
    // Rates: [-b s2, c s3; b c2, -c c3] [w2; w3] = -w1 [-a s1; a c1].
    const double m11 = -kB * std::sin(*t2), m12 = kC * std::sin(*t3);
    const double m21 = kB * std::cos(*t2), m22 = -kC * std::cos(*t3);
    const double r1 = w1 * kA * std::sin(t1), r2 = -w1 * kA * std::cos(t1);
    const double det = m11 * m22 - m12 * m21;
    *w2 = (r1 * m22 - m12 * r2) / det;
    *w3 = (m11 * r2 - m21 * r1) / det;
}

}  // namespace

TEST(AssemblyIterative, FourBarClosesItsLoop) {
    for (double t1 : {0.3, 1.2, 2.5}) {
        const double w1 = 0.7;
        double t2, t3, w2, w3;
        closure(t1, w1, &t2, &t3, &w2, &w3);

        Assembly a(chain_tables(3, 1, 2), four_bar_handlers());
        // The crank's angle and rate are locked; the others start off the closure.
        std::vector<SmStateDescriptor> d = {
            descriptor(10, 0, 3, t1),        descriptor(10, 1, 3, w1),
            descriptor(11, 0, 1, t2 + 0.2),  descriptor(11, 1, 1, 0.0),
            descriptor(12, 0, 1, t3 - 0.15), descriptor(12, 1, 1, 0.0)};
        std::vector<double> x(6);
        sm_assemble(&a.r, &a.work, nullptr, d.size(), d.data(), x.data());

        EXPECT_EQ(x[0], t1);  // locked
        EXPECT_NEAR(x[2], t2, 1e-9) << t1;
        EXPECT_NEAR(x[4], t3, 1e-9) << t1;
        EXPECT_EQ(x[1], w1);
        EXPECT_NEAR(x[3], w2, 1e-9) << t1;
        EXPECT_NEAR(x[5], w3, 1e-9) << t1;
        double r[2];
        double q[6];
        copy_kinematics(nullptr, nullptr, x.data(), q);
        loop_residual(nullptr, nullptr, 0, nullptr, q, r);
        EXPECT_LT(std::fabs(r[0]) + std::fabs(r[1]), 1e-9);
        EXPECT_EQ(sm_check_assembly(&a.r, &a.work, x.data(), nullptr, nullptr, nullptr, nullptr),
                  SM_ASSEMBLED);

        // The same start gives the same answer: the perturbation is seeded.
        std::vector<double> again(6);
        sm_assemble(&a.r, &a.work, nullptr, d.size(), d.data(), again.data());
        EXPECT_EQ(again, x);
    }
}

TEST(AssemblyIterative, SatisfiedStartOnlyWrapsAngles) {
    double t2, t3, w2, w3;
    closure(0.3, 0.0, &t2, &t3, &w2, &w3);
    Assembly a(chain_tables(3, 1, 2), four_bar_handlers());
    // The coupler angle a full turn away: the loop holds, only the wrap moves it (near the
    // start value, which is the same angle).
    const double turn = 2 * M_PI;
    std::vector<SmStateDescriptor> d = {descriptor(10, 0, 3, 0.3), descriptor(11, 0, 1, t2 + turn),
                                        descriptor(12, 0, 1, t3)};
    std::vector<double> x(6);
    sm_assemble_with_options(&a.r, &a.work, nullptr, d.size(), d.data(), 1, 1, 0, 100, x.data());
    EXPECT_NEAR(x[2], t2 + turn, 1e-12);
    EXPECT_EQ(x[4], t3);

    // Rates that satisfy the loop, none of them locked: the velocity phase ends at once and
    // keeps them; only a phase that fails without a locked rate zeroes the rates.
    closure(0.3, 0.7, &t2, &t3, &w2, &w3);
    d = {descriptor(10, 0, 3, 0.3), descriptor(10, 1, 1, 0.7), descriptor(11, 0, 1, t2),
         descriptor(11, 1, 1, w2),  descriptor(12, 0, 1, t3),  descriptor(12, 1, 1, w3)};
    sm_assemble(&a.r, &a.work, nullptr, d.size(), d.data(), x.data());
    EXPECT_EQ(x, (std::vector<double>{0.3, 0.7, t2, w2, t3, w3}));
}

namespace {
// Two blocks: block 0 violates only its velocity rows, block 1 its positions.
uint64_t two_residual(void*, SmWork*, uint64_t b, const int32_t*, const double*, double* out) {
    out[0] = b == 1 ? 1e-3 : 0.0;
    out[1] = std::nan("");  // skipped
    return 2;
}
uint64_t two_full(void*, SmWork*, const double*, const int32_t*, const double*, double* rows) {
    // V = 2 columns; row 0 (block 0) sees the first rate.
    rows[0] = 1.0;
    rows[1] = 0.0;
    rows[2] = 0.0;
    rows[3] = 0.0;
    return 2;
}
int32_t singular_block(void*, SmWork*, uint64_t b, const int32_t*, const double*) { return b == 0; }
}  // namespace

TEST(AssemblyCheck, CodeOrderAndSets) {
    SmKinematicTables t = chain_tables(2, 2, 2);
    static const uint64_t rows[] = {1, 1};
    static const uint64_t offsets[] = {0, 1, 2};
    static const uint64_t coords[] = {0, 1};
    t.block_velocity_rows = rows;
    t.block_offsets = offsets;
    t.block_coords = coords;
    SmKinematicHandlers h = sm_template_assembly_handlers(zero_point, add_increment, set_coordinate,
                                                          copy_kinematics, store_nothing);
    h.block_residual = two_residual;
    h.full_jacobian = two_full;
    h.block_singular = singular_block;
    Assembly a(t, h);

    SmWordArray pos, vel, sing;
    for (SmWordArray* s : {&pos, &vel, &sing}) sm_word_array_init(s, 1, 42);
    double x[4] = {0, 0.5, 0, 0};  // rate 0.5 violates block 0's velocity row
    EXPECT_EQ(sm_check_assembly(&a.r, &a.work, x, nullptr, &pos, &vel, &sing),
              SM_ASSEMBLY_POSITION);
    EXPECT_EQ(std::vector<uint64_t>(pos.data, pos.data + pos.size), std::vector<uint64_t>{1});
    EXPECT_EQ(std::vector<uint64_t>(vel.data, vel.data + vel.size), std::vector<uint64_t>{0});
    EXPECT_EQ(std::vector<uint64_t>(sing.data, sing.data + sing.size), std::vector<uint64_t>{0});

    // Without the position violation: velocity before singularity.
    a.r.h.block_residual = [](void*, SmWork*, uint64_t, const int32_t*, const double*,
                              double* out) -> uint64_t {
        out[0] = 0.0;
        return 1;
    };
    EXPECT_EQ(sm_check_assembly(&a.r, &a.work, x, nullptr, nullptr, nullptr, nullptr),
              SM_ASSEMBLY_VELOCITY);
    x[1] = 0.0;
    EXPECT_EQ(sm_check_assembly(&a.r, &a.work, x, nullptr, &pos, nullptr, nullptr),
              SM_ASSEMBLY_SINGULAR);
    EXPECT_EQ(pos.size, 0u);
    for (SmWordArray* s : {&pos, &vel, &sing}) sm_word_array_release(s);
}

TEST(AssemblySteps, CompactColumnsAndExpandSets) {
    // 2 x 4 matrix, keep columns 1 and 3.
    double m[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    SmWordArray list;
    sm_word_array_init(&list, 0, 0);
    sm_word_array_push(&list, 1);
    sm_word_array_push(&list, 3);
    sm_compact_columns(&list, 2, 4, m);
    EXPECT_EQ(std::vector<double>(m, m + 4), (std::vector<double>{3, 4, 7, 8}));
    sm_word_array_release(&list);

    // Blocks 0 {0, 1} and 1 {2, 1}; block 0 violated, coordinates 0..2 free: both blocks and
    // all three coordinates become active through the shared coordinate 1.
    SmKinematicTables t = chain_tables(3, 2, 4);
    static const uint64_t offsets[] = {0, 2, 4};
    static const uint64_t coords[] = {0, 1, 2, 1};
    t.block_offsets = offsets;
    t.block_coords = coords;
    Assembly a(t, four_bar_handlers());
    SmByteArray violated, eligible, free_coords, blocks, active;
    sm_byte_array_init(&violated, 2);
    sm_byte_array_init(&eligible, 2);
    sm_byte_array_init(&free_coords, 3);
    sm_byte_array_init(&blocks, 2);
    sm_byte_array_init(&active, 3);
    sm_byte_array_set(&violated, 0);
    sm_byte_array_set(&eligible, 0);
    sm_byte_array_set(&eligible, 1);
    for (int c = 0; c < 3; ++c) sm_byte_array_set(&free_coords, c);
    sm_expand_active_sets(&a.r, &violated, &eligible, &free_coords, &blocks, &active);
    EXPECT_EQ(sm_byte_array_count(&blocks), 2u);
    EXPECT_EQ(sm_byte_array_count(&active), 3u);
    // Coordinate 1 not free: the expansion stops at block 0's coordinate 0 (block 1's first
    // coordinate, free, lies just past block 0's range).
    sm_byte_array_reset(&free_coords, 1);
    sm_expand_active_sets(&a.r, &violated, &eligible, &free_coords, &blocks, &active);
    EXPECT_EQ(sm_byte_array_count(&blocks), 1u);
    EXPECT_TRUE(sm_byte_array_test(&active, 0));
    EXPECT_EQ(sm_byte_array_count(&active), 1u);
    for (SmByteArray* s : {&violated, &eligible, &free_coords, &blocks, &active})
        sm_byte_array_release(s);
}

namespace {
// One joint of two coordinates whose target transform is T = [0 2; 1 0] at level 5.
void swap_transform(void*, uint64_t joint, uint64_t element, const double*, int32_t level,
                    double* t) {
    EXPECT_EQ(joint, 0u);
    EXPECT_EQ(element, 0u);
    EXPECT_EQ(level, 5);
    const double m[4] = {0, 1, 2, 0};  // column-major
    for (int i = 0; i < 4; ++i) t[i] = m[i];
}
}  // namespace

TEST(AssemblySteps, TargetsJoinTheActiveSetAndTransformSteps) {
    SmKinematicTables t = chain_tables(1, 0, 0);
    static const SmPair coords[] = {{0, 2}};
    t.coord_ranges = coords;
    t.position_coords = t.velocity_coords = 2;
    SmKinematicHandlers h = sm_template_assembly_handlers(zero_point, add_increment, set_coordinate,
                                                          copy_kinematics, store_nothing);
    h.target_transform = swap_transform;
    h.target_transform_velocity = swap_transform;
    Assembly a(t, h);
    SmKinematicWorkspace* ws = a.r.workspace;
    const SmPair target{0, 0};
    sm_pair_array_clear(&ws->pos_targets);
    sm_word_array_clear(&ws->pos_target_levels);
    sm_pair_array_push(&ws->pos_targets, &target);
    sm_word_array_push(&ws->pos_target_levels, 5);

    SmByteArray active;
    sm_byte_array_init(&active, 2);
    sm_add_target_coordinates(&a.r.joint_offsets, &a.r.coord_ranges, &ws->pos_targets,
                              &ws->added_targets, &active);
    EXPECT_EQ(sm_byte_array_count(&active), 2u);  // the whole range
    ASSERT_EQ(ws->added_targets.size, 1u);
    EXPECT_EQ(ws->added_targets.data[0], 0u);
    // Already active: nothing added.
    sm_add_target_coordinates(&a.r.joint_offsets, &a.r.coord_ranges, &ws->pos_targets,
                              &ws->added_targets, &active);
    EXPECT_EQ(ws->added_targets.size, 0u);

    sm_byte_array_clear_all(&active);
    sm_add_target_coordinates(&a.r.joint_offsets, &a.r.coord_ranges, &ws->pos_targets,
                              &ws->added_targets, &active);
    ws->coord_position_map.data[0] = 0;
    ws->coord_position_map.data[1] = 1;
    double step[2] = {3, 4};
    sm_transform_target_step(&a.r, nullptr, &ws->pos_targets, &ws->pos_target_levels, 0, step);
    EXPECT_EQ(std::vector<double>(step, step + 2), (std::vector<double>{8, 3}));
    double m[2] = {5, 7};  // one row, two columns: M T = [7, 10]
    sm_transform_target_columns(&a.r, nullptr, &ws->pos_targets, &ws->pos_target_levels, 1, 1, m);
    EXPECT_EQ(std::vector<double>(m, m + 2), (std::vector<double>{7, 10}));
    sm_byte_array_release(&active);
}
