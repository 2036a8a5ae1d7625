#pragma once
// The solver record: through it a simulator evaluates and advances one network.
// Like the network-system record it is a run of 64-bit words numbered from 0;
// field names carry the word number (w22_sample_hits is size word 22,
// op126_check_settings is operation 126). Outputs 0 to 37 sit in slots 73 to 110,
// their default allocators in 133 to 170 and releasers in 171 to 208.

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_solver_config.h"
#include "runtime/engine/ne_system.h"
#include "runtime/engine/ne_system_methods.h"
#include "runtime/engine/ne_system_tables.h"
#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"

struct NeSolver;
struct NeDiagTree;
struct NeSnapshot;
struct NeSolverOutputAdaptor;

inline constexpr int NE_SOLVER_OUTPUT_COUNT = 38;

// Output numbers: output k sits in slot 73 + k; each name keeps its number.
enum NeSolverOutputId : int32_t {
    NE_SOLVER_OUT0_MASS_PATTERN = 0,
    NE_SOLVER_OUT1_MASS_VALUES = 1,
    NE_SOLVER_OUT2_MASS_DX_PATTERN = 2,
    NE_SOLVER_OUT3_MASS_DX_VALUES = 3,
    NE_SOLVER_OUT4_MASS_DU_PATTERN = 4,
    NE_SOLVER_OUT5_MASS_DU_VALUES = 5,
    NE_SOLVER_OUT6_RESIDUAL = 6,
    NE_SOLVER_OUT7_DFDX_PATTERN = 7,
    NE_SOLVER_OUT8_DFDX_VALUES = 8,
    NE_SOLVER_OUT9_DFDU_PATTERN = 9,
    NE_SOLVER_OUT10_DFDU_VALUES = 10,
    NE_SOLVER_OUT11_DFDT_PATTERN = 11,
    NE_SOLVER_OUT12_DFDT_VALUES = 12,
    NE_SOLVER_OUT13_OUTPUTS = 13,
    NE_SOLVER_OUT14_DYDX_PATTERN = 14,
    NE_SOLVER_OUT15_DYDX_VALUES = 15,
    NE_SOLVER_OUT16_DYDU_PATTERN = 16,
    NE_SOLVER_OUT17_Y_BLOCKS_PATTERN = 17,
    NE_SOLVER_OUT18_DYDU_VALUES = 18,
    NE_SOLVER_OUT19_STATE_DERIVATIVES = 19,
    NE_SOLVER_OUT20_ZERO_CROSSINGS = 20,
    NE_SOLVER_OUT21_RUNTIME_ASSERTIONS = 21,
    NE_SOLVER_OUT22_PARAMETER_ASSERTIONS = 22,
    NE_SOLVER_OUT23_INITIAL_ASSERTIONS = 23,
    NE_SOLVER_OUT24_SAMPLE_OFFSETS = 24,
    NE_SOLVER_OUT25_SAMPLE_PERIODS = 25,
    NE_SOLVER_OUT26_INT_ARGS = 26,
    NE_SOLVER_OUT27_INPUT_FLAGS = 27,
    NE_SOLVER_OUT28_DELAY_UPDATE = 28,
    NE_SOLVER_OUT29_NONCONST_DFDX = 29,
    NE_SOLVER_OUT30_NONCONST_DFDU = 30,
    NE_SOLVER_OUT31_RECORD_VALUES_A = 31,
    NE_SOLVER_OUT32_RECORD_VALUES = 32,
    NE_SOLVER_OUT33_EQUATION_TOLERANCES = 33,
    NE_SOLVER_OUT34_STIFFNESS_FLAGS = 34,
    NE_SOLVER_OUT35_START_VECTOR_A = 35,
    NE_SOLVER_OUT36_START_VECTOR_B = 36,
    NE_SOLVER_OUT37_STIFFNESS_INDICATOR = 37,
};
static_assert(NE_SOLVER_OUT37_STIFFNESS_INDICATOR + 1 == NE_SOLVER_OUTPUT_COUNT);

// Output k: (record, argument block or NULL for the all-zero block, result of
// output k's kind, tree). Returns NULL; the few outputs that can fail return
// the message text they added to the tree.
typedef const char* (*NeSolverOutputFn)(NeSolver* self, const NeDaeArgs* args, void* result,
                                        NeDiagTree* tree);
typedef void* (*NeSolverAllocateFn)(NeSolver* self, PmAllocator* allocator);
typedef void (*NeSolverFreeFn)(void* result, PmAllocator* allocator);
// The solves of operations 111 to 116 and 119: NULL or the failure text.
typedef const char* (*NeSolverSolveFn)(NeSolver* self, NeDaeArgs* args, NeDiagTree* tree);

struct NeSolver {
    // Size words 0 to 34.
    uint64_t w0_variables;
    uint64_t w1_differential;
    uint64_t w2_discrete_states;
    uint64_t w3_inputs;
    uint64_t w4_input_blocks;  // 2 when the inputs are followed by their derivatives
    uint64_t w5_outputs;
    uint64_t w6_mass_nnz;
    uint64_t w7_extended_variables;    // 2 w0 - w1
    uint64_t w8_linear_model_entries;  // (w1 + w5)(w1 + w3)
    uint64_t w9_int_args;
    uint64_t w10_modes;
    uint64_t w11_real_extras;
    uint64_t w12_int_extras;
    uint64_t w13_zero_crossings;
    uint64_t w14_runtime_assertions;
    uint64_t w15_parameter_assertions;
    uint64_t w16_initial_assertions;
    uint64_t w17_zc_locations;
    uint64_t w18_equation_locations;
    uint64_t w19_runtime_assertion_locations;
    uint64_t w20_parameter_assertion_locations;
    uint64_t w21_initial_assertion_locations;
    uint64_t w22_sample_hits;  // from the record's scheduler
    uint64_t w23_delays;
    uint64_t w24_dfdx_nnz;
    uint64_t w25_dfdu_nnz;
    uint64_t w26_dfdt_nnz;
    uint64_t w27_dydx_nnz;
    uint64_t w28_dydu_nnz;
    uint64_t w29_y_blocks_nnz;  // system method 39
    uint64_t w30_dydt_nnz;
    uint64_t w31_mass_dx_nnz;
    uint64_t w32_mass_du_nnz;
    uint64_t w33_records;
    uint64_t w34_record_values;

    // Flag bytes 0 to 12 (non-zero = set), filling words 35 and 36.
    uint8_t f0_mass_constant;
    uint8_t f1_mass_constant_b;
    uint8_t f2_no_m66_flags;
    uint8_t f3_no_m67_flags;
    uint8_t f4_outputs_affine;
    uint8_t f5_algebraic_part;
    uint8_t f6_standard;
    uint8_t f7_dae_mode;
    uint8_t f8_explicit_linear;
    uint8_t f9_switched_linear;
    uint8_t f10_output6_corrections;
    uint8_t f11_output1_corrections;
    uint8_t f12_always_one;
    uint8_t flag_pad[3];

    double w37_local_step;
    int64_t w38_ref_count;  // releasing to 0 calls operation 71
    uint8_t w39_builder_flag;
    uint8_t w39_pad[7];

    // Descriptor copies (system words 62, 64 to 72 and 74 to 85).
    const NeEquationRecord* w40_equations;
    const NeVariableRecord* w41_variables;
    const NeVariableRecord* w42_discrete_states;
    const NeModeRecord* w43_modes;
    const NeAssertionRecord* w44_zero_crossings;
    const NeAssertionRecord* w45_runtime_assertions;
    const NeAssertionRecord* w46_parameter_assertions;
    const NeAssertionRecord* w47_initial_assertions;
    const NeLocationRecord* w48_zc_locations;
    const NeLocationRecord* w49_equation_locations;
    const NeLocationRecord* w50_runtime_assertion_locations;
    const NeLocationRecord* w51_parameter_assertion_locations;
    const NeLocationRecord* w52_initial_assertion_locations;
    const NeQuantityRecord* w53_records;
    uint64_t w54_param_a_length;
    const NeParameterRecord* w55_param_a;
    uint64_t w56_param_b_length;
    const NeParameterRecord* w57_param_b;
    uint64_t w58_param_c_length;
    const NeParameterRecord* w59_param_c;
    uint64_t w60_runtime_param_length;
    const NeParameterRecord* w61_runtime_params;

    PmBoolVector* w62_input_flags;      // one-byte flag per input
    PmIntVector* w63_output_partition;  // output-block number of each output
    uint64_t w64_input_blocks;
    uint64_t w65_output_blocks;
    const NeIoVariable* w66_input_table;
    const NeIoVariable* w67_output_table;
    const void* w68_aux;
    void* w69_instrument;  // instrumentation handle; 0 when none
    void* w70_private;

    void (*op71_destroy)(NeSolver* self);
    NeSolver* (*op72_clone)(NeSolver* self);

    NeSolverOutputFn output[NE_SOLVER_OUTPUT_COUNT];  // slots 73 to 110

    NeSolverSolveFn op111_initial_solve;
    NeSolverSolveFn op112_initial_solve_from_states;
    NeSolverSolveFn op113_restart;
    NeSolverSolveFn op114_reinitialize;
    NeSolverSolveFn op115_resolve_modes_fixed;
    NeSolverSolveFn op116_resolve_discrete_fixed;
    int32_t (*op117_post_update)(NeSolver* self, NeDaeArgs* args);
    int32_t (*op118_event_presolve)(NeSolver* self, NeDaeArgs* args);
    NeSolverSolveFn op119_update_step;  // optional
    int32_t (*op120_set_parameters)(NeSolver* self, const NeParameterVectors* params);
    void (*op121_report_hook1)(NeSolver* self, const NeDaeArgs* args);
    void (*op122_report_hook0)(NeSolver* self, const NeDaeArgs* args);
    int32_t (*op123_convergence_report)(NeSolver* self, const NeDaeArgs* args);  // optional
    NeSolverOutputFn op124_algebraic_residual;
    int32_t (*op125_hook6)(NeSolver* self, const NeDaeArgs* args, void* argument);
    const char* (*op126_check_settings)(NeSolver* self, const NeSolverOptions* options,
                                        NeDiagTree* tree);
    const char* (*op127_stiffness_diagnostic)(NeSolver* self, const NeDaeArgs* args, void* argument,
                                              NeDiagTree* tree);
    void (*op128_set_precision_level)(NeSolver* self, uint64_t level);
    int32_t (*op129_forward_411)(NeSolver* self, void* a, void* b, void* c);
    int32_t (*op130_update_412)(NeSolver* self, const NeDaeArgs* args, void* argument);
    void (*op131_noop)(NeSolver* self);
    int32_t (*op132_switched_linear_data)(NeSolver* self, void* a, void* b, void* c);  // optional

    NeSolverAllocateFn allocate[NE_SOLVER_OUTPUT_COUNT];  // slots 133 to 170
    NeSolverFreeFn free[NE_SOLVER_OUTPUT_COUNT];          // slots 171 to 208

    NeSolverOutputAdaptor* (*op209_output_evaluator)(NeSolver* self, int32_t k,
                                                     PmAllocator* allocator);
    void (*op210_before_outputs)(NeSolver* self, uint64_t output_block);
    void (*op211_after_outputs)(NeSolver* self);
    NeSnapshot* (*op212_snapshot_take)(NeSolver* self);
    const char* (*op213_snapshot_restore)(NeSnapshot* snapshot, NeSolver* self, NeDiagTree* tree);
};

// Word numbers other code relies on.
static_assert(offsetof(NeSolver, w22_sample_hits) == 22 * 8);
static_assert(offsetof(NeSolver, w34_record_values) == 34 * 8);
static_assert(offsetof(NeSolver, f0_mass_constant) == 35 * 8);
static_assert(offsetof(NeSolver, f12_always_one) == 35 * 8 + 12);
static_assert(offsetof(NeSolver, w37_local_step) == 37 * 8);
static_assert(offsetof(NeSolver, w38_ref_count) == 38 * 8);
static_assert(offsetof(NeSolver, w39_builder_flag) == 39 * 8);
static_assert(offsetof(NeSolver, w40_equations) == 40 * 8);
static_assert(offsetof(NeSolver, w46_parameter_assertions) == 46 * 8);
static_assert(offsetof(NeSolver, w51_parameter_assertion_locations) == 51 * 8);
static_assert(offsetof(NeSolver, w53_records) == 53 * 8);
static_assert(offsetof(NeSolver, w54_param_a_length) == 54 * 8);
static_assert(offsetof(NeSolver, w61_runtime_params) == 61 * 8);
static_assert(offsetof(NeSolver, w62_input_flags) == 62 * 8);
static_assert(offsetof(NeSolver, w68_aux) == 68 * 8);
static_assert(offsetof(NeSolver, w69_instrument) == 69 * 8);
static_assert(offsetof(NeSolver, w70_private) == 70 * 8);
static_assert(offsetof(NeSolver, op71_destroy) == 71 * 8);
static_assert(offsetof(NeSolver, op72_clone) == 72 * 8);
static_assert(offsetof(NeSolver, output) == 73 * 8);
static_assert(offsetof(NeSolver, op111_initial_solve) == 111 * 8);
static_assert(offsetof(NeSolver, op120_set_parameters) == 120 * 8);
static_assert(offsetof(NeSolver, op126_check_settings) == 126 * 8);
static_assert(offsetof(NeSolver, op132_switched_linear_data) == 132 * 8);
static_assert(offsetof(NeSolver, allocate) == 133 * 8);
static_assert(offsetof(NeSolver, free) == 171 * 8);
static_assert(offsetof(NeSolver, op209_output_evaluator) == 209 * 8);
static_assert(offsetof(NeSolver, op212_snapshot_take) == 212 * 8);
static_assert(sizeof(NeSolver) == 214 * 8);

// Result kind and size of output k, in size-word numbers (the system
// methods' shape record, read against the solver's size words).
using NeSolverResultKind = NeResultKind;
using NeSolverOutputShape = NeMethodShape;
inline constexpr int NE_SOLVER_SIZE_ONE = NE_SIZE_ONE;  // a size of exactly 1
extern const NeSolverOutputShape ne_solver_output_shapes[NE_SOLVER_OUTPUT_COUNT];

// Size word k (0..34) by its number; 0 for any other k.
uint64_t ne_solver_size_word(const NeSolver* solver, int k);
// Flag byte k (0..12) by its number; 0 for any other k.
uint8_t ne_solver_flag(const NeSolver* solver, int k);

// The argument-block sizes of a solver record: modes, integer values, one time,
// inputs, input derivatives, variables, discrete states, sample hits, extras.
NeDaeSizes* ne_solver_args_sizes(NeDaeSizes* out, const NeSolver* solver);

// Installs on a freshly allocated zero-filled record the 38 allocate and free
// operations, the output evaluator (209), the per-block hooks (210, 211), the
// snapshot pair (212, 213) and the default outputs and operations; clears size
// words 33 and 34, words 53 to 61, the flag byte of word 39 and the optional
// operations 119, 123 and 132. Builders call it first, then install their own.
void ne_solver_record_init_defaults(NeSolver* solver);

// Releases one reference; destroys the record (operation 71) at count 0.
void ne_solver_release(NeSolver* solver);
// Adds one reference and returns the record.
NeSolver* ne_solver_add_ref(NeSolver* solver);

// The snapshot protocol over a record's network system, for builders'
// operations 212 and 213: the outer snapshot carries the system's as its inner
// one; a restore the system refuses adds message 34 and returns its text.
NeSnapshot* ne_solver_snapshot_over_system(NeSystem* system);
const char* ne_solver_snapshot_restore_system(NeSnapshot* snapshot, NeSystem* system,
                                              NeDiagTree* tree);
