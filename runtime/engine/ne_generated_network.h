#pragma once
// The generated network record: what a plant's generated code builds for one physical
// network (sizes, port descriptors, constant tables, 120 methods with their result
// allocators, a reference count and hooks). The network adapter reaches the plant's
// equations only through it. Fields are 64-bit words numbered from 0 (G-word k).

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_system_tables.h"
#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"

struct NeGeneratedNetwork;

inline constexpr int NE_NETWORK_METHOD_COUNT = 120;
inline constexpr int NE_NETWORK_TABLE_COUNT = 20;
inline constexpr int NE_NETWORK_PLANT_DATA_COUNT = 8;

// Method numbers: the record's slot j is method j; each name keeps its number and says
// what the network adapter uses the method for (which system method it feeds).
enum NeNetworkMethodId : int32_t {
    // Mass matrix (variables x variables) and its derivatives over the variables, discrete
    // states, inputs, time and run-time parameters: system methods 0 to 11. The patterns are
    // cached; method 2's flags, read once, decide whether the mass values are cached too.
    NE_G0_MASS_PATTERN = 0,
    NE_G1_MASS_VALUES = 1,
    NE_G2_MASS_NONCONST_FLAGS = 2,
    NE_G3_MASS_DX_PATTERN = 3,
    NE_G4_MASS_DX_VALUES = 4,
    NE_G5_MASS_DD_PATTERN = 5,
    NE_G6_MASS_DD_VALUES = 6,
    NE_G7_MASS_DU_PATTERN = 7,
    NE_G8_MASS_DU_VALUES = 8,
    NE_G9_MASS_DT_PATTERN = 9,
    NE_G10_MASS_DT_VALUES = 10,
    NE_G11_MASS_DPARAM_PATTERN = 11,
    NE_G12_MASS_DPARAM_VALUES = 12,
    // Constant parts of dF/dx, dF/du and dF/dt (composites A, B and C of the residual's
    // derivatives), evaluated once; method 19 is the rest of the residual F, so that
    // F = G19 + A x + B u + C t.
    NE_G13_DFDX_CONST_PATTERN = 13,
    NE_G14_DFDX_CONST_VALUES = 14,
    NE_G15_DFDU_CONST_PATTERN = 15,
    NE_G16_DFDU_CONST_VALUES = 16,
    NE_G17_DFDT_CONST_PATTERN = 17,
    NE_G18_DFDT_CONST_VALUES = 18,
    NE_G19_RESIDUAL_REST = 19,
    // Per-equation flags: 20 to 22 cached for system methods 13 to 15, 23 forwarded to 16.
    NE_G20_EQUATION_FLAGS_A = 20,
    NE_G21_EQUATION_FLAGS_B = 21,
    NE_G22_EQUATION_FLAGS_C = 22,
    NE_G23_EQUATION_FLAGS_D = 23,
    // State-dependent parts of composites A, B and C, evaluated rather than cached.
    NE_G24_DFDX_VAR_PATTERN = 24,
    NE_G25_DFDX_VAR_VALUES = 25,
    NE_G26_DFDU_VAR_PATTERN = 26,
    NE_G27_DFDU_VAR_VALUES = 27,
    NE_G28_DFDT_VAR_PATTERN = 28,
    NE_G29_DFDT_VAR_VALUES = 29,
    // dF over the discrete states (system 29, 30) and the derivative of the dF/dx values over
    // the run-time parameters (system 19, cached and renumbered to the variable order, and 20).
    NE_G30_DFDD_PATTERN = 30,
    NE_G31_DFDD_VALUES = 31,
    NE_G32_DFDX_DPARAM_PATTERN = 32,
    NE_G33_DFDX_DPARAM_VALUES = 33,
    // dF over the delayed values: with delays it joins each composite through the delay pairs
    // 92 to 97.
    NE_G34_DF_DELAYED_PATTERN = 34,
    NE_G35_DF_DELAYED_VALUES = 35,
    // Patterns that widen the dF/du and dF/dx patterns (system 24 and 21), and a further
    // Jacobian pair evaluated lazily (system 27, 28).
    NE_G36_DFDU_EXT_PATTERN = 36,
    NE_G37_DFDX_EXT_PATTERN = 37,
    NE_G38_DF_EXTRA_PATTERN = 38,
    NE_G39_DF_EXTRA_VALUES = 39,
    // Per-equation flags forwarded to system method 69.
    NE_G40_EQUATION_FLAGS_E = 40,
    // Start values and the initialisation targets: system methods 47, 48 and 49 to 62.
    NE_G41_START_VALUES = 41,
    NE_G42_TARGET_RESIDUALS = 42,
    NE_G43_TARGET_CLASSES = 43,
    NE_G44_TARGET_FLAGS_A = 44,
    NE_G45_TARGET_FLAGS_NO_XDOT = 45,
    NE_G46_TARGET_DX_VALUES = 46,
    NE_G47_TARGET_DX_PATTERN = 47,
    NE_G48_TARGET_DD_VALUES = 48,
    NE_G49_TARGET_DD_PATTERN = 49,
    NE_G50_TARGET_DU_PATTERN = 50,
    NE_G51_TARGET_DXDOT_PATTERN = 51,
    NE_G52_TARGET_DXDOT_VALUES = 52,
    NE_G53_TARGET_DXDOT_DX_PATTERN = 53,
    NE_G54_TARGET_DXDOT_DX_VALUES = 54,
    NE_G55_TARGET_DXDOT_DD_PATTERN = 55,
    NE_G56_TARGET_DXDOT_DD_VALUES = 56,
    // Outputs (system 31) and their derivatives over the variables, inputs and time (system
    // 32 to 41), with further output patterns (system 34, 35, 38, 39); the patterns are cached.
    NE_G57_Y_INPUTS_PATTERN = 57,
    NE_G58_Y_VARS_A_PATTERN = 58,
    NE_G59_Y_BLOCKS_PATTERN = 59,
    NE_G60_Y_VARS_B_PATTERN = 60,
    NE_G61_OUTPUTS = 61,
    NE_G62_DYDX_PATTERN = 62,
    NE_G63_DYDX_VALUES = 63,
    NE_G64_DYDU_PATTERN = 64,
    NE_G65_DYDU_VALUES = 65,
    NE_G66_DYDT_PATTERN = 66,
    NE_G67_DYDT_VALUES = 67,
    // Integer discrete values (the switch modes handed back in argument vector 1) and the
    // zero-crossing signals: system methods 64 and 63.
    NE_G68_INT_ARGS = 68,
    NE_G69_ZERO_CROSSINGS = 69,
    // Discrete values and masks: system methods 97 to 102 and 93 to 96.
    NE_G70_REAL_EXTRAS = 70,
    NE_G71_INT_EXTRAS = 71,
    NE_G72_DISCRETE_VALUES_A = 72,
    NE_G73_MODE_VALUES_A = 73,
    NE_G74_DISCRETE_VALUES_B = 74,
    NE_G75_MODE_VALUES_B = 75,
    NE_G76_DISCRETE_MASK_A = 76,
    NE_G77_MODE_MASK_A = 77,
    NE_G78_DISCRETE_MASK_B = 78,
    NE_G79_MODE_MASK_B = 79,
    // Sample offsets and periods, cached: method 81's count is the number of discrete rates.
    NE_G80_SAMPLE_OFFSETS = 80,
    NE_G81_SAMPLE_PERIODS = 81,
    // The start-value operation: initial modes (83, called first) and real discrete states.
    NE_G82_START_REAL_DISCRETE = 82,
    NE_G83_START_MODES = 83,
    // Values of the observables of table 5 for the operation that reads them without
    // refreshing the delay history (methods 98 to 101 below give the rest).
    NE_G84_OBSERVABLES = 84,
    // Assertion states: system methods 82 to 84.
    NE_G85_RUNTIME_ASSERTIONS = 85,
    NE_G86_PARAMETER_ASSERTIONS = 86,
    NE_G87_INITIAL_ASSERTIONS = 87,
    // The delay history (only with delayed values, count 26): the delayed expressions' current
    // values and delays before every forwarded call, the values to record and the maximum
    // delays for system method 85.
    NE_G88_DELAYED_CURRENT = 88,
    NE_G89_DELAYED_TO_RECORD = 89,
    NE_G90_DELAY_TIMES = 90,
    NE_G91_DELAY_MAXIMA = 91,
    // Derivatives of the delays over the variables, inputs and time: the delay parts of
    // composites A, B and C.
    NE_G92_DELAY_DX_PATTERN = 92,
    NE_G93_DELAY_DX_VALUES = 93,
    NE_G94_DELAY_DU_PATTERN = 94,
    NE_G95_DELAY_DU_VALUES = 95,
    NE_G96_DELAY_DT_PATTERN = 96,
    NE_G97_DELAY_DT_VALUES = 97,
    // Observables again: their constant parts, their values for system method 87 and once
    // more for no caller, and one flag each (system method 88).
    NE_G98_OBSERVABLES_CONSTANT = 98,
    NE_G99_OBSERVABLES_RECORD = 99,
    NE_G100_OBSERVABLES_UNCALLED = 100,
    NE_G101_OBSERVABLE_FLAGS = 101,
    // Parameter derivation: the derived integer (argument vectors 16 to 18) and real
    // (vector 19) parameters from the run-time ones (vectors 12 to 15).
    NE_G102_DERIVED_INTS_A = 102,
    NE_G103_DERIVED_INTS_B = 103,
    NE_G104_DERIVED_INTS_C = 104,
    NE_G105_DERIVED_REALS = 105,
    // Constant matrices, cached for system methods 74 to 81: value j pairs with pattern j + 4.
    NE_G106_CONST_A_VALUES = 106,
    NE_G107_CONST_B_VALUES = 107,
    NE_G108_CONST_C_VALUES = 108,
    NE_G109_CONST_D_VALUES = 109,
    NE_G110_CONST_A_PATTERN = 110,
    NE_G111_CONST_B_PATTERN = 111,
    NE_G112_CONST_C_PATTERN = 112,
    NE_G113_CONST_D_PATTERN = 113,
    // Per-variable vectors: tolerances, fixed and selected variables, lower and upper bounds
    // (system methods 89 to 92, 72, 73).
    NE_G114_VARIABLE_TOLERANCES = 114,
    NE_G115_EQUATION_TOLERANCES = 115,
    NE_G116_FIXED_VARIABLES = 116,
    NE_G117_SELECTED_VARIABLES = 117,
    NE_G118_LOWER_BOUNDS = 118,
    NE_G119_UPPER_BOUNDS = 119,
};

// Method j fills the result (a vector or pattern of the shape allocator j makes) in place.
typedef int32_t (*NeNetworkMethod)(NeGeneratedNetwork* network, const NeDaeArgsExt* args,
                                   void* result);
// Allocator j: a new zero-filled result of method j (buffers NULL when of size 0).
typedef void* (*NeNetworkAllocate)(NeGeneratedNetwork* network, PmAllocator* allocator);

struct NeGeneratedNetwork {
    uint64_t input_count;         // 0
    uint64_t output_count;        // 1
    const NeIoVariable* inputs;   // 2
    const NeIoVariable* outputs;  // 3
    uint64_t counts[31];          // 4 to 34, counts[k - 4] is count k
    uint8_t flags[2];             // 35: copied to the system's flag bytes 0 and 1
    uint8_t flags_pad[6];
    void (*release)(NeGeneratedNetwork* self);                 // 36
    NeGeneratedNetwork* (*add_ref)(NeGeneratedNetwork* self);  // 37
    NeNetworkMethod methods[NE_NETWORK_METHOD_COUNT];          // 38 to 157
    NeNetworkAllocate allocators[NE_NETWORK_METHOD_COUNT];     // 158 to 277
    // Optional hooks no plant provides: the adapter's operations 411 and 413 hand
    // their calls to these when present.
    int32_t (*forward_411)(NeGeneratedNetwork* self, void* a, void* b, void* c);  // 278
    const void* tables[NE_NETWORK_TABLE_COUNT];                                   // 279 to 298
    uint64_t reserved_299;
    int32_t (*forward_413)(NeGeneratedNetwork* self, void* a, void* b, void* c);  // 300
    NeGeneratedNetwork* (*copy)(NeGeneratedNetwork* self, uint8_t flag);          // 301
    int32_t (*copy_states)(NeGeneratedNetwork* self, const NeDaeArgsExt* args, PmRealVector* result,
                           uint8_t flag);  // 302
    // Fills the real run-time parameters (vector 15) of a parameter block; optional.
    void (*refresh_parameters)(NeGeneratedNetwork* self, NeDaeArgsExt* parameters);  // 303
    uint64_t aux[2];                                                                 // 304, 305
    uint32_t ref_count;                                                              // 306
    uint32_t ref_count_pad;
    PmAllocator allocator;  // 307, 308: the allocator the record was built with
    const void* plant_data[NE_NETWORK_PLANT_DATA_COUNT];  // 309 onward
};

// Word numbers the adapter relies on.
static_assert(offsetof(NeGeneratedNetwork, counts) == 4 * 8);
static_assert(offsetof(NeGeneratedNetwork, flags) == 35 * 8);
static_assert(offsetof(NeGeneratedNetwork, release) == 36 * 8);
static_assert(offsetof(NeGeneratedNetwork, methods) == 38 * 8);
static_assert(offsetof(NeGeneratedNetwork, allocators) == 158 * 8);
static_assert(offsetof(NeGeneratedNetwork, forward_411) == 278 * 8);
static_assert(offsetof(NeGeneratedNetwork, tables) == 279 * 8);
static_assert(offsetof(NeGeneratedNetwork, forward_413) == 300 * 8);
static_assert(offsetof(NeGeneratedNetwork, copy) == 301 * 8);
static_assert(offsetof(NeGeneratedNetwork, refresh_parameters) == 303 * 8);
static_assert(offsetof(NeGeneratedNetwork, aux) == 304 * 8);
static_assert(offsetof(NeGeneratedNetwork, ref_count) == 306 * 8);
static_assert(offsetof(NeGeneratedNetwork, allocator) == 307 * 8);
static_assert(offsetof(NeGeneratedNetwork, plant_data) == 309 * 8);

// Count k (4..34) by its word number; 0 for any other k.
inline uint64_t ne_generated_network_count(const NeGeneratedNetwork* network, int k) {
    return k >= 4 && k <= 34 ? network->counts[k - 4] : 0;
}

// Tables by number: equation records are table 0 (G-word 279), and so on.
inline const void* ne_generated_network_table(const NeGeneratedNetwork* network, int table) {
    return table >= 0 && table < NE_NETWORK_TABLE_COUNT ? network->tables[table] : nullptr;
}

// Sum over the descriptors of rows x columns.
uint64_t ne_generated_network_width(const NeIoVariable* descriptors, uint64_t count);

// The twenty lengths of the network's extended argument block: count 10, count 9, 1,
// input width twice, counts 4, 5, 25, 11, 12, 26, 1, counts 27 to 34.
NeDaeSizesExt ne_generated_network_arg_sizes(const NeGeneratedNetwork* network);

// The hooks every builder installs.
void ne_generated_network_release(NeGeneratedNetwork* network);
NeGeneratedNetwork* ne_generated_network_add_ref(NeGeneratedNetwork* network);
// Every network answers with itself after adding a reference, whatever the flag.
NeGeneratedNetwork* ne_generated_network_copy(NeGeneratedNetwork* network, uint8_t flag);
// Copies as many reals as the result counts from the block's variables (vector 5).
int32_t ne_generated_network_copy_states(NeGeneratedNetwork* network, const NeDaeArgsExt* args,
                                         PmRealVector* result, uint8_t flag);
void ne_generated_network_release_if_set(NeGeneratedNetwork* network);
NeGeneratedNetwork* ne_generated_network_add_ref_if_set(NeGeneratedNetwork* network);

// Method j and allocator j through the record.
int32_t ne_generated_network_evaluate(NeGeneratedNetwork* network, int j, const NeDaeArgsExt* args,
                                      void* result);
void* ne_generated_network_allocate(NeGeneratedNetwork* network, int j, PmAllocator* allocator);

// The shape of a method's result, for plants that describe their allocators by a table:
// kind 'P' a rows x columns pattern with nnz entries, 'R', 'I', 'B' a real, int or flag
// vector of rows entries.
struct NeNetworkResultShape {
    char kind;
    uint32_t rows;
    uint32_t columns;
    uint32_t nnz;
};
// A new zero-filled result of that shape; NULL when the allocation fails.
void* ne_generated_network_result_new(const NeNetworkResultShape& shape, PmAllocator* allocator);
// Writes a result of that shape as all zero (a pattern's column starts and rows, a vector's
// entries): a method writes its whole result, as the engine may hand it a result of its own.
void ne_generated_network_write_zero(void* result, const NeNetworkResultShape& shape);

// A zero-filled record with the given allocator copied in, reference count 1 and the
// four hooks above installed; NULL when the allocation fails. Builders fill the rest.
NeGeneratedNetwork* ne_generated_network_new(PmAllocator* allocator);
