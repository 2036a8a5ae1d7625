#pragma once
// The second constraint set of the dynamic-state projector for systems with a constant
// mass matrix: corrections of the differential states that leave unchanged the rates the
// masked equations give.

#include "runtime/engine/ne_system.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/expr/pm_matrix_fn.h"

// B = M' S J (n x n; the projector uses its first d columns): J the state Jacobian (method
// 18 over pattern 17), M the mass matrix (method 1 over pattern 0), S keeps the equations of
// the first mask of `ne_ir_variable_masks_get`. Row i of B is what the masked equations
// holding x_i' see of a correction, so B delta = 0 keeps their rates. At every evaluation
// only the rows independent of the constraint Jacobian's rows (methods 44/43) and of the
// rows kept before them hold values, the rows reached from the second mask offered first:
// the kept rows never contradict the constraint. NULL when an allocation fails.
PmMatrixExpr* ne_projection_held_rates_create(NeSystem* system, PmAllocator* allocator);
