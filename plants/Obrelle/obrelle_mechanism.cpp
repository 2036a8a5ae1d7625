// The Obrelle mechanism: constant description, plant bodies, method slots and factory.
#include "plants/Obrelle/obrelle_mechanism.h"

#include <cmath>
#include <new>
#include <vector>

#include "plants/Obrelle/obrelle_kinematics.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_math.h"
#include "runtime/multibody/sm_mass.h"
#include "runtime/multibody/sm_mechanism_system.h"

namespace {

// Passed by address to most template slots. The dynamics and outputs slots also use it as a
// template argument, which is why it must be constexpr.
constexpr SmPlantFunctions kFunctions{
    Obrelle_mechanism_dynamics, Obrelle_mechanism_state_tolerances, Obrelle_mechanism_value_range,
    Obrelle_mechanism_copy_outputs};

// One descriptor per state, in solve order q1, w1, q2, w2. The first number is the joint key also
// used by the kinematic tables, and the second counts the states within that joint. kStateNames
// and kStatePaths must keep the same order.
const SmStateDescriptor kDescriptors[] = {
    sm_template_state_descriptor(29, 0), sm_template_state_descriptor(29, 1),
    sm_template_state_descriptor(30, 0), sm_template_state_descriptor(30, 1)};
const char* const kStateNames[] = {"Revolute_Joint_1.Rz.q", "Revolute_Joint_1.Rz.w",
                                   "Revolute_Joint_2.Rz.q", "Revolute_Joint_2.Rz.w"};
const char* const kStatePaths[] = {"Obrelle/Revolute Joint 1", "Obrelle/Revolute Joint 1",
                                   "Obrelle/Revolute Joint 2", "Obrelle/Revolute Joint 2"};
// Both torques act on the first joint: the dynamics sums inputs 0 and 1.
const SmIoDescription kInputs[] = {{"External_Force_and_Torque.tz", "m^2*kg/s^2", 1, 1},
                                   {"External_Force_and_Torque1.tz", "m^2*kg/s^2", 1, 1}};
// Three outputs, copied from states 0–2 (q1, w1, q2); w2 is not an output.
const SmIoDescription kOutputs[] = {{"Revolute_Joint_1.q", "rad", 1, 1},
                                    {"Revolute_Joint_1.w", "rad/s", 1, 1},
                                    {"Revolute_Joint_2.q", "rad", 1, 1}};

// The counts must match the arrays beside them: 4 states and descriptors, 2 inputs and 3 outputs.
// The assembly length must equal the four-slot solve vector. methods holds fourteen slots, with
// the eleventh left null.
SmMechanismDescription make_description() {
    SmMechanismDescription d{};
    d.state_count = 4;
    d.assembly_length = 4;
    d.input_count = 2;
    d.output_count = 3;
    d.descriptor_base = 4;
    d.descriptors = kDescriptors;
    d.state_names = kStateNames;
    d.state_paths = kStatePaths;
    d.inputs = kInputs;
    d.outputs = kOutputs;
    d.input_width = 1;
    d.kinematics = Obrelle_kinematic_tables();
    d.workspace = Obrelle_workspace_sizes();
    d.assembly_handlers = Obrelle_assembly_handlers();
    d.runtime_handlers = Obrelle_runtime_handlers();
    d.methods = SmMechanismMethods{Obrelle_mechanism_probe_dependencies,
                                   Obrelle_mechanism_copy_modes,
                                   Obrelle_mechanism_slot_dynamics,
                                   Obrelle_mechanism_slot_state_tolerances,
                                   Obrelle_mechanism_slot_value_range,
                                   Obrelle_mechanism_slot_outputs,
                                   Obrelle_mechanism_slot_ints_hook,
                                   Obrelle_mechanism_slot_vector_hook,
                                   Obrelle_mechanism_kinematic_solve,
                                   Obrelle_mechanism_kinematic_solve_modes,
                                   nullptr,
                                   Obrelle_mechanism_assemble,
                                   sm_mechanism_noop,
                                   sm_mechanism_zero};
    return d;
}

// Goes through the public accessor, so every init step reads the one static description.
const SmMechanismDescription& desc() { return Obrelle_mechanism_description(); }

}  // namespace

const SmMechanismDescription& Obrelle_mechanism_description() {
    // A function-local static, made on the first call and only once even if first calls run
    // concurrently. It lives until exit, so the addresses that the init steps pass into it stay
    // valid.
    static const SmMechanismDescription d = make_description();
    return d;
}

// Dynamics: the two joints' equations of motion solved through the arm's articulated inertia
// M11 - M12^2 / M22, each joint's block tested before it is inverted (the pendulum first).
const char* Obrelle_mechanism_dynamics_with(const ObrelleConstants& k, const SmBodyArgs* b,
                                            double* result, int32_t* status, NeDiagTree* tree) {
    *status = 0;
    // q1 is not read, because no term depends on the arm's angle.
    const double w1 = b->states[1], q2 = b->states[2], w2 = b->states[3];
    const double tau = b->inputs[0] + b->inputs[1];
    const double s = std::sin(q2), c = std::cos(q2);

    // The inertia is copied into a local because the degeneracy test takes a pointer; work is that
    // test's one-element scratch.
    double pendulum = k.pendulum_inertia, work[1];
    if (sm_is_mass_degenerate(&pendulum, 1, work))
        return sm_raise_diagnostic(SM_DEGENERATE_MASS_ID,
                                   "'Obrelle/Revolute Joint 2' has a degenerate mass "
                                   "distribution on its follower side.",
                                   tree);
    // Joint-space mass matrix: M11 = I_arm + I_p·sin² q2, M12 = coupling·cos q2, M22 = I_p. At q2
    // = 0 with the default constants, arm = 0.00144 − 0.00044²/3.025e-4 = 0.00144 − 0.00064 =
    // 0.0008.
    const double m11 = k.arm_inertia + k.pendulum_inertia * s * s;
    const double m12 = k.coupling * c;
    double arm = m11 - m12 * m12 / k.pendulum_inertia;
    // Kept apart from arm, whose address goes to the degeneracy test, so the solve divides by the
    // value computed here.
    const double arm_inertia = arm;
    if (sm_is_mass_degenerate(&arm, 1, work))
        return sm_raise_diagnostic(SM_DEGENERATE_MASS_ID,
                                   "'Obrelle/Revolute Joint 1' has a degenerate mass "
                                   "distribution on its follower side.",
                                   tree);

    // Velocity-product terms. Through c2, the pendulum's right side gains I_p·sin q2·cos q2·w1²,
    // ahead of the gravity moment and the viscous damping on w2.
    const double c1 = 2.0 * k.pendulum_inertia * s * c * w1 * w2 - k.coupling * s * w2 * w2;
    const double c2 = -k.pendulum_inertia * s * c * w1 * w1;
    const double rhs1 = tau - c1;
    const double rhs2 = -c2 - k.gravity_moment * s - k.damping * w2;
    // Block elimination of [M11 M12; M12 M22]·[dw1; dw2] = [rhs1; rhs2]. Example at rest with q2 =
    // 0 and a total torque of 0.0008: rhs1 = 0.0008 and rhs2 = 0. That gives dw1 = 1 rad/s² and
    // dw2 = −0.00044/3.025e-4 ≈ −1.45 rad/s².
    const double dw1 = (rhs1 - m12 / k.pendulum_inertia * rhs2) / arm_inertia;
    const double dw2 = (rhs2 - m12 * dw1) / k.pendulum_inertia;
    // Derivatives in solve order: q1' = w1, then w1', then q2' = w2, then w2'.
    result[0] = w1;
    result[1] = dw1;
    result[2] = w2;
    result[3] = dw2;
    return nullptr;
}

const char* Obrelle_mechanism_dynamics(const SmBodyArgs* b, double* result, int32_t* status,
                                       NeDiagTree* tree) {
    // Runs the body with the default member values of ObrelleConstants.
    return Obrelle_mechanism_dynamics_with(ObrelleConstants{}, b, result, status, tree);
}

const char* Obrelle_mechanism_state_tolerances(const SmBodyArgs*, double* result, int32_t* status) {
    *status = 0;
    for (int i = 0; i < 4; ++i) result[i] = 1e-8;
    return nullptr;
}

const char* Obrelle_mechanism_value_range(const SmBodyArgs*, double* result, int32_t* status) {
    *status = 0;
    // Writes one (1.0, +infinity) pair per joint, four values in all.
    for (int j = 0; j < 2; ++j) {
        result[2 * j] = 1.0;
        result[2 * j + 1] = pm_inf();
    }
    return nullptr;
}

void Obrelle_mechanism_copy_outputs(const SmBodyArgs* b, double* result) {
    for (int i = 0; i < 3; ++i) result[i] = b->states[i];
}

// Method slots: the template's bodies over Obrelle's functions.
int32_t Obrelle_mechanism_probe_dependencies(NeSolver* s, const NeParameterVectors*) {
    return sm_template_probe(s, &kFunctions);
}
const char* Obrelle_mechanism_copy_modes(NeSolver* s, const NeDaeArgs*, void* r, NeDiagTree*) {
    return sm_template_copy_modes(s, r, &kFunctions);
}
const char* Obrelle_mechanism_slot_dynamics(NeSolver* s, const NeDaeArgs* a, void* r,
                                            NeDiagTree* t) {
    return sm_template_dynamics_of<kFunctions>(s, a, r, t);
}
const char* Obrelle_mechanism_slot_state_tolerances(NeSolver* s, const NeDaeArgs* a, void* r,
                                                    NeDiagTree*) {
    return sm_template_state_tolerances(s, a, r, &kFunctions);
}
const char* Obrelle_mechanism_slot_value_range(NeSolver* s, const NeDaeArgs* a, void* r,
                                               NeDiagTree*) {
    return sm_template_value_ranges(s, a, r, &kFunctions);
}
const char* Obrelle_mechanism_slot_outputs(NeSolver* s, const NeDaeArgs* a, void* r, NeDiagTree*) {
    // The caller's diagnostic tree is not passed on; nullptr goes in its place.
    return sm_template_outputs_of<kFunctions>(s, a, r, nullptr);
}
const char* Obrelle_mechanism_slot_ints_hook(NeSolver* s, const NeDaeArgs* a, void* r,
                                             NeDiagTree*) {
    return sm_template_ints_hook(s, a, r, &kFunctions);
}
const char* Obrelle_mechanism_slot_vector_hook(NeSolver* s, const NeDaeArgs* a, void* r,
                                               NeDiagTree*) {
    return sm_template_signal_hook(s, a, r, &kFunctions);
}
const char* Obrelle_mechanism_kinematic_solve(NeSolver* s, NeDaeArgs* a, NeDiagTree* t) {
    // Unlike the other slots, it takes no plant functions; the template works from the solver
    // alone.
    return sm_template_kinematic_solve(s, a, t);
}
const char* Obrelle_mechanism_kinematic_solve_modes(NeSolver* s, NeDaeArgs* a, NeDiagTree* t) {
    return sm_template_kinematic_solve_modes(s, a, t, &kFunctions);
}
const char* Obrelle_mechanism_assemble(NeSolver* s, NeDaeArgs* a, NeDiagTree* t) {
    return sm_template_assemble(s, a, t, &kFunctions);
}

// Initialisers: the builder's steps over Obrelle's description.
void Obrelle_mechanism_init_sizes(SmGeneratedMechanism* m) { sm_mechanism_init_sizes(m, &desc()); }
void Obrelle_mechanism_init_states(SmGeneratedMechanism* m) {
    sm_mechanism_init_states(m, &desc());
}
void Obrelle_mechanism_init_assertions(SmGeneratedMechanism* m) {
    sm_mechanism_init_assertions(m, &desc());
}
void Obrelle_mechanism_init_modes(SmGeneratedMechanism* m) { sm_mechanism_init_modes(m, &desc()); }
void Obrelle_mechanism_init_zero_crossings(SmGeneratedMechanism* m) {
    sm_mechanism_init_zero_crossings(m, &desc());
}
void Obrelle_mechanism_init_state_names(SmGeneratedMechanism* m) {
    sm_mechanism_init_state_names(m, &desc());
}
void Obrelle_mechanism_init_arrays(SmGeneratedMechanism* m) {
    sm_mechanism_init_arrays(m, &desc());
}
void Obrelle_mechanism_init_io(SmGeneratedMechanism* m) { sm_mechanism_init_io(m, &desc()); }
void Obrelle_mechanism_init_input_ints(SmGeneratedMechanism* m) {
    sm_mechanism_init_input_ints(m, &desc());
}
void Obrelle_mechanism_init_flags(SmGeneratedMechanism* m) { sm_mechanism_init_flags(m, &desc()); }
void Obrelle_mechanism_init_work(SmGeneratedMechanism* m) { sm_mechanism_init_work(m, &desc()); }
void Obrelle_mechanism_init_kinematics_first(SmGeneratedMechanism* m) {
    // Both kinematic records get the same tables and workspace sizes. The assembly record gets the
    // five assembly handlers, and the run-time record gets the four run-time handlers.
    sm_kinematic_record_fill(&m->assembly_kinematics, &desc().kinematics, &desc().workspace,
                             &desc().assembly_handlers);
}
void Obrelle_mechanism_init_kinematics_second(SmGeneratedMechanism* m) {
    sm_kinematic_record_fill(&m->runtime_kinematics, &desc().kinematics, &desc().workspace,
                             &desc().runtime_handlers);
}
void Obrelle_mechanism_init_kinematics(SmGeneratedMechanism* m) {
    Obrelle_mechanism_init_kinematics_first(m);
    Obrelle_mechanism_init_kinematics_second(m);
    // target_indices starts empty (length 0) from the default allocator; the returned status is
    // dropped.
    Obrelle_ignore_status(pm_int_vector_init(&m->target_indices, 0, pm_default_allocator()));
}
void Obrelle_mechanism_init_methods(SmGeneratedMechanism* m) {
    sm_mechanism_init_methods(m, &desc());
}
void Obrelle_mechanism_init_user_data(SmGeneratedMechanism* m) {
    sm_mechanism_init_user_data(m, &desc());
}

// Every step reads the same static description. Any std::bad_alloc thrown along the way reaches
// the factory, which frees the record before rethrowing.
void Obrelle_mechanism_init(SmGeneratedMechanism* m) {
    Obrelle_mechanism_init_sizes(m);
    Obrelle_mechanism_init_states(m);
    Obrelle_mechanism_init_assertions(m);
    Obrelle_mechanism_init_modes(m);
    Obrelle_mechanism_init_zero_crossings(m);
    Obrelle_mechanism_init_state_names(m);
    Obrelle_mechanism_init_arrays(m);
    Obrelle_mechanism_init_io(m);
    Obrelle_mechanism_init_input_ints(m);
    Obrelle_mechanism_init_flags(m);
    Obrelle_mechanism_init_work(m);
    Obrelle_mechanism_init_kinematics(m);
    Obrelle_mechanism_init_methods(m);
    Obrelle_mechanism_init_user_data(m);
}

void Obrelle_mechanism_set_io_variables(uint64_t count, const char* const* names,
                                        const char* const* units, const uint64_t* dimensions,
                                        bool is_input, SmGeneratedMechanism* m) {
    // dimensions holds count (rows, columns) pairs, 2·count values in all; for two scalar signals
    // it is {1, 1, 1, 1}. The descriptors are gathered in a vector that lives only for this call.
    std::vector<SmIoDescription> io(count);
    for (uint64_t i = 0; i < count; ++i)
        io[i] = SmIoDescription{names[i], units[i], dimensions[2 * i], dimensions[2 * i + 1]};
    sm_mechanism_set_io_variables(count, io.data(), is_input, m);
}

PmCharVector Obrelle_make_string(const char* text) { return sm_make_string(text); }

void Obrelle_ignore_status(int32_t) {}

void Obrelle_mechanism_create(NeSolver** out, void*, void*) {
    // One record from the default allocator; if the allocation returns null, *out is set to null
    // and nothing is built.
    SmGeneratedMechanism* m = pm_alloc<SmGeneratedMechanism>(pm_default_allocator(), 1);
    if (!m) {
        *out = nullptr;
        return;
    }
    // Only std::bad_alloc is caught. The half-built record is freed and the exception rethrown, so
    // *out is not written.
    try {
        Obrelle_mechanism_init(m);
    } catch (const std::bad_alloc&) {
        sm_mechanism_free(m);
        throw;
    }
    *out = sm_mechanism_system_create(m);
}
