#pragma once
// The linear-solver kind that chooses between dense and sparse LU by the
// iteration matrix's size and density, for networks whose configuration leaves
// the choice open.
#include <cstddef>

#include "runtime/foundation/linsolve/pm_linear_solver.h"

// {create = ne_solver_choice_create_default, create_ex = ne_dense_solver_choice}.
const PmLinearSolverKind* ne_solver_choice_kind(void);
// Dense LU up to 20 columns; up to 100 columns when nnz/n > 0.1125 n - 1.25;
// beyond when nnz/n > 0.277 n - 17.7 (strictly); sparse LU otherwise. Forwards to
// the chosen kind's create_ex with the same arguments.
int ne_dense_solver_choice(const PmLinearSolverKind* kind, PmLinearSolver** out,
                           const PmSparsityPattern* pattern, size_t extra);
int ne_solver_choice_create_default(const PmLinearSolverKind* kind, PmLinearSolver** out,
                                    const PmSparsityPattern* pattern);
// Whether the rule picks dense LU for n columns and nnz stored entries.
bool ne_solver_choice_is_dense(size_t n, size_t nnz);
// The kind a configuration's linear-solver choice names: 1 sparse LU, 2 dense LU,
// anything else the choice kind.
const PmLinearSolverKind* ne_solver_choice_for_config(int choice);
