// Leading-block LU kind: a rank-revealing sparse LU whose column order prefers the first k
// columns, and whose solve replaces the basic solution by a minimum-norm completion when
// that is clearly smaller. Also the damped LSQR iteration that computes the completion.
// Each factorisation starts from the column order the last one left (accepted columns first),
// so a leading column skipped once is tried after the columns accepted then.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/linsolve/pm_linear_solver.h"
#include "runtime/foundation/core/pm_vector.h"

// Operator callback of pm_lsqr: mode 1 adds M p to q, mode 2 adds M' q to p.
typedef void (*PmLsqrOperator)(int mode, PmRealVector* p, PmRealVector* q, void* user);

// Damped LSQR on min ||M y - u||^2 + damp^2 ||y||^2. u (rows of M) holds the right-hand
// side on entry and is overwritten; v and w are work vectors and x receives y (columns of
// M). Returns the stop code: 0 at once (M'u or u is zero), 1 residual small against the
// right-hand side, 2 least-squares optimality, 3 iteration limit (reported as itnlim + 1
// iterations). rnorm is sqrt(||M y - u||^2 + damp^2 ||y||^2) for the last iterate.
int pm_lsqr(PmRealVector* x, double* rnorm_out, int* itn_out, PmLsqrOperator op, void* user,
            double damp, PmRealVector* u, PmRealVector* v, PmRealVector* w, double atol,
            double btol, int itnlim);

const PmLinearSolverKind* pm_block_lu_solver_kind(void);
// k = the pattern's column count.
int pm_block_lu_solver_create_default(const PmLinearSolverKind* kind, PmLinearSolver** out,
                                      const PmSparsityPattern* pattern);
int pm_block_lu_solver_create(const PmLinearSolverKind* kind, PmLinearSolver** out,
                              const PmSparsityPattern* pattern, size_t k);
