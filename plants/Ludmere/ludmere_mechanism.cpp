// The Ludmere mechanism: constant description, dynamics with end stops and contact, outputs.
#include "plants/Ludmere/ludmere_mechanism.h"

#include <cmath>
#include <cstring>
#include <new>

#include "plants/Ludmere/ludmere_kinematics.h"
#include "runtime/contact/sm_contact_law.h"
#include "runtime/contact/sm_epa.h"
#include "runtime/contact/sm_proximity.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_math.h"
#include "runtime/multibody/sm_mass.h"

namespace {

constexpr double kMass = 5.0;
constexpr double kGravity = 9.81;
constexpr double kBrickLift = 0.015;  // brick centre above the pivot at Py = 0
constexpr double kHalfRoot2 = 0.7071067811865476;

// End stops at Px = -0.5 and +0.5.
constexpr double kStopWidth = 1e-4;
constexpr double kLowerStiffness = 2e5, kLowerDamping = 700.0;
constexpr double kUpperStiffness = 8e5, kUpperDamping = 600.0;

// Contact law: stiffness, damping, transition depth and the fitted friction coefficients
// (static 0.42, kinetic 0.35, critical velocity 0.001 m/s).
constexpr double kContactStiffness = 1e6, kContactDamping = 1000.0, kContactDepth = 1e-4;
constexpr double kMuKinetic = 0.35, kMuBump = 0.07940214386913855;
constexpr double kVelocityScale = 0.000847920166570733;
constexpr int32_t kSmoothFriction = 1;

constexpr double kBrick[3] = {0.04, 0.02, 0.02};
constexpr double kBoard[3] = {1.0, 0.01, 0.01};
constexpr double kIdentity[7] = {1, 0, 0, 0, 0, 0, 0};

constexpr SmPlantFunctions kFunctions{Ludmere_mechanism_dynamics_body,
                                      Ludmere_mechanism_state_tolerances,
                                      Ludmere_mechanism_value_ranges,
                                      Ludmere_mechanism_outputs_body,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};

double first(const double* v) { return v ? v[0] : 0.0; }

SmStateDescriptor descriptor(int64_t key, int64_t element, int32_t kind, const char* text,
                             uint8_t velocity, uint8_t second) {
    SmStateDescriptor d = sm_template_state_descriptor(key, velocity);
    d.element = element;
    d.kind = kind;
    d.text = const_cast<char*>(text);  // duplicated when the builder copies it
    d.second_flag = second;
    return d;
}

// Joint 11 is the rectangular joint (element 0 Px, 1 Py), joint 12 the revolute joint; the
// last two are the assembly target of the input angle and its rate.
const SmStateDescriptor kDescriptors[] = {
    descriptor(11, 0, 0, "1", 0, 0), descriptor(11, 0, 0, "1", 1, 0),
    descriptor(11, 1, 0, "1", 0, 0), descriptor(11, 1, 0, "1", 1, 0),
    descriptor(12, 0, 0, "1", 0, 1), descriptor(12, 0, 0, "1", 1, 1),
    descriptor(12, 0, 3, "", 0, 0),  descriptor(12, 0, 3, "", 1, 0)};
const int32_t kStateIndexMap[] = {2, 3, 4, 5};
const int32_t kTargetIndices[] = {0};
const int32_t kInputInts[] = {2};  // the input comes with two derivatives
const uint8_t kInputFlags[] = {1};
const uint8_t kFeedthrough[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const char* const kStateNames[] = {"Rectangular_Joint.Px.p", "Rectangular_Joint.Py.p",
                                   "Rectangular_Joint.Px.v", "Rectangular_Joint.Py.v"};
const char* const kStatePaths[] = {"Ludmere/Rectangular Joint", "Ludmere/Rectangular Joint",
                                   "Ludmere/Rectangular Joint", "Ludmere/Rectangular Joint"};
const SmIoDescription kInputs[] = {{"Revolute_Joint.qi", "rad", 1, 1}};
const SmIoDescription kOutputs[] = {{"Rectangular_Joint.px", "m", 1, 1},
                                    {"Rectangular_Joint.py", "m", 1, 1},
                                    {"current_best2.sep", "m", 1, 1},
                                    {"current_best2.fn", "m*kg/s^2", 1, 1},
                                    {"current_best2.ffrm", "m*kg/s^2", 1, 1}};

SmMechanismDescription make_description() {
    SmMechanismDescription d{};
    d.state_count = 4;
    d.assembly_length = LUDMERE_SOLVE_LENGTH;
    d.input_count = 1;
    d.output_count = 5;
    d.descriptor_base = 6;
    d.target_count = 1;
    d.descriptors = kDescriptors;
    d.state_index_map = kStateIndexMap;
    d.target_indices = kTargetIndices;
    d.state_names = kStateNames;
    d.state_paths = kStatePaths;
    d.inputs = kInputs;
    d.outputs = kOutputs;
    d.input_width = 2;
    d.input_ints = kInputInts;
    d.input_flags = kInputFlags;
    d.feedthrough = kFeedthrough;
    d.kinematics = Ludmere_kinematic_tables();
    d.workspace = Ludmere_workspace_sizes();
    d.assembly_handlers = Ludmere_assembly_handlers();
    d.runtime_handlers = Ludmere_runtime_handlers();
    d.methods = sm_mechanism_template_methods<kFunctions>(d.state_count);
    d.methods.dynamics = Ludmere_mechanism_slot_dynamics;
    d.methods.assemble = Ludmere_mechanism_assemble;
    return d;
}

// The box query at a brick pose. The outputs pass and the dynamics of one evaluation ask it at
// the same pose, and so do the difference quotients that move only velocities or the board, so
// the last few answers are kept by their pose. The answer is a function of the pose alone (the
// shapes are constants), so a kept one is the query's own result whatever happened in between.
struct KeptQuery {
    double pose[7];
    double separation;
    double brick_point[3], board_point[3], brick_normal[3], board_normal[3];
};
constexpr int kKeptQueries = 3;
struct KeptQueries {
    KeptQuery entry[kKeptQueries];
    int count = 0;
    int next = 0;
};

void copy3(const double* from, double* to) {
    for (int i = 0; i < 3; ++i) to[i] = from[i];
}

void give(const KeptQuery& k, LudmereContact* c) {
    c->separation = k.separation;
    copy3(k.brick_point, c->brick_point);
    copy3(k.board_point, c->board_point);
    copy3(k.brick_normal, c->brick_normal);
    copy3(k.board_normal, c->board_normal);
}

void box_query(const double* pose, LudmereContact* c, SmEpaWorkspace* work) {
    // Process-wide, as the module serves one simulation at a time; constant-initialised, so that
    // its first use needs neither the heap nor a guard.
    static constinit KeptQueries kept{};
    for (int j = 0; j < kept.count; ++j) {
        // Bits, not values: -0 and +0 (or two NaNs) may give different answers.
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        if (std::memcmp(kept.entry[j].pose, pose, sizeof kept.entry[j].pose) == 0) {
            give(kept.entry[j], c);
            return;
        }
    }
    KeptQuery& k = kept.entry[kept.next];
    std::memcpy(k.pose, pose, sizeof k.pose);
    k.separation = sm_box_pair_proximity(kBrick, kBoard, k.pose, kIdentity, k.brick_point,
                                         k.board_point, k.brick_normal, k.board_normal, work);
    kept.next = (kept.next + 1) % kKeptQueries;
    if (kept.count < kKeptQueries) ++kept.count;
    give(k, c);
}

// The law between the board (body 1) and the brick (body 2): the brick's wrench and the force
// magnitudes. The outputs pass and the dynamics ask it at the same states and rate in turn, so
// the last answer is kept by them; it is a function of them alone.
struct ContactAnswer {
    double separation;
    double wrench[6];
    double normal, friction;
};

void contact_at(const double* x, double rate, ContactAnswer* a, SmEpaWorkspace* work) {
    struct Kept {
        double key[5];
        ContactAnswer answer;
        bool valid = false;
    };
    static constinit Kept kept{};
    const double key[5] = {x[0], x[1], x[2], x[3], rate};
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): bits, as for the query above
    if (kept.valid && std::memcmp(kept.key, key, sizeof key) == 0) {
        *a = kept.answer;
        return;
    }
    LudmereContact c;
    Ludmere_contact_query(x, rate, &c, work);
    a->separation = c.separation;
    sm_contact_wrenches_and_magnitudes(
        c.separation, c.board_point, c.brick_point, c.board_normal, c.brick_normal, kIdentity,
        kIdentity, kIdentity, c.brick_pose, c.board_velocity, c.brick_velocity, kSmoothFriction,
        kContactStiffness, kContactDamping, kContactDepth, kMuKinetic, kMuBump, kVelocityScale,
        nullptr, a->wrench, &a->normal, &a->friction);
    std::memcpy(kept.key, key, sizeof key);
    kept.answer = *a;
    kept.valid = true;
}

// The mass matrix diag(5, 5), its degeneracy test and Cholesky factor, and the coupling of the
// accelerations to the board frame's motion, X = M^-1 B with B holding the mass in columns 3
// and 4: all constants, made once by the same calls the dynamics would make.
struct MassTerms {
    bool degenerate;
    double factor[4];
    double coupling[12];
};

MassTerms make_mass_terms() {
    MassTerms m{};
    double mass[4] = {kMass, 0.0, 0.0, kMass}, work[2];
    m.degenerate = sm_is_mass_degenerate(mass, 2, work) != 0;
    for (int i = 0; i < 4; ++i) m.factor[i] = mass[i];
    double b[12] = {0.0};
    b[6] = kMass;
    b[9] = kMass;
    if (!m.degenerate) sm_factored_solve_multi(mass, b, 2, 6, m.coupling, work);
    return m;
}

const MassTerms& mass_terms() {
    static const MassTerms m = make_mass_terms();
    return m;
}

}  // namespace

const SmMechanismDescription& Ludmere_mechanism_description() {
    static const SmMechanismDescription d = make_description();
    return d;
}

namespace {
// The box query's workspace, the record's user data: made with the runtime's allocator, which
// the record's destroy releases it with; a copy gets a workspace of its own.
void* new_workspace() { return pm_alloc<SmEpaWorkspace>(pm_default_allocator(), 1); }
void* copy_workspace(const void*) { return new_workspace(); }
}  // namespace

void Ludmere_mechanism_create(NeSolver** out, void*, void*) {
    *out = sm_mechanism_create(&Ludmere_mechanism_description());
    if (*out == nullptr) return;
    SmGeneratedMechanism* m = sm_mechanism_of(*out);
    m->user_data = new_workspace();
    if (m->user_data == nullptr) {
        // Each record queries in a workspace of its own: without one, no record, as for its
        // other parts.
        ne_solver_release(*out);
        *out = nullptr;
        throw std::bad_alloc();
    }
    m->user_copy = copy_workspace;
}

const double* Ludmere_brick_extents() { return kBrick; }
const double* Ludmere_board_extents() { return kBoard; }

// Each min and max keeps its first operand when the comparison is false, so a NaN passes.
// Off the stop (a or b zero) the damping is left out: the force there is +0 whatever the speed,
// where the zero step times the damping would give -0, or NaN at a speed that is not finite.
double Ludmere_lower_stop_force(double px, double vx) {
    double a = px + 0.5;
    if (a > 0.0) a = 0.0;
    double h = -a / kStopWidth;
    if (h > 1.0) h = 1.0;
    const double e = a == 0.0 ? 0.0 : -kLowerDamping * vx;
    double f = h * h * (3.0 - 2.0 * h) * (e - kLowerStiffness * a);
    if (0.0 > f) f = 0.0;
    return f;
}

double Ludmere_upper_stop_force(double px, double vx) {
    double b = px - 0.5;
    if (0.0 > b) b = 0.0;
    double h = b / kStopWidth;
    if (h > 1.0) h = 1.0;
    const double e = b == 0.0 ? 0.0 : kUpperDamping * vx;
    double f = h * h * (3.0 - 2.0 * h) * (e + kUpperStiffness * b);
    if (0.0 > f) f = 0.0;
    return f;
}

void Ludmere_contact_query(const double* x, double rate, LudmereContact* c, SmEpaWorkspace* work) {
    const double px = x[0], py = x[1], vx = x[2], vy = x[3];
    // The identity rotation, with w = -1 as the kinematics writes the brick's orientation.
    const double pose[7] = {-1.0, 0.0, 0.0, 0.0, px, py + kBrickLift, 0.0};
    for (int i = 0; i < 7; ++i) c->brick_pose[i] = pose[i];
    box_query(pose, c, work);
    const double board[6] = {0.0, 0.0, rate, 0.0, 0.0, 0.0};
    const double brick[6] = {0.0, 0.0, rate, vx - rate * (py + kBrickLift), vy + rate * px, 0.0};
    for (int i = 0; i < 6; ++i) {
        c->board_velocity[i] = board[i];
        c->brick_velocity[i] = brick[i];
    }
}

const char* Ludmere_mechanism_dynamics(const double* x, double theta, double rate, double accel,
                                       double* result, NeDiagTree* tree,
                                       SmEpaWorkspace* query_work) {
    const double px = x[0], py = x[1], vx = x[2], vy = x[3];

    // The mass matrix is a constant, so its test, factor and coupling are too.
    const MassTerms& m = mass_terms();
    if (m.degenerate)
        return sm_raise_diagnostic(SM_DEGENERATE_MASS_ID,
                                   "'Ludmere/Rectangular Joint' has a degenerate mass "
                                   "distribution on its follower side.",
                                   tree);

    const double low = Ludmere_lower_stop_force(px, vx);
    const double high = Ludmere_upper_stop_force(px, vx);

    ContactAnswer c;
    contact_at(x, rate, &c, query_work);
    const double* wrench = c.wrench;

    // Generalised forces with the centrifugal and Coriolis terms of the turning board.
    const double w2 = rate * rate;
    double f[2];
    f[0] = wrench[3] + (low - high) + kMass * (w2 * px + 2.0 * rate * vy);
    f[1] = wrench[4] - kMass * (2.0 * rate * vx - w2 * (py + kBrickLift));
    double a[2], work[2];
    sm_factored_solve_multi(m.factor, f, 2, 1, a, work);
    const double* coupling = m.coupling;
    auto X = [&](int row, int col) { return coupling[2 * col + row]; };

    // Gravity and the board's angular acceleration in the board frame: a0 = g sin(theta) -
    // accel (Py + lift), a1 = g cos(theta) + accel Px, a2 = 0 up to rounding, written out of the
    // board's quaternion (C, S as in Ludmere_kinematics_compute), whose rounding the results keep.
    const double C = std::cos(theta / 2.0) * kHalfRoot2, S = std::sin(theta / 2.0) * kHalfRoot2;
    const double g = kGravity;
    const double a0 = 2.0 * (C * (S * g) + (C * g) * S) - accel * (py + kBrickLift);
    const double a1 = 2.0 * (g * C * C - g * S * S) + accel * px;
    const double a2 = g - 2.0 * (g * C * C + g * S * S);

    result[0] = vx;
    result[1] = vy;
    result[2] = a[0] - (X(0, 3) * a0 + X(0, 4) * a1 + X(0, 5) * a2 + X(0, 2) * accel);
    result[3] = a[1] - (X(1, 3) * a0 + X(1, 4) * a1 + X(1, 5) * a2 + X(1, 2) * accel);
    return nullptr;
}

int32_t Ludmere_mechanism_compute_outputs(const double* x, double rate, double* result,
                                          SmEpaWorkspace* work) {
    ContactAnswer c;
    contact_at(x, rate, &c, work);
    result[0] = x[0];
    result[1] = x[1];
    result[2] = c.separation;
    result[3] = c.normal;
    result[4] = c.friction;
    return 0;
}

const char* Ludmere_mechanism_dynamics_body(const SmBodyArgs* b, double* result, int32_t* status,
                                            NeDiagTree* tree) {
    *status = 0;
    return Ludmere_mechanism_dynamics(b->states, first(b->inputs), first(b->inputs_tail),
                                      first(b->input_derivs_tail), result, tree,
                                      static_cast<SmEpaWorkspace*>(b->user_data));
}

const char* Ludmere_mechanism_state_tolerances(const SmBodyArgs*, double* result, int32_t* status) {
    *status = 0;
    for (int i = 0; i < 4; ++i) result[i] = 1e-9;
    return nullptr;
}

const char* Ludmere_mechanism_value_ranges(const SmBodyArgs*, double* result, int32_t* status) {
    *status = 0;
    for (int i = 0; i < 4; ++i) result[i] = pm_inf();
    return nullptr;
}

void Ludmere_mechanism_outputs_body(const SmBodyArgs* b, double* result) {
    Ludmere_mechanism_compute_outputs(b->states, first(b->inputs_tail), result,
                                      static_cast<SmEpaWorkspace*>(b->user_data));
}

const char* Ludmere_mechanism_slot_dynamics(NeSolver* s, const NeDaeArgs* a, void* result,
                                            NeDiagTree* tree) {
    return sm_template_dynamics(s, a, result, tree, &kFunctions);
}

const char* Ludmere_mechanism_assemble(NeSolver* s, NeDaeArgs* a, NeDiagTree* tree) {
    return sm_template_assemble(s, a, tree, &kFunctions);
}
