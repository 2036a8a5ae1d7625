// Variable elimination analysis: which algebraic variables linear constant-coefficient
// equations fix, and the affine map x = X z + U u + T t + e that expresses every variable
// through the remaining ones, the inputs and the time (e is formed by the reduced system).
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/foundation/sparse/pm_sparse_matrix.h"

// n variables and equations, k eliminated, r = q = n - k remaining variables and kept
// equations, p inputs. Every matrix belongs to the map (the caller's allocator).
struct NeEliminationMap {
    PmSparsityPattern* selection_pattern;  // 1: copy of S's pattern
    PmSparseMatrix* X;                     // 2: n x r
    PmSparseMatrix* Z;                     // 3: r x n picking matrix
    PmSparseMatrix* X2;                    // 4: separately owned copy of X
    PmSparseMatrix* S2;                    // 5: separately owned copy of S
    PmSparseMatrix* S;                     // 6: q x n kept-equation selector
    PmSparseMatrix* R;                     // 7: k x n eliminating-equation selector
    PmSparseMatrix* upper;                 // 8: optional, k x k
    PmSparseMatrix* lower;                 // 9: optional, k x k
    PmSparseMatrix* H;                     // 10: optional, n x n back-substitution permutation
    PmSparseMatrix* U;                     // 11: n x p
    PmSparseMatrix* T;                     // 12: n x 1
};
static_assert(sizeof(NeEliminationMap) == 12 * 8);
static_assert(offsetof(NeEliminationMap, X) == 8 && offsetof(NeEliminationMap, S) == 40 &&
              offsetof(NeEliminationMap, H) == 72 && offsetof(NeEliminationMap, T) == 88);

// NULL when memory runs out, or when the analysis declines: patterns that do not fit
// together, a candidate equation holding a NaN or an infinity, or an eliminated block too near
// singular to solve (a pivot within 8 eps of its rows' largest entry, or a coefficient that
// overflows). The eliminated block is solved with the factors the map hands on. *declined
// (when given) tells the two apart; a caller that is declined keeps the unreduced system.
// The flag and mask vectors have one entry per equation (variable).
NeEliminationMap* ne_elimination_map_create(
    const PmSparsityPattern* state_pattern, const PmSparsityPattern* input_pattern,
    const PmSparsityPattern* time_pattern, const PmRealVector* state_values,
    const PmRealVector* input_values, const PmRealVector* time_values, const PmBoolVector* flag66,
    const PmBoolVector* flag67, const PmBoolVector* flag68, const PmBoolVector* flag13,
    const PmBoolVector* kind12, const PmBoolVector* kind3, const PmBoolVector* kind4,
    const PmBoolVector* keep_vars, size_t d, int spare, PmAllocator* a, bool* declined = nullptr);

// Every field copied (absent optional fields stay absent); NULL when memory runs out.
NeEliminationMap* ne_elimination_map_copy(const NeEliminationMap* map, PmAllocator* a);
void ne_elimination_map_free(NeEliminationMap* map, PmAllocator* a);

// Columns of `pattern` holding an entry in a row selected by `rows`.
PmBoolVector* ne_pattern_cols_of_rows(const PmSparsityPattern* pattern, const PmBoolVector* rows,
                                      PmAllocator* a);
// rows x index->count matrix whose column i holds 1.0 at row index[i]; NULL when an index
// lies outside 0 .. rows-1 or memory runs out.
PmSparseMatrix* ne_selection_matrix_create(const PmIntVector* index, size_t rows, PmAllocator* a);
// With `absolute`, |x| > 0; otherwise x is a nonzero integral value.
bool ne_value_is_nonzero(double x, bool absolute);

// Scratch of an elimination: two matrices, four flag vectors, six index vectors; all on
// the default allocator. Any member may be NULL.
struct NeEliminationWork {
    PmSparseMatrix* matrices[2];
    PmBoolVector* flags[4];
    PmIntVector* indices[6];
};
void ne_elimination_work_free(NeEliminationWork* work);

struct NeEquationRecord;
struct NeVariableRecord;
// Masks the elimination set-up derives from the system's records: equations of kind 1 or
// 2 (the kind is the 32-bit word after an equation's flags), equations of one given kind,
// and the keep flag of each variable (its second flag byte). NULL when memory runs out.
PmBoolVector* ne_equation_kind_mask_12(const NeEquationRecord* equations, size_t count,
                                       PmAllocator* a);
PmBoolVector* ne_equation_kind_mask(const NeEquationRecord* equations, size_t count, uint32_t kind,
                                    PmAllocator* a);
PmBoolVector* ne_variable_keep_mask(const NeVariableRecord* variables, size_t count,
                                    PmAllocator* a);
