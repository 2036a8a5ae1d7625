// Assembly of a mechanism's positions and velocities over its assembly kinematic record, and
// the check that decides whether it succeeded. Records without constraint rows (every plant's)
// only place the descriptor values, apply the fix-ups and run the finish handlers; records
// with constraint blocks run the levelled position phase (damped Newton steps over truncated
// SVD candidates with a line search) and the velocity phase (least squares).
#pragma once
#include <cstdint>

#include "runtime/multibody/sm_kinematic.h"

// Result codes of sm_check_assembly.
inline constexpr int32_t SM_ASSEMBLED = 1;
inline constexpr int32_t SM_ASSEMBLY_POSITION = 2;
inline constexpr int32_t SM_ASSEMBLY_VELOCITY = 3;
inline constexpr int32_t SM_ASSEMBLY_SINGULAR = 4;

// Levels 1 to 3, the velocity phase, 100 Newton iterations; returns the assembly_result
// handler's value. x (the solve vector) is updated in place.
int32_t sm_assemble(SmKinematicRecord* r, SmWork* work, const int32_t* modes, uint64_t count,
                    SmStateDescriptor* descriptors, double* x);
// Flags taken as their low bytes.
int32_t sm_assemble_with_options(SmKinematicRecord* r, SmWork* work, const int32_t* modes,
                                 uint64_t count, SmStateDescriptor* descriptors,
                                 int32_t first_level, int32_t last_level, int32_t velocity,
                                 int32_t iterations, double* x);
// Position levels from 1 (first_level set) or 2 to 3 (last_level set) or 2.
int32_t sm_assemble_iterate(SmKinematicRecord* r, SmWork* work, const int32_t* modes,
                            uint64_t count, SmStateDescriptor* descriptors, uint8_t first_level,
                            uint8_t last_level, uint8_t velocity, int32_t iterations, double* x);
// 1 assembled, 2 position, 3 velocity, 4 singularity. Each optional set is cleared and
// receives the failing block indices.
int32_t sm_check_assembly(SmKinematicRecord* r, SmWork* work, const double* x, const int32_t* modes,
                          SmWordArray* position_set, SmWordArray* velocity_set,
                          SmWordArray* singular_set);

// The steps the solver is built from.
void sm_mark_violated_blocks(SmKinematicRecord* r, SmWork* work, const double* x,
                             const int32_t* modes, double tolerance, SmByteArray* flags);
void sm_expand_active_sets(SmKinematicRecord* r, const SmByteArray* violated,
                           const SmByteArray* eligible, const SmByteArray* free_coords,
                           SmByteArray* active_blocks, SmByteArray* active_coords);
void sm_add_target_coordinates(const SmWordArray* offsets, const SmPairArray* ranges,
                               const SmPairArray* targets, SmWordArray* added,
                               SmByteArray* active_coords);
// Rows of V entries into the workspace's Jacobian rows; all blocks (full_jacobian) when
// blocks is NULL. Returns the row count.
uint64_t sm_constraint_jacobian(SmKinematicRecord* r, SmWork* work, const double* x,
                                const int32_t* modes, const SmWordArray* blocks, uint8_t velocity);
// J v over all blocks at x, in the workspace's residual; *count = the row count.
double* sm_velocity_residual(SmKinematicRecord* r, SmWork* work, const double* x,
                             const int32_t* modes, uint64_t* count);
// out = J g for a rows x V column-major J, with g the velocities gathered from x.
double* sm_jacobian_times_velocities(SmKinematicRecord* r, const double* jacobian, uint64_t rows,
                                     const double* x, SmRealArray* out);
void sm_apply_scaled_step(SmKinematicRecord* r, const SmWordArray* active, const double* step,
                          double scale, double* point);
void sm_transform_target_step(SmKinematicRecord* r, const double* point, const SmPairArray* targets,
                              const SmWordArray* levels, uint8_t velocity, double* step);
void sm_transform_target_columns(SmKinematicRecord* r, const double* point,
                                 const SmPairArray* targets, const SmWordArray* levels,
                                 uint64_t rows, uint8_t velocity, double* matrix);
void sm_compact_columns(const SmWordArray* list, uint64_t rows, uint64_t columns, double* matrix);
// Largest |v[i]| over k entries, skipping entries that are not numbers; 0 when k is 0.
double sm_largest_magnitude(const double* v, uint64_t k);
double sm_residual_norm(const double* values, uint64_t count);
void sm_fix_rotations(const SmPairArray* ranges, double* x);
void sm_fix_velocity_pairs(const SmPairArray* ranges, const SmRealArray* angles, double* x);
void sm_clear_velocity_rhs(SmKinematicRecord* r);
void sm_reset_flags_from(uint64_t index, SmByteArray* flags);
