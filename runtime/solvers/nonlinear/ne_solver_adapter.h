// A Newton step and a guard in the form of the solver object the mode iteration drives.
#pragma once
#include "runtime/solvers/nonlinear/ne_newton_step.h"

// Solve: 3 when the guard refuses, else the step's code. The step and the guard stay the
// caller's. Allocated through the default allocator; NULL when that fails.
NeModeSolver* ne_solver_adapter_create(NeNewtonStep* step, NeSolverGuard* guard);
