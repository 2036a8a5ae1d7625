// The left-looking dependent-column walk shared by depcols and pm_depcols_sparse.
#pragma once
#include <cstdint>

#include <suitesparse/cs.h>

#include "runtime/foundation/core/pm_allocator.h"

struct PmDepcolsWalk {
    cs_di* L = nullptr;       // m x m, rows in original numbering until the caller renumbers
    cs_di* U = nullptr;       // n x n, rows numbered by pivot position, diagonal last
    cs_di* NS = nullptr;      // n x n, rows numbered by walk position
    int32_t* pinv = nullptr;  // m + 1 from the caller's allocator; row -> pivot or -1
    int rank = 0;
};

// Runs the walk over A (compressed-column with values) in `order` (NULL: natural). The
// pivot-ratio test is made only when ratio_test is set. NULL or the out-of-memory text;
// on failure nothing is left allocated.
const char* pm_depcols_walk(PmDepcolsWalk* w, const cs_di* A, const int* order, double tol,
                            bool ratio_test, PmAllocator* a);
void pm_depcols_walk_free(PmDepcolsWalk* w, PmAllocator* a);
