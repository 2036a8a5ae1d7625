// The problem interface through which the local solver's iteration object drives a local
// step: sizes, vector accessors, the network's paired methods and the step operations.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/foundation/core/ne_dae.h"

struct NeLocalSolverCallbacks {
    void* handle;  // a one-word cell holding the local-solver record
    size_t n;      // continuous variables
    size_t inputs;
    size_t int_count;      // system size word 7: integer arguments
    size_t p;              // discrete states
    size_t q;              // modes
    size_t real_count;     // system size word 9
    size_t int_count2;     // system size word 10
    size_t snapshot_size;  // the main step object's state size
    // Vectors 5, 3, 2, 1, 6, 0, 8, 9 and 7 of a block.
    PmRealVector* (*vars)(NeDaeArgs* args);
    PmRealVector* (*inputs_of)(NeDaeArgs* args);
    PmRealVector* (*time)(NeDaeArgs* args);
    PmIntVector* (*int_args)(NeDaeArgs* args);
    PmRealVector* (*discrete)(NeDaeArgs* args);
    PmIntVector* (*modes)(NeDaeArgs* args);
    PmRealVector* (*reals)(NeDaeArgs* args);
    PmIntVector* (*ints)(NeDaeArgs* args);
    PmIntVector* (*hits)(NeDaeArgs* args);
    // Network method pairs at a block: the first into a real or flag result of the discrete
    // states' size (or size word 9), the second into an integer or flag result of the modes'.
    void (*pair_99_100)(NeLocalSolverCallbacks* self, const NeDaeArgs* args, void* first,
                        void* second);
    void (*pair_93_94)(NeLocalSolverCallbacks* self, const NeDaeArgs* args, void* first,
                       void* second);
    void (*pair_101_102)(NeLocalSolverCallbacks* self, const NeDaeArgs* args, void* first,
                         void* second);
    void (*pair_95_96)(NeLocalSolverCallbacks* self, const NeDaeArgs* args, void* first,
                       void* second);
    void (*pair_97_98)(NeLocalSolverCallbacks* self, const NeDaeArgs* args, void* first,
                       void* second);
    // 0 or the step's code; a failure text goes into the tree.
    int (*step)(NeLocalSolverCallbacks* self, NeDaeArgs* args, NeDiagTree* tree);
    int (*fine_step)(NeLocalSolverCallbacks* self, NeDaeArgs* args, NeDiagTree* tree);
    void (*commit)(NeLocalSolverCallbacks* self, NeDaeArgs* args, PmRealVector* state);
    void (*take_state)(NeLocalSolverCallbacks* self, PmRealVector* out);
    void (*restore_state)(NeLocalSolverCallbacks* self, const PmRealVector* saved);
    void (*restore_fine_state)(NeLocalSolverCallbacks* self, const PmRealVector* saved);
    void (*build_fine_step)(NeLocalSolverCallbacks* self);
    // Frees the handle cell and the record.
    void (*release)(NeLocalSolverCallbacks* self);
};
static_assert(offsetof(NeLocalSolverCallbacks, vars) == 9 * 8);
static_assert(offsetof(NeLocalSolverCallbacks, pair_99_100) == 18 * 8);
static_assert(offsetof(NeLocalSolverCallbacks, step) == 23 * 8);
static_assert(sizeof(NeLocalSolverCallbacks) == 31 * 8);
