#pragma once
// Result kind and size of each of the 103 network-system methods, as size-word
// numbers. The defaults allocate from this table; the pairing rule (the values
// of method k + 1 have the pattern of method k) is checked at compile time.

#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"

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

inline constexpr NeMethodShape ne_system_method_shapes[103] = {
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
    if (k < 0 || k >= 103 || ne_system_method_shapes[k].kind != NeResultKind::Real) return -1;
    if (k == 74 || k == 76 || k == 78 || k == 80) return k + 1;
    if (k > 0 && ne_system_method_shapes[k - 1].kind == NeResultKind::Pattern) return k - 1;
    return -1;
}

namespace ne_system_shape_detail {
// Every values method that follows a pattern is sized by that pattern's entries.
constexpr bool pairs_consistent() {
    int pairs = 0;
    for (int k = 0; k < 103; ++k) {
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
static_assert(ne_system_pattern_method(1) == 0 && ne_system_pattern_method(18) == 17 &&
              ne_system_pattern_method(74) == 75 && ne_system_pattern_method(31) == -1);
