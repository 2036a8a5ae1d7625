#pragma once
// The network-system record: the one interface through which the engine sees a
// physical network as M(x, d, u, t) x' = F(x, d, u, t), y = G(x, d, u, t).
// The record is a run of 64-bit words numbered from 0; field names carry the
// word number (w22_targets is size word 22, op401_initialise is operation 401).

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_system_methods.h"
#include "runtime/engine/ne_system_tables.h"
#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"

struct NeSystem;
struct NeSnapshot;
struct NeSolverOptions;

// The network's four parameter vectors (three integer, one real).
struct NeParameterVectors {
    PmIntVector ints[3];
    PmRealVector reals;
};

// Method k: writes into a result of the kind and size of ne_system_method_shapes[k].
typedef int32_t (*NeSystemMethod)(NeSystem* self, const NeDaeArgs* args, void* result);
typedef void* (*NeSystemAllocate)(NeSystem* self, PmAllocator* allocator);
typedef void (*NeSystemFree)(void* result, PmAllocator* allocator);
typedef void* (*NeSystemEvalIntoNew)(NeSystem* self, const NeDaeArgs* args, PmAllocator* allocator,
                                     int32_t k);

struct NeSystem {
    int64_t w0_ref_count;

    // Size words 1 to 59.
    uint64_t w1_variables;
    uint64_t w2_equations;
    uint64_t w3_differential;
    uint64_t w4_inputs;
    uint64_t w5_outputs;
    uint64_t w6_discrete_states;
    uint64_t w7_int_args;  // argument vector 1
    uint64_t w8_modes;
    uint64_t w9_real_extras;  // argument vector 8
    uint64_t w10_int_extras;  // argument vector 9
    uint64_t w11_zero_crossings;
    uint64_t w12_runtime_assertions;
    uint64_t w13_parameter_assertions;
    uint64_t w14_initial_assertions;
    uint64_t w15_zc_locations;
    uint64_t w16_equation_locations;
    uint64_t w17_extra_locations;
    uint64_t w18_runtime_assertion_locations;
    uint64_t w19_parameter_assertion_locations;
    uint64_t w20_initial_assertion_locations;
    uint64_t w21_sample_rates;
    uint64_t w22_targets;
    uint64_t w23_delays;               // 0: no delay history
    uint64_t w24_mass_nnz;             // method 0
    uint64_t w25_dfdx_nnz;             // method 17
    uint64_t w26_dfdx_ext_nnz;         // method 21
    uint64_t w27_dfdu_nnz;             // method 22
    uint64_t w28_dfdu_ext_nnz;         // method 24
    uint64_t w29_dfdt_nnz;             // method 25
    uint64_t w30_df_extra_nnz;         // method 27
    uint64_t w31_dfdd_nnz;             // method 29
    uint64_t w32_dfdx_param_nnz;       // method 19
    uint64_t w33_df_extra_columns;     // columns of method 27
    uint64_t w34_dydx_nnz;             // method 32
    uint64_t w35_y_vars_a_nnz;         // method 34
    uint64_t w36_y_vars_b_nnz;         // method 35
    uint64_t w37_dydu_nnz;             // method 36
    uint64_t w38_y_inputs_nnz;         // method 38
    uint64_t w39_y_blocks_nnz;         // method 39
    uint64_t w40_dydt_nnz;             // method 40
    uint64_t w41_dgdx_nnz;             // method 43
    uint64_t w42_dgdd_nnz;             // method 45
    uint64_t w43_target_dx_nnz;        // method 49
    uint64_t w44_target_dd_nnz;        // method 51
    uint64_t w45_target_dxdot_nnz;     // method 57
    uint64_t w46_target_dxdot_dx_nnz;  // method 59
    uint64_t w47_target_dxdot_dd_nnz;  // method 61
    uint64_t w48_target_du_nnz;        // method 53
    uint64_t w49_mass_dx_nnz;          // method 2
    uint64_t w50_mass_du_nnz;          // method 6
    uint64_t w51_mass_dparam_nnz;      // method 8
    uint64_t w52_mass_dt_nnz;          // method 10
    uint64_t w53_mass_dd_nnz;          // method 4
    uint64_t w54_const_a_nnz;          // method 75
    uint64_t w55_const_b_nnz;          // method 77
    uint64_t w56_const_c_nnz;          // method 79
    uint64_t w57_const_d_nnz;          // method 81
    uint64_t w58_records;
    uint64_t w59_record_values;

    // Flag bytes 0 to 8 (non-zero = set), filling words 60 and 61.
    uint8_t f0_outputs_affine;
    uint8_t f1_outputs_linear;
    uint8_t f2_mass_constant;
    uint8_t f3_mass_constant_b;
    uint8_t f4_equations_linear;
    uint8_t f5_input_derivatives;  // inputs followed by their time derivatives
    uint8_t f6_dynamic_index_reduction;
    uint8_t f7_no_post_update;  // operation 403 has nothing to do
    uint8_t f8_no_parameters;
    uint8_t flag_pad[7];

    // Descriptor words 62 to 90.
    const NeEquationRecord* w62_equations;
    const NeTargetRecord* w63_targets;
    const NeVariableRecord* w64_variables;
    const NeVariableRecord* w65_discrete_states;
    const NeModeRecord* w66_modes;
    const NeAssertionRecord* w67_zero_crossings;
    const NeAssertionRecord* w68_runtime_assertions;
    const NeAssertionRecord* w69_parameter_assertions;
    const NeAssertionRecord* w70_initial_assertions;
    const NeLocationRecord* w71_zc_locations;
    const NeLocationRecord* w72_equation_locations;
    const NeLocationRecord* w73_extra_locations;
    const NeLocationRecord* w74_runtime_assertion_locations;
    const NeLocationRecord* w75_parameter_assertion_locations;
    const NeLocationRecord* w76_initial_assertion_locations;
    const NeQuantityRecord* w77_records;
    uint64_t w78_param_a_length;
    const NeParameterRecord* w79_param_a;
    uint64_t w80_param_b_length;
    const NeParameterRecord* w81_param_b;
    uint64_t w82_param_c_length;
    const NeParameterRecord* w83_param_c;
    uint64_t w84_runtime_param_length;  // columns of methods 8 and 19
    const NeParameterRecord* w85_runtime_params;
    uint64_t w86_input_blocks;
    uint64_t w87_output_blocks;
    const NeIoVariable* w88_input_table;
    const NeIoVariable* w89_output_table;
    const void* w90_aux;

    // Words 91 to 399: the methods, their default result allocators and releasers.
    NeSystemMethod method[NE_SYSTEM_METHOD_COUNT];
    NeSystemAllocate allocate[NE_SYSTEM_METHOD_COUNT];
    NeSystemFree free[NE_SYSTEM_METHOD_COUNT];

    NeSystemEvalIntoNew w400_eval_into_new;

    // Builder operations; their numbers are their word numbers.
    void (*op401_initialise)(NeSystem* self, NeDaeArgs* args);
    int32_t (*op402_discrete_update)(NeSystem* self, NeDaeArgs* args);
    int32_t (*op403_post_update)(NeSystem* self, NeDaeArgs* args);
    int32_t (*op404_set_parameters)(NeSystem* self, const NeParameterVectors* params);
    void (*op405_destroy)(NeSystem* self, PmAllocator* allocator);
    NeSystem* (*op406_rebuild)(NeSystem* self);
    int32_t (*op407_options_check)(NeSystem* self, const NeSolverOptions* options);
    NeSystem* (*op408_inner_system)(NeSystem* self, int32_t flag);
    void (*op409_argument_conversion)(NeSystem* self, void* target, const void* source,
                                      int32_t flag);
    int32_t (*op410_delayed_values)(NeSystem* self, const NeDaeArgs* args, PmRealVector* out);
    int32_t (*op411_forward)(NeSystem* self, void* a, void* b, void* c);
    int32_t (*op412_record_values)(NeSystem* self, const NeDaeArgs* args, void* result);
    int32_t (*op413_forward)(NeSystem* self, void* a, void* b, void* c);
    NeSnapshot* (*op414_snapshot_take)(NeSystem* self);
    int32_t (*op415_snapshot_restore)(NeSnapshot* snapshot, NeSystem* self);

    void* w416_private;
};

// Word numbers other code relies on.
static_assert(offsetof(NeSystem, w1_variables) == 1 * 8);
static_assert(offsetof(NeSystem, w22_targets) == 22 * 8);
static_assert(offsetof(NeSystem, w24_mass_nnz) == 24 * 8);
static_assert(offsetof(NeSystem, w59_record_values) == 59 * 8);
static_assert(offsetof(NeSystem, f0_outputs_affine) == 60 * 8);
static_assert(offsetof(NeSystem, f8_no_parameters) == 60 * 8 + 8);
static_assert(offsetof(NeSystem, w62_equations) == 62 * 8);
static_assert(offsetof(NeSystem, w72_equation_locations) == 72 * 8);
static_assert(offsetof(NeSystem, w77_records) == 77 * 8);
static_assert(offsetof(NeSystem, w84_runtime_param_length) == 84 * 8);
static_assert(offsetof(NeSystem, w90_aux) == 90 * 8);
static_assert(offsetof(NeSystem, method) == 91 * 8);
static_assert(offsetof(NeSystem, allocate) == 194 * 8);
static_assert(offsetof(NeSystem, free) == 297 * 8);
static_assert(offsetof(NeSystem, w400_eval_into_new) == 400 * 8);
static_assert(offsetof(NeSystem, op401_initialise) == 401 * 8);
static_assert(offsetof(NeSystem, op407_options_check) == 407 * 8);
static_assert(offsetof(NeSystem, op415_snapshot_restore) == 415 * 8);
static_assert(offsetof(NeSystem, w416_private) == 416 * 8);
static_assert(sizeof(NeSystem) == 417 * 8);

// Size word k (1..59, and the run-time parameter length 84) by its number.
uint64_t ne_system_size_word(const NeSystem* system, int k);
// Sets size word k by its number; other k change nothing.
void ne_system_set_size_word(NeSystem* system, int k, uint64_t value);
// Flag byte k (0..8) by its number.
uint8_t ne_system_flag(const NeSystem* system, int k);
// Sets flag byte k (0..8) by its number; other k change nothing.
void ne_system_set_flag(NeSystem* system, int k, uint8_t value);

// Fills the 103 allocate and free slots, evaluate-into-new and the default of
// operation 407. Builders call it on a zero-filled record before installing
// their own methods and operations.
void ne_system_record_init_defaults(NeSystem* system);

// Operation 401 as most builders install it.
void ne_system_initialise_default(NeSystem* system, NeDaeArgs* args);

// Releases one reference; destroys the record (operation 405) at count 0.
void ne_system_release(NeSystem* system, PmAllocator* allocator);
// Adds one reference and returns the record (a rebuild keeps its own reference).
NeSystem* ne_system_add_ref(NeSystem* system);
