// The time derivatives of all variables, differential and algebraic, at an argument block:
// the differential rates from the leading mass block, the algebraic ones from the
// equations differentiated once in time.
#pragma once
#include <cstdint>

#include "runtime/engine/ne_system.h"
#include "runtime/solvers/nonlinear/ne_direction_solver.h"

// With the system's flag byte 5 set (inputs followed by their derivatives) the derivative
// solver below; otherwise the state-rate solver with its matrix factored once, and the
// direction solver when that declines. The patterns (mass a, state Jacobian b) stay the
// caller's. NULL when an allocation fails.
NeDirectionSolver* ne_derivative_solver_select(NeSystem* system, const PmSparsityPattern* a,
                                               const PmSparsityPattern* b,
                                               const PmLinearSolverKind* kind, int32_t flag,
                                               PmAllocator* allocator);

// Solves M11 z = F_d, then E y = r with E = -M + dF/dx_a - I(M) dM/dx_a and
// r = -(dF/dt + dF/du u' + dF/dx_d z) + (dM/dt) z; the result is [z; y_a]. Its solve
// returns 0, or 1 when a factorisation or solve fails. The mass pattern stays the
// caller's. NULL when an allocation or a pattern fails.
NeDirectionSolver* ne_derivative_solver_create(NeSystem* system, const PmSparsityPattern* mass,
                                               const PmLinearSolverKind* kind, int32_t flag,
                                               PmAllocator* allocator);

// The leading k x k block of pattern p (k at most p's column count) and, for each of its
// entries, the entry of p behind it. False (nothing left allocated) when an allocation
// fails.
bool ne_derivative_solver_leading_block(const PmSparsityPattern* p, size_t k,
                                        PmSparsityPattern** block, PmIntVector** entries,
                                        PmAllocator* allocator);
