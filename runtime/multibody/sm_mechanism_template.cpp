// The template method bodies over a plant's functions.
#include <algorithm>
#include <memory>
#include <vector>

#include "runtime/multibody/sm_assembly.h"
#include "runtime/multibody/sm_mechanism_template.h"

const char* const SM_ASSEMBLY_FAILURE_ID = "sm:compiler:messages:simulationErrors:AssemblyFailure";
const char* const SM_DEGENERATE_MASS_ID = "sm:compiler:messages:simulationErrors:DegenerateMass";

namespace {

// Literals, not strings built at load: a module's start-up runs inside the loader, where a
// failed allocation could only end the process.
#define SM_FAILURE_HEAD "Model not assembled due to a "
#define SM_FAILURE_TAIL                                                                           \
    " violation. The failure occurred during the attempt to assemble all joints in the system "   \
    "and satisfy any motion inputs. If an Update Diagram operation completes successfully, the "  \
    "failure is likely caused by motion inputs. Consider adjusting the motion inputs to specify " \
    "a different starting configuration. Also consider adjusting or adding joint targets to "     \
    "better guide the assembly."
constexpr const char* kFailureTexts[3] = {SM_FAILURE_HEAD "position" SM_FAILURE_TAIL,
                                          SM_FAILURE_HEAD "velocity" SM_FAILURE_TAIL,
                                          SM_FAILURE_HEAD "singularity" SM_FAILURE_TAIL};
#undef SM_FAILURE_HEAD
#undef SM_FAILURE_TAIL

// The zeros a NULL argument block reads as; built only for such a call.
struct ZeroBlock {
    std::vector<double> reals;
    std::vector<int32_t> ints;
};

// The body arguments of one call; a NULL block reads as zeros held by the frame. The common
// call, with a block, only points into it.
struct Frame {
    SmBodyArgs b;
    uint64_t input_view;  // entries of the inputs view
    std::unique_ptr<ZeroBlock> zeros;

    Frame(SmGeneratedMechanism* m, const NeDaeArgs* a) {
        if (!a) {
            from_zeros(m);
            return;
        }
        b = sm_template_body_args(m, a);
        input_view = a->inputs.count;
    }

private:
    void from_zeros(SmGeneratedMechanism* m) {
        b.scratch = &m->probe_scratch_b;
        b.marks = m->runtime_kinematics.marks.data;
        b.user_data = m->user_data;
        const uint64_t u = m->input_count * m->input_width;
        zeros = std::make_unique<ZeroBlock>();
        zeros->reals.assign(m->state_count + 2 * u + m->extra_count + m->assembly_length + 1, 0.0);
        zeros->ints.assign(m->mode_count + 1, 0);
        b.states = b.extra = zeros->reals.data();
        b.inputs = b.inputs_tail = b.input_derivs_tail = zeros->reals.data();
        b.modes = zeros->ints.data();
        input_view = 2 * u;
    }
};

double* reals(void* result) { return static_cast<PmRealVector*>(result)->data; }

// The start-time arrays come cut to the caller's view, which may hold fewer entries than the
// states (the record's default bodies fill what fits); the plant's function writes one per
// state, so a short view takes the leading entries of a whole evaluation.
template <class Evaluate>
const char* into_view(const SmGeneratedMechanism* m, void* result, Evaluate evaluate) {
    auto* r = static_cast<PmRealVector*>(result);
    if (r->count >= m->state_count) return evaluate(r->data);
    std::vector<double> whole(m->state_count);
    const char* failure = evaluate(whole.data());
    std::copy_n(whole.begin(), r->count, r->data);
    return failure;
}

}  // namespace

const char* sm_assembly_failure_text(int32_t status) {
    return kFailureTexts[status == SM_ASSEMBLY_POSITION   ? 0
                         : status == SM_ASSEMBLY_VELOCITY ? 1
                                                          : 2];
}

int32_t sm_template_probe(NeSolver* s, const SmPlantFunctions* f) {
    SmGeneratedMechanism* m = sm_mechanism_of(s);
    if (m->probe_values.count == 0) return 0;
    // The refresh slot carries no argument block: the probe-input function sees no inputs.
    if (f->probe_input) f->probe_input(nullptr, &m->probe_values);
    if (f->probe_scratch_a) f->probe_scratch_a(&m->probe_values, &m->probe_scratch_a);
    if (f->probe_scratch_b) f->probe_scratch_b(&m->probe_values, &m->probe_scratch_b);
    return static_cast<int32_t>(sm_probe_dependencies(&m->runtime_kinematics, &m->probe_scratch_b));
}

const char* sm_template_copy_modes(NeSolver* s, void* result, const SmPlantFunctions* f) {
    if (f->copy_modes) f->copy_modes(&sm_mechanism_of(s)->probe_values, result);
    return nullptr;
}

const char* sm_template_dynamics(NeSolver* s, const NeDaeArgs* a, void* result, NeDiagTree* t,
                                 const SmPlantFunctions* f) {
    SmGeneratedMechanism* m = sm_mechanism_of(s);
    double* out = reals(result);
    // A cache shorter than the state count cannot serve the call; evaluate afresh then.
    if (m->dynamics_cached && m->dynamics_cache.count >= m->state_count) {
        for (uint64_t i = 0; i < m->state_count; ++i) out[i] = m->dynamics_cache.data[i];
        return nullptr;
    }
    Frame fr(m, a);
    int32_t status = 0;
    return f->dynamics(&fr.b, out, &status, t);
}

const char* sm_template_state_tolerances(NeSolver* s, const NeDaeArgs* a, void* result,
                                         const SmPlantFunctions* f) {
    Frame fr(sm_mechanism_of(s), a);
    int32_t status = 0;
    return into_view(sm_mechanism_of(s), result,
                     [&](double* out) { return f->state_tolerances(&fr.b, out, &status); });
}

const char* sm_template_value_ranges(NeSolver* s, const NeDaeArgs* a, void* result,
                                     const SmPlantFunctions* f) {
    Frame fr(sm_mechanism_of(s), a);
    int32_t status = 0;
    return into_view(sm_mechanism_of(s), result,
                     [&](double* out) { return f->value_ranges(&fr.b, out, &status); });
}

const char* sm_template_outputs(NeSolver* s, const NeDaeArgs* a, void* result,
                                const SmPlantFunctions* f) {
    Frame fr(sm_mechanism_of(s), a);
    f->outputs(&fr.b, reals(result));
    return nullptr;
}

const char* sm_template_ints_hook(NeSolver* s, const NeDaeArgs* a, void* result,
                                  const SmPlantFunctions* f) {
    if (!f->mode_function) return nullptr;
    Frame fr(sm_mechanism_of(s), a);
    int32_t status = 0;
    return f->mode_function(&fr.b, static_cast<PmIntVector*>(result)->data, &status, nullptr);
}

const char* sm_template_signal_hook(NeSolver* s, const NeDaeArgs* a, void* result,
                                    const SmPlantFunctions* f) {
    if (!f->signal_function) return nullptr;
    Frame fr(sm_mechanism_of(s), a);
    f->signal_function(&fr.b, reals(result));
    return nullptr;
}

const char* sm_template_kinematic_solve(NeSolver* s, NeDaeArgs* a, NeDiagTree* t) {
    SmGeneratedMechanism* m = sm_mechanism_of(s);
    Frame fr(m, a);
    return sm_kinematic_solve(0, &m->runtime_kinematics, &m->probe_scratch_b, fr.b.modes,
                              fr.b.inputs, fr.b.inputs_tail, fr.b.extra, fr.b.states, t);
}

const char* sm_template_kinematic_solve_modes(NeSolver* s, NeDaeArgs* a, NeDiagTree* t,
                                              const SmPlantFunctions* f) {
    SmGeneratedMechanism* m = sm_mechanism_of(s);
    Frame fr(m, a);
    SmKinematicRecord* r = &m->runtime_kinematics;
    if (m->mode_count != 0) {
        int32_t status = 0;
        if (f->mode_function)
            if (const char* text = f->mode_function(&fr.b, fr.b.modes, &status, t)) return text;
        bool changed = false;
        for (uint64_t i = 0; i < m->mode_count && i < m->last_modes.count; ++i)
            changed = changed || fr.b.modes[i] != m->last_modes.data[i];
        if (changed)
            if (const char* text = sm_kinematic_solve_mode_change(
                    r, &m->probe_scratch_b, fr.b.inputs, fr.b.inputs_tail, fr.b.extra,
                    m->last_modes.data, fr.b.modes, fr.b.states, t))
                return text;
    }
    return sm_kinematic_solve(1, r, &m->probe_scratch_b, fr.b.modes, fr.b.inputs, fr.b.inputs_tail,
                              fr.b.extra, fr.b.states, t);
}

const char* sm_template_fallback(NeSolver* s, NeDaeArgs* a, NeDiagTree* t,
                                 const SmPlantFunctions* f) {
    SmGeneratedMechanism* m = sm_mechanism_of(s);
    Frame fr(m, a);
    if (m->size_word_7 != 0)
        if (const char* text =
                sm_kinematic_solve(0, &m->runtime_kinematics, &m->probe_scratch_b, fr.b.modes,
                                   fr.b.inputs, fr.b.inputs_tail, fr.b.extra, fr.b.states, t))
            return text;
    int32_t status = 0;
    return f->fallback_function ? f->fallback_function(&fr.b, &status, t) : nullptr;
}

const char* sm_template_assemble(NeSolver* s, NeDaeArgs* a, NeDiagTree* t,
                                 const SmPlantFunctions* f) {
    SmGeneratedMechanism* m = sm_mechanism_of(s);
    Frame fr(m, a);
    SmKinematicRecord* r = &m->assembly_kinematics;
    SmWork* w = &m->probe_scratch_a;
    double* x = m->assembly_start.data;
    double* y = m->assembly_result.data;
    int32_t status = 0;

    r->h.assembly_prepare(r->context, w, m->state_descriptors, t, nullptr);
    // Target values come from the inputs: the value from the target's input (target_indices),
    // its rate from the same entry of the tail. An index the inputs view does not hold leaves
    // the descriptor's value as it is.
    for (uint64_t i = 0; i < m->target_count; ++i) {
        const uint64_t idx = static_cast<uint64_t>(m->target_indices.data[i]);
        SmStateDescriptor* d = &m->state_descriptors[m->descriptor_base + 2 * i];
        if (idx < fr.input_view) d[0].values[0] = fr.b.inputs[idx];
        // NOLINTNEXTLINE(clang-analyzer-core.NullDereference): a view past the inputs has a tail
        if (m->input_count + idx < fr.input_view) d[1].values[0] = fr.b.inputs_tail[idx];
    }
    if (m->assembly_modes.count != 0 && f->pre_assembly)
        if (const char* text = f->pre_assembly(&fr.b, &m->assembly_modes, &status, t)) return text;

    // Every descriptor takes part, the targets' included, not just the states'.
    sm_assemble(r, w, m->assembly_modes.data, sm_mechanism_descriptor_count(m),
                m->state_descriptors, x);
    status = sm_check_assembly(r, w, x, m->assembly_modes.data, nullptr, nullptr, nullptr);
    if (status != SM_ASSEMBLED)
        return sm_raise_diagnostic(SM_ASSEMBLY_FAILURE_ID, sm_assembly_failure_text(status), t);

    if (m->mode_count != 0 && f->mode_function)
        if (const char* text = f->mode_function(&fr.b, fr.b.modes, &status, t)) return text;
    r->h.assembly_store(nullptr, w, 0, x, m->assembly_modes.data, fr.b.modes, y);
    for (uint64_t i = 0; i < m->state_count; ++i) fr.b.states[i] = y[m->state_index_map.data[i]];
    for (uint64_t k = 0; k < m->extra_count; ++k)
        fr.b.extra[k] = y[m->assembly_length - m->extra_count + k];
    return nullptr;
}

SmStateDescriptor sm_template_state_descriptor(int64_t joint_key, uint8_t velocity) {
    SmStateDescriptor d;
    sm_state_descriptor_init(&d);
    d.type = 0;
    d.joint_key = joint_key;
    d.element = 0;
    d.target_flag = 0;
    d.target_level = 0;
    d.kind = 0;
    d.text = const_cast<char*>("1");  // duplicated when the builder copies it
    d.velocity_flag = velocity;
    d.second_flag = 1;
    d.scale = 1.0;
    d.third_flag = 1;
    d.value_count = 1;
    return d;
}
