// The one-joint mechanism's shared tables, handlers and bodies.
#include "runtime/multibody/sm_one_joint.h"

#include "runtime/foundation/core/pm_math.h"
#include "runtime/multibody/sm_kinematic_template.h"

namespace {
constexpr double kFlaggedRate = 0.875;  // used only by the dependency probe
}  // namespace

// Clears the (q, w) point for any modes and count; point must hold two entries.
void sm_one_joint_zero_pair(void*, double* point, const int32_t*, uint64_t) {
    point[0] = 0.0;
    point[1] = 0.0;
}

void sm_one_joint_primitive_apply(void*, uint64_t joint, uint64_t primitive, double value,
                                  uint8_t flag, double* point) {
    // 12·joint + 2·primitive is even, so the OR only sets the low bit from the flag. Joint 0,
    // primitive 0 gives 0 (unflagged) or 1 (flagged); primitive 1 gives 2 or 3, and any joint past
    // 0 gives at least 12, both of which change nothing.
    const uint64_t c = static_cast<uint64_t>(flag != 0) | (12 * joint + 2 * primitive);
    if (c == 0) {
        point[0] += value;
    } else if (c == 1) {
        point[0] += value;
        point[1] -= kFlaggedRate * value;
    }
}

// Only q takes the increment; w is left as it was.
void sm_one_joint_accumulate(void*, const double* increment, double* point) {
    point[0] += increment[0];
}

// Copies the (q, w) pair straight through; the work record, modes and assembly modes play no part.
void sm_one_joint_copy_result(void*, SmWork*, uint64_t, const double* source, const int32_t*,
                              const int32_t*, double* result) {
    result[0] = source[0];
    result[1] = source[1];
}

// The solve vector (q, w) comes from the states alone; inputs, their tail and the extra vector are
// not read.
void sm_one_joint_load_state(void*, const double* states, const double*, const double*,
                             const double*, double* v) {
    v[0] = states[0];
    v[1] = states[1];
}

void sm_one_joint_store_state(void*, const double* v, double* states) {
    states[0] = v[0];
    states[1] = v[1];
}

// Sets status 0 and returns no text, so this body never reports a failure.
const char* sm_one_joint_state_tolerances(const SmBodyArgs*, double* result, int32_t* status) {
    *status = 0;
    result[0] = 1e-8;
    result[1] = 1e-8;
    return nullptr;
}

const char* sm_one_joint_value_range(const SmBodyArgs*, double* result, int32_t* status) {
    *status = 0;
    result[0] = 1.0;
    result[1] = pm_inf();
    return nullptr;
}

// Reads the states view directly, so both it and the result must hold two entries.
void sm_one_joint_copy_outputs(const SmBodyArgs* b, double* result) {
    result[0] = b->states[0];
    result[1] = b->states[1];
}

SmMechanismDescription sm_one_joint_description(const SmOneJointPlant& p) {
    // One joint: P = V = 1, n = 2, no blocks or constraint rows.
    static const uint64_t kOffsets[] = {0, 1};
    static const SmPair kRange[] = {{0, 1}};
    static const uint64_t kAngles[] = {0};
    static const uint64_t kVelocityIndex[] = {1};
    static const uint64_t kBlockOffsets[] = {0};

    SmMechanismDescription d{};
    d.state_count = 2;
    d.assembly_length = 2;
    d.input_count = p.inputs.size();
    d.output_count = p.outputs.size();
    // The q and w descriptors take indices 0 and 1, so targets would start at 2. With target_count
    // 0, the assembly's target loop does not run.
    d.descriptor_base = 2;
    d.target_count = 0;
    d.descriptors = p.descriptors;
    d.state_names = p.state_names;
    d.state_paths = p.state_paths;
    d.inputs = p.inputs;
    d.outputs = p.outputs;
    d.input_width = 1;

    SmKinematicTables& t = d.kinematics;
    for (int k = 0; k < 4; ++k) t.kind_codes[k] = k;
    t.tolerance = 1e-9;
    t.position_coords = 1;
    t.velocity_coords = 1;
    t.solve_length = 2;
    t.first_free = 2;
    t.joint_count = 1;
    t.joint_keys = p.joint_key;
    t.joint_offsets = kOffsets;
    t.value_ranges = kRange;
    // The one {0, 1} range serves both value and coordinate ranges.
    t.coord_ranges = kRange;
    t.angles = kAngles;
    t.velocity_index = kVelocityIndex;
    t.block_offsets = kBlockOffsets;
    d.workspace = sm_template_workspace_sizes(1, 1, 2, 0, 0, SM_ONE_JOINT_FRAME_VALUES);

    // Only the assembly record takes the plant's joint-frame handler; both records share the zero
    // and primitive handlers.
    d.assembly_handlers = sm_template_assembly_handlers(
        sm_one_joint_zero_pair, sm_one_joint_accumulate, sm_one_joint_primitive_apply,
        p.joint_frame, sm_one_joint_copy_result);
    d.runtime_handlers =
        sm_template_runtime_handlers(sm_one_joint_zero_pair, sm_one_joint_primitive_apply,
                                     sm_one_joint_load_state, sm_one_joint_store_state);
    // The plant's method table is taken as given; nothing here fills or checks its slots.
    d.methods = p.methods;
    return d;
}
