// The method bodies that every mechanism plant repeats, written once. A plant supplies its
// few functions in a static SmPlantFunctions table; sm_mechanism_template_methods<table>()
// gives the fourteen method slots that call them, typed as the solver slots they fill.
#pragma once
#include <cstdint>

#include "runtime/multibody/sm_mechanism.h"

// The views of one call that a plant body reads. A NULL argument block reads as all zeros.
struct SmBodyArgs {
    SmRealIntArrays* scratch;         // probe_scratch_b
    int32_t* marks;                   // the run-time record's dependency marks
    double* states;                   // argument vector 5
    int32_t* modes;                   // argument vector 1
    const double* inputs;             // argument vector 3
    const double* inputs_tail;        // vector 3 from input_count on
    const double* input_derivs_tail;  // vector 4 from input_count on
    double* extra;                    // argument vector 6
    void* user_data;                  // the mechanism's user-data block (NULL without one)
};

// A plant's functions. The first four are required; a NULL optional one is the empty body
// (status 0, no text).
struct SmPlantFunctions {
    const char* (*dynamics)(const SmBodyArgs* b, double* result, int32_t* status, NeDiagTree* tree);
    const char* (*state_tolerances)(const SmBodyArgs* b, double* result, int32_t* status);
    const char* (*value_ranges)(const SmBodyArgs* b, double* result, int32_t* status);
    void (*outputs)(const SmBodyArgs* b, double* result);
    // Optional hooks (null when the mechanism has none).
    // Mode vector from the inputs (integer hook, mode-change solve, assembly).
    const char* (*mode_function)(const SmBodyArgs* b, int32_t* modes, int32_t* status,
                                 NeDiagTree* tree) = nullptr;
    void (*signal_function)(const SmBodyArgs* b, double* result) = nullptr;
    const char* (*pre_assembly)(const SmBodyArgs* b, PmIntVector* assembly_modes, int32_t* status,
                                NeDiagTree* tree) = nullptr;
    const char* (*fallback_function)(const SmBodyArgs* b, int32_t* status,
                                     NeDiagTree* tree) = nullptr;
    void (*copy_modes)(const PmRealVector* probe_values, void* result) = nullptr;
    void (*probe_input)(const double* inputs, PmRealVector* probe_values) = nullptr;
    void (*probe_scratch_a)(const PmRealVector* probe_values, SmRealIntArrays* scratch) = nullptr;
    void (*probe_scratch_b)(const PmRealVector* probe_values, SmRealIntArrays* scratch) = nullptr;
};

// A joint coordinate's state descriptor with the template's defaults: type 0, element 0, kind 0,
// unit "1", the velocity flag given, second and third flags 1, no target, scale 1, one value.
SmStateDescriptor sm_template_state_descriptor(int64_t joint_key, uint8_t velocity);

// The three texts of a failed assembly (result codes 2, 3, anything else).
extern const char* const SM_ASSEMBLY_FAILURE_ID;
extern const char* const SM_DEGENERATE_MASS_ID;
const char* sm_assembly_failure_text(int32_t status);

// The template bodies over a plant's functions.
int32_t sm_template_probe(NeSolver* s, const SmPlantFunctions* f);
const char* sm_template_copy_modes(NeSolver* s, void* result, const SmPlantFunctions* f);
const char* sm_template_dynamics(NeSolver* s, const NeDaeArgs* a, void* result, NeDiagTree* t,
                                 const SmPlantFunctions* f);
const char* sm_template_state_tolerances(NeSolver* s, const NeDaeArgs* a, void* result,
                                         const SmPlantFunctions* f);
const char* sm_template_value_ranges(NeSolver* s, const NeDaeArgs* a, void* result,
                                     const SmPlantFunctions* f);
const char* sm_template_outputs(NeSolver* s, const NeDaeArgs* a, void* result,
                                const SmPlantFunctions* f);
const char* sm_template_ints_hook(NeSolver* s, const NeDaeArgs* a, void* result,
                                  const SmPlantFunctions* f);
const char* sm_template_signal_hook(NeSolver* s, const NeDaeArgs* a, void* result,
                                    const SmPlantFunctions* f);
const char* sm_template_kinematic_solve(NeSolver* s, NeDaeArgs* a, NeDiagTree* t);
const char* sm_template_kinematic_solve_modes(NeSolver* s, NeDaeArgs* a, NeDiagTree* t,
                                              const SmPlantFunctions* f);
const char* sm_template_fallback(NeSolver* s, NeDaeArgs* a, NeDiagTree* t,
                                 const SmPlantFunctions* f);
const char* sm_template_assemble(NeSolver* s, NeDaeArgs* a, NeDiagTree* t,
                                 const SmPlantFunctions* f);

// The body arguments of a call with an argument block (a NULL block goes through the
// sm_template_* bodies, which read it as zeros).
inline SmBodyArgs sm_template_body_args(SmGeneratedMechanism* m, const NeDaeArgs* a) {
    SmBodyArgs b;
    b.scratch = &m->probe_scratch_b;
    b.marks = m->runtime_kinematics.marks.data;
    b.states = a->vars.data;
    b.modes = a->int_discrete.data;
    b.inputs = a->inputs.data;
    b.inputs_tail = a->inputs.data ? a->inputs.data + m->input_count : nullptr;
    b.input_derivs_tail = a->input_derivs.data ? a->input_derivs.data + m->input_count : nullptr;
    b.extra = a->real_discrete.data;
    b.user_data = m->user_data;
    return b;
}

// Dynamics and outputs, the bodies each evaluation runs, written out per plant so that its
// functions are called directly.
template <const SmPlantFunctions& F>
const char* sm_template_dynamics_of(NeSolver* s, const NeDaeArgs* a, void* result, NeDiagTree* t) {
    SmGeneratedMechanism* m = sm_mechanism_of(s);
    if (!a || (m->dynamics_cached && m->dynamics_cache.count >= m->state_count))
        return sm_template_dynamics(s, a, result, t, &F);
    const SmBodyArgs b = sm_template_body_args(m, a);
    int32_t status = 0;
    return F.dynamics(&b, static_cast<PmRealVector*>(result)->data, &status, t);
}

template <const SmPlantFunctions& F>
const char* sm_template_outputs_of(NeSolver* s, const NeDaeArgs* a, void* result, NeDiagTree*) {
    if (!a) return sm_template_outputs(s, a, result, &F);
    const SmBodyArgs b = sm_template_body_args(sm_mechanism_of(s), a);
    F.outputs(&b, static_cast<PmRealVector*>(result)->data);
    return nullptr;
}

template <const SmPlantFunctions& F>
SmMechanismMethods sm_mechanism_template_methods(uint64_t state_count) {
    SmMechanismMethods m{};
    m.probe_dependencies = [](NeSolver* s, const NeParameterVectors*) {
        return sm_template_probe(s, &F);
    };
    m.copy_modes = [](NeSolver* s, const NeDaeArgs*, void* r, NeDiagTree*) {
        return sm_template_copy_modes(s, r, &F);
    };
    m.dynamics = sm_template_dynamics_of<F>;
    m.state_tolerances = [](NeSolver* s, const NeDaeArgs* a, void* r, NeDiagTree*) {
        return sm_template_state_tolerances(s, a, r, &F);
    };
    m.value_ranges = [](NeSolver* s, const NeDaeArgs* a, void* r, NeDiagTree*) {
        return sm_template_value_ranges(s, a, r, &F);
    };
    m.outputs = sm_template_outputs_of<F>;
    m.ints_hook = [](NeSolver* s, const NeDaeArgs* a, void* r, NeDiagTree*) {
        return sm_template_ints_hook(s, a, r, &F);
    };
    m.signal_hook = [](NeSolver* s, const NeDaeArgs* a, void* r, NeDiagTree*) {
        return sm_template_signal_hook(s, a, r, &F);
    };
    m.kinematic_solve = sm_template_kinematic_solve;
    m.kinematic_solve_modes = [](NeSolver* s, NeDaeArgs* a, NeDiagTree* t) {
        return sm_template_kinematic_solve_modes(s, a, t, &F);
    };
    if (state_count == 0)
        m.fallback = [](NeSolver* s, NeDaeArgs* a, NeDiagTree* t) {
            return sm_template_fallback(s, a, t, &F);
        };
    m.assemble = [](NeSolver* s, NeDaeArgs* a, NeDiagTree* t) {
        return sm_template_assemble(s, a, t, &F);
    };
    m.default_a = sm_mechanism_noop;
    m.default_b = sm_mechanism_zero;
    return m;
}
