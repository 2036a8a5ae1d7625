// The one-joint mechanism that several plants repeat: one body on one revolute joint, states
// (q, w), solve vector (q, w). A plant gives its joint identifier, names, inputs and outputs,
// its functions and the joint-frame handler of its assembly record; everything else (kinematic
// tables, workspace, the shared handlers and bodies) is here once.
#pragma once
#include <cstdint>
#include <span>

#include "runtime/multibody/sm_mechanism_builder.h"
#include "runtime/multibody/sm_mechanism_template.h"

// Frame values the joint-frame handler writes: orientation quaternion, position, angular
// velocity, linear velocity.
inline constexpr uint64_t SM_ONE_JOINT_FRAME_VALUES = 13;

// Shared handlers of both kinematic records.
void sm_one_joint_zero_pair(void* context, double* point, const int32_t* modes, uint64_t count);
// c = (flag != 0) | (12 joint + 2 primitive): 0 adds the value to q, 1 also subtracts 0.875
// times it from w; other codes do nothing.
void sm_one_joint_primitive_apply(void* context, uint64_t joint, uint64_t primitive, double value,
                                  uint8_t flag, double* point);
void sm_one_joint_accumulate(void* context, const double* increment, double* point);
void sm_one_joint_copy_result(void* context, SmWork* work, uint64_t unused, const double* source,
                              const int32_t* assembly_modes, const int32_t* modes, double* result);
void sm_one_joint_load_state(void* context, const double* states, const double* inputs,
                             const double* inputs_tail, const double* extra, double* v);
void sm_one_joint_store_state(void* context, const double* v, double* states);

// Shared bodies: tolerances 1e-8 for both states, the value range {1, +Inf}, outputs (q, w).
const char* sm_one_joint_state_tolerances(const SmBodyArgs* b, double* result, int32_t* status);
const char* sm_one_joint_value_range(const SmBodyArgs* b, double* result, int32_t* status);
void sm_one_joint_copy_outputs(const SmBodyArgs* b, double* result);

// A one-joint plant's functions: its dynamics and outputs with the shared bodies; no optional
// function.
constexpr SmPlantFunctions sm_one_joint_functions(decltype(SmPlantFunctions::dynamics) dynamics,
                                                  decltype(SmPlantFunctions::outputs) outputs) {
    return SmPlantFunctions{dynamics,
                            sm_one_joint_state_tolerances,
                            sm_one_joint_value_range,
                            outputs,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr};
}

// What a one-joint plant supplies.
struct SmOneJointPlant {
    std::span<const SmPair> joint_key;               // the one entry {joint identifier, 0}
    std::span<const SmStateDescriptor> descriptors;  // q, w
    std::span<const char*const> state_names, state_paths;
    std::span<const SmIoDescription> inputs, outputs;
    SmComputeKinematicsFn joint_frame;  // assembly record, slot compute_kinematics
    SmMechanismMethods methods;
};

SmMechanismDescription sm_one_joint_description(const SmOneJointPlant& plant);
