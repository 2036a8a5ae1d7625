// The system's own rank-revealing rectangular sparse LU over CSparse's compressed-column types.
#pragma once
#include <suitesparse/cs.h>

// Left-looking LU of the m x n matrix A in the column order S->q, skipping every column
// that depends exactly on the columns accepted before it. Accepted columns are moved to
// the front of S->q in acceptance order. L and U come back rank x rank; the row permutation
// sends pivot rows to 0 .. rank-1 and the other rows, in increasing order, after them.
// NULL when A is not compressed-column, S is missing, or memory runs out.
cs_din* pm_rank_revealing_lu(const cs_di* A, cs_dis* S, int* rank_out);

// Cuts the factor M to its leading k x k block; returns k.
int pm_lu_factor_truncate(cs_di* M, int k);

// A symbolic entry estimate as an initial factor capacity (kept within int range).
inline int pm_lu_capacity(double estimate) {
    return estimate < 1.0 ? 1 : estimate > 1073741823.0 ? 1073741823 : static_cast<int>(estimate);
}

struct PmSparsityPattern;
// A compressed-column copy of the pattern without values (x NULL), or NULL when the
// pattern is too large for 32-bit indices or memory runs out.
cs_di* pm_lu_pattern_copy(const PmSparsityPattern* p);
