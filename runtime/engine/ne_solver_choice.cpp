/*
 * Picks a linear solver kind for a sparsity pattern. Small or dense-enough matrices go to the
 * dense LU kind and others to the sparse LU factory, and a configuration number can force either.
 */
#include "runtime/engine/ne_solver_choice.h"

#include "runtime/foundation/linsolve/ne_dense_lu_solver.h"

namespace {
const PmLinearSolverKind kChoice = {ne_solver_choice_create_default, ne_dense_solver_choice};
}  // namespace

const PmLinearSolverKind* ne_solver_choice_kind(void) { return &kChoice; }

bool ne_solver_choice_is_dense(size_t n, size_t nnz) {
    if (n <= 20) return true;
    const double nd = static_cast<double>(n);
    const double b = static_cast<double>(nnz) / nd;
    // Compares average non-zeros per column against a linear threshold. For example, n = 50 and
    // nnz = 200 give 4, which is below 4.375, so the choice is sparse.
    if (n <= 100) return b > 0.1125 * nd - 1.25;
    return b > 0.277 * nd - 17.7;
}

int ne_dense_solver_choice(const PmLinearSolverKind*, PmLinearSolver** out,
                           const PmSparsityPattern* pattern, size_t extra) {
    const size_t n = pattern->n;
    // jc[n] is the end of the last column, which is the non-zero count; an empty matrix counts 0.
    const size_t nnz = n > 0 ? static_cast<size_t>(pattern->jc[n]) : 0;
    const PmLinearSolverKind* kind =
        ne_solver_choice_is_dense(n, nnz) ? ne_dense_lu_kind() : pm_lu_solver_factory();
    return kind->create_ex(kind, out, pattern, extra);
}

int ne_solver_choice_create_default(const PmLinearSolverKind* kind, PmLinearSolver** out,
                                    const PmSparsityPattern* pattern) {
    return ne_dense_solver_choice(kind, out, pattern, pattern->n);
}

const PmLinearSolverKind* ne_solver_choice_for_config(int choice) {
    if (choice == 2) return ne_dense_lu_kind();
    if (choice == 1) return pm_lu_solver_factory();
    return ne_solver_choice_kind();
}
