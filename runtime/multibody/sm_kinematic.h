// Kinematic records: the meeting point of the runtime and a plant's generated kinematics. The
// plant fills the sizes, index tables and twenty-six handler slots; the runtime drives the
// handlers in fixed protocols (the run-time solves and the dependency probe here, the assembly
// in sm_assembly.h). The runtime calls only the handlers its protocols name and never tests
// them for NULL.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/multibody/sm_array.h"

struct NeDiagTree;

// One continuous state (or assembly target) as the assembly places it.
struct SmStateDescriptor {
    int32_t type;  // 0: x[slot] = scale * values[0]
    int64_t joint_key;
    int64_t element;  // within the joint
    uint8_t target_flag;
    int32_t target_level;
    int32_t kind;           // compared with the record's kind codes
    char* text;             // the unit; owned, duplicated on copy
    uint8_t velocity_flag;  // 0 position, 1 velocity
    uint8_t second_flag;
    double scale;
    uint8_t third_flag;
    uint64_t value_count;
    double values[5];
};
static_assert(offsetof(SmStateDescriptor, joint_key) == 8 &&
              offsetof(SmStateDescriptor, text) == 40 && offsetof(SmStateDescriptor, scale) == 56 &&
              offsetof(SmStateDescriptor, values) == 80 && sizeof(SmStateDescriptor) == 120);

void sm_state_descriptor_init(SmStateDescriptor* d);
void sm_state_descriptor_copy(const SmStateDescriptor* src, SmStateDescriptor* dst);
void sm_state_descriptor_release(SmStateDescriptor* d);
void sm_state_descriptor_set_name(const char* text, SmStateDescriptor* d);

// Scratch of the assembly solver and the probe, reached only through its record. The plant's
// filler sizes every array; the runtime clears and refills them.
struct SmKinematicWorkspace {
    // Flag sets over coordinates (position, then velocity) and blocks.
    SmByteArray pos_locked, pos_second, pos_other;
    SmByteArray pos_level1, pos_level3, pos_level2;
    SmByteArray vel_locked, vel_second, vel_other;
    SmByteArray vel_level1, vel_level3, vel_level2;
    SmByteArray eligible_blocks, active_blocks, active_coords, active_coords_targets;
    SmByteArray expand_blocks, expand_coords, violated_blocks;
    SmWordArray active_block_list, active_coord_list, coord_position_map;
    SmPairArray pos_targets, vel_targets;  // {joint index, element}
    SmWordArray pos_target_levels, vel_target_levels, added_targets;
    SmPairArray rotation_fixups, velocity_fixups;  // {position slot, velocity slot}
    SmRealArray fixup_angles;
    SmRealArray start_point, saved_iterate, line_start, solve_vector;
    SmIntArray modes;
    SmRealArray jacobian_rows, jacobian_t, target_columns, velocity_rhs, residual, saved_residual;
    SmRealArray candidates, factor_work, increment, trial_point, trial_residual, velocities;
    SmRealArray neg_rhs, q;
};
static_assert(offsetof(SmKinematicWorkspace, active_block_list) == 19 * 16);
static_assert(sizeof(SmKinematicWorkspace) == 19 * 16 + 30 * 24);

// Handler shapes, in slot order. ctx is the record's context; work the mechanism's scratch
// pair; modes a mode vector; marks the record's dependency marks.
using SmWork = SmRealIntArrays;
typedef void (*SmAssemblyPrepareFn)(void* ctx, SmWork* work, SmStateDescriptor* descriptors,
                                    NeDiagTree* tree, void* extra);
typedef void (*SmInitPointFn)(void* ctx, double* x, const int32_t* modes, uint64_t count);
typedef void (*SmAssemblyFinishFn)(void* ctx, SmWork* work, const int32_t* modes, double* q,
                                   double* x);
typedef int32_t (*SmAssemblyResultFn)(void* ctx, SmWork* work, double* x);
typedef void (*SmAddIncrementFn)(void* ctx, const double* increment, double* point);
typedef void (*SmSetCoordinateFn)(void* ctx, uint64_t joint, uint64_t k, double value, uint8_t flag,
                                  double* point);
typedef void (*SmSetExtraFn)(void* ctx, uint64_t entry, double value, uint8_t flag, double* point);
typedef void (*SmTargetTransformFn)(void* ctx, uint64_t joint, uint64_t element,
                                    const double* point, int32_t level, double* t);
typedef void (*SmReapplyTargetFn)(void* ctx, uint64_t joint, uint64_t element,
                                  const double* reference, int32_t level, double* point);
typedef void (*SmComputeKinematicsFn)(void* ctx, SmWork* work, const double* point, double* q);
typedef uint64_t (*SmBlockResidualFn)(void* ctx, SmWork* work, uint64_t block, const int32_t* modes,
                                      const double* q, double* out);
typedef uint64_t (*SmBlockJacobianFn)(void* ctx, SmWork* work, uint64_t block, uint8_t velocity,
                                      const double* point, const int32_t* modes, const double* q,
                                      double* rows);
typedef uint64_t (*SmFullJacobianFn)(void* ctx, SmWork* work, const double* point,
                                     const int32_t* modes, const double* q, double* rows);
typedef int32_t (*SmBlockSingularFn)(void* ctx, SmWork* work, uint64_t block, const int32_t* modes,
                                     const double* q);
typedef void (*SmAssemblyStoreFn)(void* ctx, SmWork* work, uint64_t unused, const double* source,
                                  const int32_t* assembly_modes, const int32_t* modes,
                                  double* result);
typedef void (*SmLoadStateFn)(void* ctx, const double* states, const double* inputs,
                              const double* inputs_tail, const double* extra, double* v);
typedef void (*SmStoreStateFn)(void* ctx, const double* v, double* states);
typedef uint8_t (*SmNeedsSolveFn)(void* ctx, SmWork* work, int32_t* marks, const double* v,
                                  const int32_t* modes);
typedef const char* (*SmSolveFn)(void* ctx, SmWork* work, int32_t* marks, const int32_t* modes,
                                 double* v, NeDiagTree* tree);
typedef void (*SmEvaluateFn)(void* ctx, SmWork* work, const double* point, const int32_t* modes,
                             double* results);
typedef void (*SmLoadModesFn)(void* ctx, int32_t* modes);
typedef uint8_t (*SmModesChangedFn)(void* ctx, const int32_t* old_modes, const int32_t* new_modes);
typedef const char* (*SmSolveModeChangeFn)(void* ctx, SmWork* work, int32_t* marks,
                                           const int32_t* old_modes, const int32_t* new_modes,
                                           const double* inputs, double* v, NeDiagTree* tree);
typedef void (*SmFinishModeChangeFn)(void* ctx, const int32_t* old_modes, const int32_t* new_modes,
                                     double* v);

struct SmKinematicHandlers {
    SmAssemblyPrepareFn assembly_prepare;
    SmInitPointFn init_point;
    SmAssemblyFinishFn assembly_finish;
    SmAssemblyResultFn assembly_result;
    SmAddIncrementFn add_increment;
    SmSetCoordinateFn set_coordinate;
    SmSetExtraFn set_extra;
    SmTargetTransformFn target_transform;
    SmTargetTransformFn target_transform_velocity;
    SmReapplyTargetFn reapply_target;
    SmComputeKinematicsFn compute_kinematics;
    SmBlockResidualFn block_residual;
    SmBlockJacobianFn block_jacobian;
    SmFullJacobianFn full_jacobian;
    SmBlockSingularFn block_singular;
    SmAssemblyStoreFn assembly_store;
    SmLoadStateFn load_state;
    SmStoreStateFn store_state;
    SmNeedsSolveFn needs_solve;
    SmNeedsSolveFn needs_solve_again;
    SmSolveFn solve;
    SmEvaluateFn evaluate;
    SmLoadModesFn load_modes;
    SmModesChangedFn modes_changed;
    SmSolveModeChangeFn solve_mode_change;
    SmFinishModeChangeFn finish_mode_change;
};
static_assert(sizeof(SmKinematicHandlers) == 26 * 8);

struct SmKinematicRecord {
    int32_t kind_codes[4];     // every plant: 0, 1, 2, 3
    double tolerance;          // residual tolerance of assembly and probe
    uint64_t position_coords;  // P
    uint64_t velocity_coords;  // V: the columns of a constraint Jacobian
    uint64_t solve_length;     // n
    uint64_t first_free;       // first solve-vector entry the probe draws freely
    uint64_t unused_count;
    uint64_t joint_count;       // J
    uint64_t block_count;       // B
    uint64_t constraint_rows;   // m
    SmPairArray joint_keys;     // ascending {joint identifier, joint index}
    SmWordArray joint_offsets;  // J + 1: joint j owns range entries [offset j, offset j + 1)
    SmPairArray value_ranges;   // {position slot, velocity slot} in the solve vector
    SmPairArray coord_ranges;   // [first, end) coordinates
    SmWordArray extra_entries;
    SmWordArray angles;               // coordinates kept near their start value
    SmWordArray block_velocity_rows;  // per block
    SmIntArray marks;                 // m dependency marks
    SmWordArray velocity_index;       // solve-vector index of each velocity coordinate
    SmWordArray block_coords;
    SmWordArray block_offsets;  // B + 1
    SmKinematicWorkspace* workspace;
    SmKinematicHandlers h;
    void* context;
};
static_assert(offsetof(SmKinematicRecord, tolerance) == 2 * 8);
static_assert(offsetof(SmKinematicRecord, joint_keys) == 11 * 8);
static_assert(offsetof(SmKinematicRecord, workspace) == 44 * 8);
static_assert(offsetof(SmKinematicRecord, h) == 45 * 8);
static_assert(sizeof(SmKinematicRecord) == 72 * 8);

// Everything 0 or empty, a new workspace of empty arrays, no handlers.
void sm_kinematic_record_init(SmKinematicRecord* r);
// Stores a new zero-filled workspace in the record (one whose filling fails part way releases
// only what it made); the filler initialises every array. Throws std::bad_alloc.
SmKinematicWorkspace* sm_kinematic_workspace_alloc(SmKinematicRecord* r);
// dst is uninitialised: tables copied to their sizes, workspace arrays keep their capacities.
void sm_kinematic_record_copy(SmKinematicRecord* dst, const SmKinematicRecord* src);
// Forgets the tables and workspace without freeing them: the record then owns nothing.
void sm_kinematic_record_disown(SmKinematicRecord* r);
void sm_kinematic_record_release(SmKinematicRecord* r);

// Run-time solves; NULL or the handler's failure text. The solve vector is stored back into
// the states whenever a solve ran, also when it failed.
const char* sm_kinematic_solve(uint8_t checks, SmKinematicRecord* r, SmWork* work,
                               const int32_t* modes, const double* inputs,
                               const double* inputs_tail, const double* extra, double* states,
                               NeDiagTree* tree);
const char* sm_kinematic_solve_mode_change(SmKinematicRecord* r, SmWork* work, const double* inputs,
                                           const double* inputs_tail, const double* extra,
                                           const int32_t* old_modes, const int32_t* new_modes,
                                           double* states, NeDiagTree* tree);
// Marks which of the m dependent quantities reach the record's tolerance in magnitude (or give
// NaN) in any of 50 seeded random trials; returns m.
uint64_t sm_probe_dependencies(SmKinematicRecord* r, SmWork* work);
