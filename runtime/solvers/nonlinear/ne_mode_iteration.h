// The mode iteration: repeats a consistent solve while discrete modes and discrete states
// keep switching, fixing each entry that has switched once.
#pragma once
#include "runtime/engine/ne_solver_config.h"
#include "runtime/engine/ne_system.h"
#include "runtime/solvers/nonlinear/ne_newton_step.h"

// Wraps inner (taken over) when the global switch is on, the configuration's fixed
// iteration is off or its mode-iteration override is on, and the system's flag byte 5 is
// set; otherwise returns inner itself. NULL (inner destroyed) when an allocation fails.
NeModeSolver* ne_mode_iteration_solver_create(NeModeSolver* inner, NeSystem* system,
                                              const NeSolverConfig* config, PmAllocator* allocator);
