#pragma once
// The switched-linear model: for the current combination of integer arguments, the
// linearisation of a network about a stored point with the differential variables and
// inputs free,
//   x_d' = f* + A1 dx + B1 du,  z = z* + A2 dx + B2 du,  y = y* + C dx + D du,
// cached per combination in one of 200 slots found by a hash of the combination.

#include <cstdint>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"

inline constexpr int NE_SWITCHED_LINEAR_SLOTS = 200;  // slot 0 is never selected
inline constexpr int NE_SWITCHED_LINEAR_BUCKETS = 40009;

struct NeSwitchedLinearMatrix {
    PmSparsityPattern* pattern;
    PmRealVector* values;
};

struct NeSwitchedLinearSlot {
    uint8_t outputs_stored;
    uint8_t derivative_stored;
    uint8_t pad[6];
    uint64_t x_offset;                 // p: where x* starts among the record's discrete states
    uint64_t u_offset;                 // n + p: where u* starts
    uint64_t discrete_size;            // n + p + m + (solver word 10), as given at creation
    uint64_t int_extras;               // solver word 12
    PmRealVector* y_star;              // o
    PmRealVector* f_star;              // n_d
    PmRealVector* x_star;              // n
    PmRealVector* u_star;              // m, stored right behind x*
    NeSwitchedLinearMatrix matrix[6];  // A1, B1, C, D, A2, B2
    PmIntVector* key1;                 // argument vector 1 (solver word 9 entries)
    PmIntVector* key0;                 // argument vector 0 (word 10)
    PmIntVector* key9;                 // argument vector 9 (word 12)
};
enum NeSwitchedLinearMatrixIndex { NE_SL_A1, NE_SL_B1, NE_SL_C, NE_SL_D, NE_SL_A2, NE_SL_B2 };

struct NeSwitchedLinearModelPrivate;

struct NeSwitchedLinearModel {
    NeSwitchedLinearModelPrivate* private_record;
    NeSwitchedLinearSlot* current;  // NULL until the first update
    void (*store_outputs)(NeSwitchedLinearModel* self, NeDaeArgs* args, const PmRealVector* y);
    void (*store_derivative)(NeSwitchedLinearModel* self, NeDaeArgs* args, const PmRealVector* v);
    const char* (*update)(NeSwitchedLinearModel* self, NeDaeArgs* args, NeDiagTree* tree);
    void (*invalidate)(NeSwitchedLinearModel* self);
    void (*destroy)(NeSwitchedLinearModel* self);
    // Linearisations computed so far: a slot's matrices change only with a new one.
    uint64_t fills;
};
static_assert(offsetof(NeSwitchedLinearModel, current) == 8 &&
              offsetof(NeSwitchedLinearModel, destroy) == 6 * 8);

// Over the solver record's outputs 0/1, 7/8, 9/10, 14/15 and 16/18 (the record and the
// system are borrowed). NULL when an allocation fails or an output is missing.
NeSwitchedLinearModel* ne_switched_linear_model_create(NeSolver* solver, NeSystem* system,
                                                       double tolerance,
                                                       const PmLinearSolverKind* kind, uint64_t p,
                                                       uint64_t n_plus_p, uint64_t n_plus_p_plus_m,
                                                       uint64_t word12, uint64_t word10,
                                                       PmAllocator* allocator);

const char* ne_switched_linear_model_update(NeSwitchedLinearModel* self, NeDaeArgs* args,
                                            NeDiagTree* tree);
// Factors E at the block and forms E^-1 column by column; 1 on success.
int ne_switched_linear_model_factor(NeSwitchedLinearModel* self, const NeDaeArgs* args);
// The Jacobian taken again at the block (it is shared by every combination's slot, so it may
// hold another combination's), then E factored as above; 1 on success.
int ne_switched_linear_model_factor_at(NeSwitchedLinearModel* self, const NeDaeArgs* args);
// A failed factor at the block: the host's report (message 55) under message 62, whose text
// it returns (the text alone without a tree).
const char* ne_switched_linear_model_report_singular(NeSwitchedLinearModel* self, NeDaeArgs* args,
                                                     NeDiagTree* tree);
// out = E^-1 v (n entries each) with the E of the latest factor.
void ne_switched_linear_model_apply_inverse(NeSwitchedLinearModel* self, const double* v,
                                            double* out);
void ne_switched_linear_model_store_outputs(NeSwitchedLinearModel* self, NeDaeArgs* args,
                                            const PmRealVector* y);
void ne_switched_linear_model_store_derivative(NeSwitchedLinearModel* self, NeDaeArgs* args,
                                               const PmRealVector* v);
void ne_switched_linear_model_invalidate(NeSwitchedLinearModel* self);

// The bucket of a combination (vectors 1, 0 and 9 of the block, in that order).
uint32_t ne_switched_linear_model_hash(const NeDaeArgs* args);
// The next slot number the model hands out (1 to 199).
int32_t ne_switched_linear_model_next_slot(const NeSwitchedLinearModel* self);
