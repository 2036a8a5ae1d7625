#pragma once
// Result kind and size of each of the 103 network-system methods, as size-word
// numbers. The defaults allocate from this table; the pairing rule (the values
// of method k + 1 have the pattern of method k) is checked at compile time.

#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"

inline constexpr int NE_SYSTEM_METHOD_COUNT = 103;

// Method numbers: the record's slot k is method k; each name keeps its number.
enum NeSystemMethodId : int32_t {
    NE_M0_MASS_PATTERN = 0,
    NE_M1_MASS_VALUES = 1,
    NE_M2_MASS_DX_PATTERN = 2,
    NE_M3_MASS_DX_VALUES = 3,
    NE_M4_MASS_DD_PATTERN = 4,
    NE_M5_MASS_DD_VALUES = 5,
    NE_M6_MASS_DU_PATTERN = 6,
    NE_M7_MASS_DU_VALUES = 7,
    NE_M8_MASS_DPARAM_PATTERN = 8,
    NE_M9_MASS_DPARAM_VALUES = 9,
    NE_M10_MASS_DT_PATTERN = 10,
    NE_M11_MASS_DT_VALUES = 11,
    NE_M12_RESIDUAL = 12,
    NE_M13_EQUATION_FLAGS_A = 13,
    NE_M14_EQUATION_FLAGS_B = 14,
    NE_M15_EQUATION_FLAGS_C = 15,
    NE_M16_EQUATION_FLAGS_D = 16,
    NE_M17_DFDX_PATTERN = 17,
    NE_M18_DFDX_VALUES = 18,
    NE_M19_DFDX_DPARAM_PATTERN = 19,
    NE_M20_DFDX_DPARAM_VALUES = 20,
    NE_M21_DFDX_EXT_PATTERN = 21,
    NE_M22_DFDU_PATTERN = 22,
    NE_M23_DFDU_VALUES = 23,
    NE_M24_DFDU_EXT_PATTERN = 24,
    NE_M25_DFDT_PATTERN = 25,
    NE_M26_DFDT_VALUES = 26,
    NE_M27_DF_EXTRA_PATTERN = 27,
    NE_M28_DF_EXTRA_VALUES = 28,
    NE_M29_DFDD_PATTERN = 29,
    NE_M30_DFDD_VALUES = 30,
    NE_M31_OUTPUTS = 31,
    NE_M32_DYDX_PATTERN = 32,
    NE_M33_DYDX_VALUES = 33,
    NE_M34_Y_VARS_A_PATTERN = 34,
    NE_M35_Y_VARS_B_PATTERN = 35,
    NE_M36_DYDU_PATTERN = 36,
    NE_M37_DYDU_VALUES = 37,
    NE_M38_Y_INPUTS_PATTERN = 38,
    NE_M39_Y_BLOCKS_PATTERN = 39,
    NE_M40_DYDT_PATTERN = 40,
    NE_M41_DYDT_VALUES = 41,
    NE_M42_G_RESIDUAL = 42,
    NE_M43_DGDX_PATTERN = 43,
    NE_M44_DGDX_VALUES = 44,
    NE_M45_DGDD_PATTERN = 45,
    NE_M46_DGDD_VALUES = 46,
    NE_M47_START_VALUES = 47,
    NE_M48_TARGET_RESIDUALS = 48,
    NE_M49_TARGET_DX_PATTERN = 49,
    NE_M50_TARGET_DX_VALUES = 50,
    NE_M51_TARGET_DD_PATTERN = 51,
    NE_M52_TARGET_DD_VALUES = 52,
    NE_M53_TARGET_DU_PATTERN = 53,
    NE_M54_TARGET_CLASSES = 54,
    NE_M55_TARGET_FLAGS_A = 55,
    NE_M56_TARGET_FLAGS_NO_XDOT = 56,
    NE_M57_TARGET_DXDOT_PATTERN = 57,
    NE_M58_TARGET_DXDOT_VALUES = 58,
    NE_M59_TARGET_DXDOT_DX_PATTERN = 59,
    NE_M60_TARGET_DXDOT_DX_VALUES = 60,
    NE_M61_TARGET_DXDOT_DD_PATTERN = 61,
    NE_M62_TARGET_DXDOT_DD_VALUES = 62,
    NE_M63_ZERO_CROSSINGS = 63,
    NE_M64_INT_ARGS = 64,
    NE_M65_INPUT_FLAGS = 65,
    NE_M66_NONCONST_DFDX = 66,
    NE_M67_NONCONST_DFDU = 67,
    NE_M68_NONCONST_DFDT = 68,
    NE_M69_EQUATION_FLAGS_E = 69,
    NE_M70_SAMPLE_OFFSETS = 70,
    NE_M71_SAMPLE_PERIODS = 71,
    NE_M72_FIXED_VARIABLES = 72,
    NE_M73_SELECTED_VARIABLES = 73,
    NE_M74_CONST_A_VALUES = 74,
    NE_M75_CONST_A_PATTERN = 75,
    NE_M76_CONST_B_VALUES = 76,
    NE_M77_CONST_B_PATTERN = 77,
    NE_M78_CONST_C_VALUES = 78,
    NE_M79_CONST_C_PATTERN = 79,
    NE_M80_CONST_D_VALUES = 80,
    NE_M81_CONST_D_PATTERN = 81,
    NE_M82_RUNTIME_ASSERTIONS = 82,
    NE_M83_PARAMETER_ASSERTIONS = 83,
    NE_M84_INITIAL_ASSERTIONS = 84,
    NE_M85_DELAY_UPDATE = 85,
    NE_M86_RECORD_VALUES_A = 86,
    NE_M87_RECORD_VALUES = 87,
    NE_M88_RECORD_FLAGS = 88,
    NE_M89_VARIABLE_TOLERANCES = 89,
    NE_M90_EQUATION_TOLERANCES = 90,
    NE_M91_LOWER_BOUNDS = 91,
    NE_M92_UPPER_BOUNDS = 92,
    NE_M93_DISCRETE_MASK_A = 93,
    NE_M94_MODE_MASK_A = 94,
    NE_M95_DISCRETE_MASK_B = 95,
    NE_M96_MODE_MASK_B = 96,
    NE_M97_REAL_EXTRAS = 97,
    NE_M98_INT_EXTRAS = 98,
    NE_M99_DISCRETE_VALUES_A = 99,
    NE_M100_MODE_VALUES_A = 100,
    NE_M101_DISCRETE_VALUES_B = 101,
    NE_M102_MODE_VALUES_B = 102,
};

enum class NeResultKind : uint8_t { Pattern, Real, Int, Bool };

// A zero-filled result of the kind (a pattern of rows x columns with nnz
// entries, or a vector of rows entries); NULL when memory runs out. Shared by
// the defaults of the system and solver records.
void* ne_result_allocate(NeResultKind kind, size_t rows, size_t columns, size_t nnz,
                         PmAllocator* allocator);
// Releases such a result; NULL is allowed.
void ne_result_free(NeResultKind kind, void* result, PmAllocator* allocator);

// A size of one (a single column) rather than a size word.
inline constexpr int NE_SIZE_ONE = -1;

struct NeMethodShape {
    NeResultKind kind;
    int rows;     // pattern: size word of its rows; vector: size word of its length
    int columns;  // pattern only: size word of its columns, or NE_SIZE_ONE
    int nnz;      // pattern only: size word of its stored-entry count
};

namespace ne_system_shape_detail {
constexpr NeMethodShape P(int r, int c, int z) { return {NeResultKind::Pattern, r, c, z}; }
constexpr NeMethodShape R(int n) { return {NeResultKind::Real, n, 0, 0}; }
constexpr NeMethodShape I(int n) { return {NeResultKind::Int, n, 0, 0}; }
constexpr NeMethodShape B(int n) { return {NeResultKind::Bool, n, 0, 0}; }
constexpr int ONE = NE_SIZE_ONE;
}  // namespace ne_system_shape_detail

inline constexpr NeMethodShape ne_system_method_shapes[NE_SYSTEM_METHOD_COUNT] = {
#define NE_S ne_system_shape_detail
    /*   0 */ NE_S::P(2, 1, 24),
    NE_S::R(24),  // mass matrix
    /*   2 */ NE_S::P(24, 1, 49),
    NE_S::R(49),  // d(mass values)/dx
    /*   4 */ NE_S::P(24, 6, 53),
    NE_S::R(53),  // ... /d(discrete states)
    /*   6 */ NE_S::P(24, 4, 50),
    NE_S::R(50),  // ... /du
    /*   8 */ NE_S::P(24, 84, 51),
    NE_S::R(51),  // ... /d(run-time parameters)
    /*  10 */ NE_S::P(24, NE_S::ONE, 52),
    NE_S::R(52),           // ... /dt
    /*  12 */ NE_S::R(2),  // residual F
    /*  13 */ NE_S::B(2),
    NE_S::B(2),
    NE_S::B(2),
    NE_S::B(2),
    /*  17 */ NE_S::P(2, 1, 25),
    NE_S::R(25),  // dF/dx
    /*  19 */ NE_S::P(25, 84, 32),
    NE_S::R(32),                  // d(dF/dx values)/d(parameters)
    /*  21 */ NE_S::P(2, 1, 26),  // extended x-Jacobian pattern
    /*  22 */ NE_S::P(2, 4, 27),
    NE_S::R(27),                  // dF/du
    /*  24 */ NE_S::P(2, 4, 28),  // extended u-Jacobian pattern
    /*  25 */ NE_S::P(2, NE_S::ONE, 29),
    NE_S::R(29),  // dF/dt
    /*  27 */ NE_S::P(2, 33, 30),
    NE_S::R(30),  // a further F-Jacobian
    /*  29 */ NE_S::P(2, 6, 31),
    NE_S::R(31),           // dF/d(discrete states)
    /*  31 */ NE_S::R(5),  // outputs y
    /*  32 */ NE_S::P(5, 1, 34),
    NE_S::R(34),  // dy/dx
    /*  34 */ NE_S::P(5, 1, 35),
    NE_S::P(5, 1, 36),  // output patterns over x
    /*  36 */ NE_S::P(5, 4, 37),
    NE_S::R(37),  // dy/du
    /*  38 */ NE_S::P(5, 4, 38),
    NE_S::P(5, 4, 39),  // input feedthrough
    /*  40 */ NE_S::P(5, NE_S::ONE, 40),
    NE_S::R(40),           // dy/dt
    /*  42 */ NE_S::R(1),  // g
    /*  43 */ NE_S::P(1, 1, 41),
    NE_S::R(41),  // dg/dx
    /*  45 */ NE_S::P(1, 6, 42),
    NE_S::R(42),            // dg/d(discrete states)
    /*  47 */ NE_S::R(2),   // start values
    /*  48 */ NE_S::R(22),  // target residuals
    /*  49 */ NE_S::P(22, 1, 43),
    NE_S::R(43),  // target Jacobian over x
    /*  51 */ NE_S::P(22, 6, 44),
    NE_S::R(44),                   // ... over discrete states
    /*  53 */ NE_S::P(22, 4, 48),  // ... pattern over u
    /*  54 */ NE_S::I(22),
    NE_S::B(22),
    NE_S::B(22),  // target classes and flags
    /*  57 */ NE_S::P(22, 1, 45),
    NE_S::R(45),  // target Jacobian over x'
    /*  59 */ NE_S::P(45, 1, 46),
    NE_S::R(46),  // its derivative over x
    /*  61 */ NE_S::P(45, 6, 47),
    NE_S::R(47),            // ... over discrete states
    /*  63 */ NE_S::R(11),  // zero-crossing signals
    /*  64 */ NE_S::I(7),
    NE_S::I(4),  // integer arguments, input flags
    /*  66 */ NE_S::B(2),
    NE_S::B(2),
    NE_S::B(2),
    NE_S::B(2),  // per-equation flags
    /*  70 */ NE_S::R(21),
    NE_S::R(21),  // sample offsets and periods
    /*  72 */ NE_S::B(1),
    NE_S::B(1),  // per-variable masks
    /*  74 */ NE_S::R(54),
    NE_S::P(1, 1, 54),  // constant matrices: values first
    /*  76 */ NE_S::R(55),
    NE_S::P(1, 4, 55),
    /*  78 */ NE_S::R(56),
    NE_S::P(1, NE_S::ONE, 56),
    /*  80 */ NE_S::R(57),
    NE_S::P(1, NE_S::ONE, 57),
    /*  82 */ NE_S::I(12),
    NE_S::I(13),
    NE_S::I(14),            // assertion states
    /*  85 */ NE_S::R(23),  // delay-history update
    /*  86 */ NE_S::R(59),
    NE_S::R(59),
    NE_S::B(59),  // record-table values and flags
    /*  89 */ NE_S::R(1),
    NE_S::R(2),  // tolerances
    /*  91 */ NE_S::R(1),
    NE_S::R(1),  // variable bounds
    /*  93 */ NE_S::B(6),
    NE_S::B(8),
    NE_S::B(6),
    NE_S::B(8),  // masks of discrete states, modes
    /*  97 */ NE_S::R(9),
    NE_S::I(10),  // argument vectors 8 and 9
    /*  99 */ NE_S::R(6),
    NE_S::I(8),
    NE_S::R(6),
    NE_S::I(8),  // discrete-state and mode values
#undef NE_S
};

// The pattern method that gives the sparsity of values method k, or -1 when k
// gives no values over a pattern. Values follow their pattern (k - 1), except
// for the four constant matrices, whose values come first (k + 1).
constexpr int ne_system_pattern_method(int k) {
    if (k < 0 || k >= NE_SYSTEM_METHOD_COUNT ||
        ne_system_method_shapes[k].kind != NeResultKind::Real)
        return -1;
    if (k == NE_M74_CONST_A_VALUES || k == NE_M76_CONST_B_VALUES || k == NE_M78_CONST_C_VALUES ||
        k == NE_M80_CONST_D_VALUES)
        return k + 1;
    if (k > 0 && ne_system_method_shapes[k - 1].kind == NeResultKind::Pattern) return k - 1;
    return -1;
}

namespace ne_system_shape_detail {
// Every values method that follows a pattern is sized by that pattern's entries.
constexpr bool pairs_consistent() {
    int pairs = 0;
    for (int k = 0; k < NE_SYSTEM_METHOD_COUNT; ++k) {
        const int p = ne_system_pattern_method(k);
        if (p < 0) continue;
        if (ne_system_method_shapes[k].rows != ne_system_method_shapes[p].nnz) return false;
        ++pairs;
    }
    return pairs == 26;
}
}  // namespace ne_system_shape_detail

static_assert(ne_system_shape_detail::pairs_consistent(),
              "values method sized by its pattern method's stored entries");
static_assert(ne_system_pattern_method(NE_M1_MASS_VALUES) == NE_M0_MASS_PATTERN &&
              ne_system_pattern_method(NE_M18_DFDX_VALUES) == NE_M17_DFDX_PATTERN &&
              ne_system_pattern_method(NE_M74_CONST_A_VALUES) == NE_M75_CONST_A_PATTERN &&
              ne_system_pattern_method(NE_M31_OUTPUTS) == -1);
