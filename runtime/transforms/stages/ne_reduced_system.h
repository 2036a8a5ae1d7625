#pragma once
// The reduced system: a network system whose variables are those an elimination map keeps
// (x = X z + U u + T t + e) and whose equations are the kept ones. Every method is the
// inner system's, evaluated on the full state the map gives and carried through the
// substitution by the chain rule; eliminated variables whose initialisation class is not 1
// come back as extra target records, so that their start values still count.

#include <cstdint>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/engine/ne_system.h"
#include "runtime/foundation/expr/pm_matrix_fn.h"
#include "runtime/foundation/sparse/pm_sparse_matrix.h"
#include "runtime/solvers/evaluators/ne_stage_tables.h"
#include "runtime/transforms/stages/ne_elimination_map.h"

inline constexpr int NE_REDUCED_MATFUN_COUNT = NE_STAGE_PAIR_COUNT;

// The reduced system's private record (word 416).
struct NeReducedSystemData {
    NeSystem* inner;                            // 1: one reference held
    NeDaeArgs* build_args;                      // 2: inner-size, all zero
    PmRealVector* scratch;                      // 3: a result of inner method 12 (n entries)
    PmRealVector* full_state;                   // 4: n reals
    NeDaeArgs mapped;                           // 5: the caller's views, view 5 the full state
    NeEliminationMap* map;                      // 6
    PmSparseMatrix* xt;                         // 7: X transposed
    PmRealVector* offset;                       // 8: e, n reals
    PmSparseMatrix* k0;                         // 9: inner mass entries -> reduced mass entries
    PmSparseMatrix* k57;                        // 10: inner method-58 entries -> reduced ones
    NeFlagSet* inner_flags;                     // 11
    PmBoolVector* flags[8];                     // 12: reduced 66, 67, 68, 69, 13, 14, 15, 16
    PmBoolVector* extra_mask;                   // 13: inner variables with an extra record
    PmBoolVector* extra_flag;                   //     their first record flag byte
    PmIntVector* extra_class;                   //     their initialisation class
    uint64_t differential;                      // 14
    PmRealVector* tol89;                        // 15: results of inner 89 and 90
    PmRealVector* tol90;                        //
    PmSparsityPattern* patterns[7];             // 16: reduced 24, 21, 38, 34, 39, 35, 53
    PmSparseMatrix* empty27;                    // 17: q x (inner method-27 columns), no entries
    PmMatrixExpr* fn[NE_REDUCED_MATFUN_COUNT];  // 18
    PmAllocator* allocator;                     // 19
    PmBoolVector* unsourced;  // 20: reduced variables no inner variable stands behind
    // What the trees above borrow: e as an n x 1 column, the rows of X and U of the
    // extra-record variables, and the copied descriptor tables.
    PmSparsityPattern* offset_pattern;
    PmSparseMatrix* x_extra;
    PmSparseMatrix* u_extra;
    NeEquationRecord* equations;
    NeVariableRecord* variables;
    NeTargetRecord* targets;
    uint64_t extra_count;
};

// Takes over the caller's references to inner, map and flags (the inner system's flag set
// at its zero block); reference count 1. NULL, with everything handed over released, only
// when memory runs out.
NeSystem* ne_reduced_system_create(NeSystem* inner, NeEliminationMap* map, NeFlagSet* flags,
                                   PmAllocator* allocator);
// Operation 406: a new reduced system over copies of the map and flag set (own reference).
NeSystem* ne_reduced_system_rebuild(NeSystem* self);
// The caller's block with view 5 replaced by X z + U u + T t + e.
const NeDaeArgs* ne_reduced_system_map_args(NeReducedSystemData* data, const NeDaeArgs* args);
// Inner method k on the mapped block, into the caller's result.
int32_t ne_reduced_system_forward(NeSystem* self, const NeDaeArgs* args, int32_t k, void* result);
// Operation 405.
void ne_reduced_system_destroy(NeSystem* self, PmAllocator* allocator);
