// The handler occupancy that every mechanism's two kinematic records share: which slots hold
// the plant's handlers and which hold the template's do-nothing and constant handlers, and
// the workspace lengths that follow from the record's counts. A plant supplies only its
// geometry handlers.
#pragma once
#include <cstdint>

#include "runtime/multibody/sm_kinematic.h"
#include "runtime/multibody/sm_mechanism_builder.h"

// Assembly record: prepare, finish, result, the target handlers and the block handlers are the
// template's (no constraint blocks); the rest are the plant's.
SmKinematicHandlers sm_template_assembly_handlers(SmInitPointFn init_point,
                                                  SmAddIncrementFn add_increment,
                                                  SmSetCoordinateFn set_coordinate,
                                                  SmComputeKinematicsFn compute,
                                                  SmAssemblyStoreFn assembly_store);
// Run-time record: no solve is ever needed and no mode ever changes.
SmKinematicHandlers sm_template_runtime_handlers(SmInitPointFn init_point,
                                                 SmSetCoordinateFn set_coordinate,
                                                 SmLoadStateFn load_state,
                                                 SmStoreStateFn store_state);
// Workspace lengths from P, V, n, B, m and the length of the kinematics scratch q.
SmWorkspaceSizes sm_template_workspace_sizes(uint64_t p, uint64_t v, uint64_t n, uint64_t b,
                                             uint64_t m, uint64_t q_length);
