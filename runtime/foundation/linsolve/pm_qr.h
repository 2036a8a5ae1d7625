// Dense Householder QR with column pivoting over a caller-filled m x n matrix D: rank and
// pivot order, coefficients of the dependent columns, range tests and the minimum-norm
// solution of D'x = b. Rank decisions use an absolute tolerance of 1e-14.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_dense.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/foundation/core/pm_vector.h"

struct PmDenseQrSolver;

struct PmDenseQrState {
    PmAllocator* allocator;
    PmDenseMatrix* d;
    PmIntVector* permutation;
    PmRealVector* qraux;  // reflector scalars; running column norms while factoring
    PmRealVector* norms;  // column norms at their last full computation
    PmRealVector* work;   // m entries
    size_t end;
    size_t rank;
};

struct PmDenseQrSolver {
    PmDenseMatrix* matrix;     // D; after factor: R on/above the diagonal, reflectors below
    PmIntVector* permutation;  // entry i: original index of the column now at position i
    int (*factor)(PmDenseQrSolver* self, size_t start, size_t end);
    int (*rank)(PmDenseQrSolver* self);
    double (*condition)(PmDenseQrSolver* self);
    uint8_t (*in_range)(PmDenseQrSolver* self, const PmRealVector* y);
    void (*columns_in_range)(PmDenseQrSolver* self, PmBoolVector* flags,
                             const PmSparsityPattern* pattern, const PmRealVector* values);
    void (*dependency_coefficients)(PmDenseQrSolver* self);
    int (*solve)(PmDenseQrSolver* self, PmRealVector* x, const PmRealVector* b);
    int (*solve_exact_rank)(PmDenseQrSolver* self, PmRealVector* x, const PmRealVector* b);
    void (*destroy)(PmDenseQrSolver* self);
    PmDenseQrState* state;
};
static_assert(offsetof(PmDenseQrSolver, matrix) == 0);
static_assert(offsetof(PmDenseQrSolver, permutation) == 8);
static_assert(offsetof(PmDenseQrSolver, factor) == 16);
static_assert(offsetof(PmDenseQrSolver, destroy) == 80);
static_assert(offsetof(PmDenseQrSolver, state) == 88);

// NULL when an allocation fails (nothing is left allocated).
PmDenseQrSolver* pm_dense_qr_solver_new(size_t m, size_t n, PmAllocator* a);

// Kernels behind the record, usable on their own.

// Euclidean norm of x[0 .. n) accumulated by overflow-free hypot steps.
double pm_scaled_norm2(size_t n, const double* x);
// Factors columns start .. end-1 of d (continuing the reflectors of columns < start).
// qraux and norms have d->n entries; permutation d->n entries.
void pm_qr_factor_pivoted(PmDenseMatrix* d, int32_t* permutation, double* qraux, double* norms,
                          size_t start, size_t end);
// y (m entries) := Q' y, with the reflectors of the first end columns.
void pm_qr_apply_qt(const PmDenseMatrix* d, const double* qraux, size_t end, double* y);
// 1 + the last i < k with |R(i, i)| > tol; 0 when none.
size_t pm_qr_rank(const PmDenseMatrix* d, size_t k, double tol);
// max/min |R(i, i)| over 0 .. the last nonzero diagonal entry below k; 0.0 when none.
double pm_qr_condition(const PmDenseMatrix* d, size_t k);
// Minimum-norm x (m entries) of D'x = b over the first r pivoted equations; returns the
// number of leading diagonal entries used.
int pm_qr_solve_transposed(const PmDenseMatrix* d, const double* qraux, const int32_t* permutation,
                           size_t r, double* x, const double* b);
