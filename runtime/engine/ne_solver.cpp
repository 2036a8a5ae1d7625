// Solver record: output shapes, default allocators and releasers, default
// outputs and operations, reference counting and the snapshot protocol.

#include "runtime/engine/ne_solver.h"

#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/engine/ne_snapshot.h"
#include "runtime/engine/ne_solver_output_adaptor.h"

namespace {

// Shape helpers: rows, columns and nnz are size-word numbers resolved later against a record, not
// sizes themselves.
constexpr NeSolverOutputShape pattern(int rows, int columns, int nnz) {
    return {NeSolverResultKind::Pattern, rows, columns, nnz};
}
constexpr NeSolverOutputShape real(int rows) { return {NeSolverResultKind::Real, rows, 0, 0}; }
constexpr NeSolverOutputShape ints(int rows) { return {NeSolverResultKind::Int, rows, 0, 0}; }
constexpr NeSolverOutputShape flags(int rows) { return {NeSolverResultKind::Bool, rows, 0, 0}; }

// Marks a dimension of exactly 1 instead of a size word.
constexpr int kOne = NE_SOLVER_SIZE_ONE;

}  // namespace

// Indexed by output number. For example, output 2 is pattern(6, 0, 31): it has as many rows as
// w6_mass_nnz, as many columns as w0_variables and w31_mass_dx_nnz non-zeros. Output 11 gets a
// single column through kOne.
const NeSolverOutputShape ne_solver_output_shapes[NE_SOLVER_OUTPUT_COUNT] = {
    /*  0 */ pattern(0, 0, 6),
    /*  1 */ real(6),
    /*  2 */ pattern(6, 0, 31),
    /*  3 */ real(31),
    /*  4 */ pattern(6, 3, 32),
    /*  5 */ real(32),
    /*  6 */ real(0),
    /*  7 */ pattern(0, 0, 24),
    /*  8 */ real(24),
    /*  9 */ pattern(0, 3, 25),
    /* 10 */ real(25),
    /* 11 */ pattern(0, kOne, 26),
    /* 12 */ real(26),
    /* 13 */ real(5),
    /* 14 */ pattern(5, 0, 27),
    /* 15 */ real(27),
    /* 16 */ pattern(5, 3, 28),
    /* 17 */ pattern(5, 3, 29),
    /* 18 */ real(28),
    /* 19 */ real(0),
    /* 20 */ real(13),
    /* 21 */ ints(14),
    /* 22 */ ints(15),
    /* 23 */ ints(16),
    /* 24 */ real(22),
    /* 25 */ real(22),
    /* 26 */ ints(9),
    /* 27 */ ints(3),
    /* 28 */ real(23),
    /* 29 */ flags(0),
    /* 30 */ flags(0),
    /* 31 */ real(34),
    /* 32 */ real(34),
    /* 33 */ real(0),
    /* 34 */ ints(0),
    /* 35 */ real(0),
    /* 36 */ real(0),
    /* 37 */ real(kOne),
};

namespace {

// Sizes come from the record at the time of the call, so a builder that sets
// its size words after the defaults gets results of the final sizes.
size_t size_of(const NeSolver* s, int word) {
    return word == kOne ? 1 : static_cast<size_t>(ne_solver_size_word(s, word));
}

template <int K>
void* default_allocate(NeSolver* s, PmAllocator* a) {
    const NeSolverOutputShape& shape = ne_solver_output_shapes[K];
    return ne_result_allocate(shape.kind, size_of(s, shape.rows), size_of(s, shape.columns),
                              size_of(s, shape.nnz), a);
}

template <int K>
void default_free(void* result, PmAllocator* a) {
    ne_result_free(ne_solver_output_shapes[K].kind, result, a);
}

// One instantiation per output number, expanded at compile time, so each stored function pointer
// carries its own K without any argument telling it which output it serves.
template <int... K>
constexpr std::array<NeSolverAllocateFn, sizeof...(K)> allocate_slots(
    std::integer_sequence<int, K...>) {
    return {default_allocate<K>...};
}
template <int... K>
constexpr std::array<NeSolverFreeFn, sizeof...(K)> free_slots(std::integer_sequence<int, K...>) {
    return {default_free<K>...};
}

constexpr auto kAllocate =
    allocate_slots(std::make_integer_sequence<int, NE_SOLVER_OUTPUT_COUNT>{});
constexpr auto kFree = free_slots(std::make_integer_sequence<int, NE_SOLVER_OUTPUT_COUNT>{});

// Treats the result as a real vector; only the defaults for real outputs call it.
void fill(void* result, double value) {
    auto* v = static_cast<PmRealVector*>(result);
    for (size_t i = 0; i < v->count; ++i) v->data[i] = value;
}

// Outputs 31 and 32: nothing to evaluate; the result keeps what it holds.
const char* output_leave(NeSolver*, const NeDaeArgs*, void*, NeDiagTree*) { return nullptr; }
const char* output_minus_one(NeSolver*, const NeDaeArgs*, void* r, NeDiagTree*) {
    fill(r, -1.0);
    return nullptr;
}
const char* output_zero(NeSolver*, const NeDaeArgs*, void* r, NeDiagTree*) {
    fill(r, 0.0);
    return nullptr;
}
const char* output_infinity(NeSolver*, const NeDaeArgs*, void* r, NeDiagTree*) {
    fill(r, std::numeric_limits<double>::infinity());
    return nullptr;
}

// No-op defaults: the solves and diagnostics report success with NULL, and set_parameters returns
// 0.
const char* solve_nothing(NeSolver*, NeDaeArgs*, NeDiagTree*) { return nullptr; }
int32_t set_parameters_nothing(NeSolver*, const NeParameterVectors*) { return 0; }
const char* stiffness_diagnostic_nothing(NeSolver*, const NeDaeArgs*, void*, NeDiagTree*) {
    return nullptr;
}
void precision_nothing(NeSolver*, uint64_t) {}
void before_outputs_nothing(NeSolver*, uint64_t) {}
void after_outputs_nothing(NeSolver*) {}
// Gives a fresh empty snapshot per take; it is NULL only when the heap fails.
NeSnapshot* snapshot_take_empty(NeSolver*) { return ne_snapshot_create_empty(); }
const char* snapshot_restore_nothing(NeSnapshot*, NeSolver*, NeDiagTree*) { return nullptr; }

}  // namespace

uint64_t ne_solver_size_word(const NeSolver* solver, int k) {
    // Any k outside 0 to 34 would read past the size words into flags or pointers, so it returns
    // 0.
    if (k < 0 || k > 34) return 0;
    // Size words are consecutive 64-bit fields at offset 8k (checked in the header).
    uint64_t w;
    // memcpy at byte 8k avoids typed access through a char offset. For k = 22 it reads bytes 176
    // to 183, which is w22_sample_hits.
    std::memcpy(&w, reinterpret_cast<const char*>(solver) + 8 * static_cast<size_t>(k), sizeof w);
    return w;
}

uint8_t ne_solver_flag(const NeSolver* solver, int k) {
    if (k < 0 || k > 12) return 0;
    // Flag bytes follow size word 34, so k = 12 reads the byte at 35 * 8 + 12, which is
    // f12_always_one.
    return reinterpret_cast<const uint8_t*>(solver)[offsetof(NeSolver, f0_mass_constant) + k];
}

NeDaeSizes* ne_solver_args_sizes(NeDaeSizes* out, const NeSolver* s) {
    // The order matches the argument-block layout. The time slot is fixed at 1, and w3_inputs
    // fills both the inputs and their derivatives.
    const uint64_t counts[10] = {s->w10_modes,          s->w9_int_args,     1,
                                 s->w3_inputs,          s->w3_inputs,       s->w0_variables,
                                 s->w2_discrete_states, s->w22_sample_hits, s->w11_real_extras,
                                 s->w12_int_extras};
    for (int k = 0; k < 10; ++k) out->count[k] = counts[k];
    return out;
}

void ne_solver_record_init_defaults(NeSolver* s) {
    // Every allocate and free slot gets the default for its own output number, so a builder need
    // replace only those it evaluates differently.
    for (int k = 0; k < NE_SOLVER_OUTPUT_COUNT; ++k) {
        s->allocate[k] = kAllocate[k];
        s->free[k] = kFree[k];
    }
    s->op209_output_evaluator = ne_solver_output_adaptor_create;
    s->op210_before_outputs = before_outputs_nothing;
    s->op211_after_outputs = after_outputs_nothing;
    s->op212_snapshot_take = snapshot_take_empty;
    s->op213_snapshot_restore = snapshot_restore_nothing;

    s->output[NE_SOLVER_OUT31_RECORD_VALUES_A] = output_leave;
    s->output[NE_SOLVER_OUT32_RECORD_VALUES] = output_leave;
    // Outputs 33 and 37 default to -1 in every entry, 35 to 0 and 36 to infinity.
    s->output[NE_SOLVER_OUT33_EQUATION_TOLERANCES] = output_minus_one;
    s->output[NE_SOLVER_OUT35_START_VECTOR_A] = output_zero;
    s->output[NE_SOLVER_OUT36_START_VECTOR_B] = output_infinity;
    s->output[NE_SOLVER_OUT37_STIFFNESS_INDICATOR] = output_minus_one;

    // Operations not set here, such as 111, 114, 115, 117 and 118, are left to the builder.
    s->op112_initial_solve_from_states = solve_nothing;
    s->op113_restart = solve_nothing;
    s->op116_resolve_discrete_fixed = solve_nothing;
    s->op120_set_parameters = set_parameters_nothing;
    s->op127_stiffness_diagnostic = stiffness_diagnostic_nothing;
    s->op128_set_precision_level = precision_nothing;

    // Quantities a builder may not have (a mechanism has no record table or
    // parameter vectors) read as absent.
    s->w33_records = 0;
    s->w34_record_values = 0;
    s->w53_records = nullptr;
    s->w54_param_a_length = 0;
    s->w55_param_a = nullptr;
    s->w56_param_b_length = 0;
    s->w57_param_b = nullptr;
    s->w58_param_c_length = 0;
    s->w59_param_c = nullptr;
    s->w60_runtime_param_length = 0;
    s->w61_runtime_params = nullptr;
    s->w39_builder_flag = 0;
    s->op119_update_step = nullptr;
    s->op123_convergence_report = nullptr;
    s->op132_switched_linear_data = nullptr;
}

void ne_solver_release(NeSolver* solver) {
    if (solver == nullptr) return;
    // Destroys only when the decrement lands exactly on 0 and operation 71 is set; otherwise the
    // record stays allocated.
    if (--solver->w38_ref_count == 0 && solver->op71_destroy != nullptr)
        solver->op71_destroy(solver);
}

NeSolver* ne_solver_add_ref(NeSolver* solver) {
    if (solver != nullptr) ++solver->w38_ref_count;
    return solver;
}

NeSnapshot* ne_solver_snapshot_over_system(NeSystem* system) {
    // The outer layer saves no words of its own. Its zeroed inner pointer stays NULL when there is
    // no system or no take operation.
    NeSnapshot* outer = ne_snapshot_create_empty();
    if (outer == nullptr) return nullptr;
    if (system != nullptr && system->op414_snapshot_take != nullptr)
        outer->inner = system->op414_snapshot_take(system);
    return outer;
}

const char* ne_solver_snapshot_restore_system(NeSnapshot* snapshot, NeSystem* system,
                                              NeDiagTree* tree) {
    // No snapshot, or one with a saved system state the system cannot take,
    // cannot fit this record.
    bool refused = snapshot == nullptr || system == nullptr;
    if (!refused) {
        // With a restore operation, any non-zero return refuses. Without one, only a snapshot that
        // carries no system state is accepted.
        if (system->op415_snapshot_restore != nullptr)
            refused = system->op415_snapshot_restore(snapshot->inner, system) != 0;
        else
            refused = snapshot->inner != nullptr;
    }
    if (!refused) return nullptr;
    // Adds message 34 to the tree and returns the text the tree gives back.
    return ne_diag_add(tree, 0, ne_message(34));
}
