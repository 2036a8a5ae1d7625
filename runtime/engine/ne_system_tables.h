#pragma once
// Descriptor records of a network system: the constant tables that the
// generated network supplies and that transform stages pass on or replace.
// Every record is a run of 64-bit words; fields the engine does not read are
// kept by their kind only.

#include <cstddef>
#include <cstdint>

// One per equation (nine words).
struct NeEquationRecord {
    const char* name;
    uint64_t word1;
    uint32_t flags;           // bit 3; bit 4 time-domain part; bit 6 frequency-time Jacobian
    uint32_t freq_domain;     // non-zero: a frequency-domain equation
    const char* block_path;   // component that owns the equation
    uint64_t location_count;  // source locations of the equation
    uint64_t first_location;  // index into the equation location table
    uint8_t marker;
    uint8_t pad6[7];
    double value;
    const char* unit;
};
static_assert(sizeof(NeEquationRecord) == 9 * 8);
static_assert(offsetof(NeEquationRecord, block_path) == 3 * 8);
static_assert(offsetof(NeEquationRecord, location_count) == 4 * 8);
static_assert(offsetof(NeEquationRecord, first_location) == 5 * 8);

inline constexpr uint32_t NE_EQUATION_TIME_DOMAIN = 1u << 4;
inline constexpr uint32_t NE_EQUATION_FREQTIME_JACOBIAN = 1u << 6;

// One per initial-value target expression (six words).
struct NeTargetRecord {
    uint64_t word0;
    uint64_t word1;
    uint8_t flags;  // bit 0 selects the target-expression entries of the initialisation classes
    uint8_t pad2[7];
    uint64_t word3;
    uint64_t word4;
    uint64_t word5;
};
static_assert(sizeof(NeTargetRecord) == 6 * 8 && offsetof(NeTargetRecord, flags) == 2 * 8);

// One per continuous variable, and one per real discrete state (twelve words).
struct NeVariableRecord {
    const char* name;
    const void* pointer;
    uint32_t flags;  // bit 5: may take part in the frequency-time Jacobian
    uint32_t pad2;
    const char* block_path;  // "NONE" for variables that the engine adds
    double nominal;
    const char* unit;
    double start;
    uint8_t flag_a;
    uint8_t flag_b;
    uint8_t pad7[6];
    uint64_t count_a;
    uint64_t count_b;
    int32_t priority;  // initialisation priority class
    int32_t pad10;
    const char* description;
};
static_assert(sizeof(NeVariableRecord) == 12 * 8);
static_assert(offsetof(NeVariableRecord, start) == 6 * 8);
static_assert(offsetof(NeVariableRecord, priority) == 10 * 8);

inline constexpr uint32_t NE_VARIABLE_FREQTIME_JACOBIAN = 1u << 5;

// One per mode (five words).
struct NeModeRecord {
    const char* name;
    uint64_t word1;
    const char* block_path;
    int32_t start_mode;
    int32_t pad3;
    const char* name2;
};
static_assert(sizeof(NeModeRecord) == 5 * 8 && offsetof(NeModeRecord, start_mode) == 3 * 8);

// Zero-crossing and assertion records share this eight-word layout.
struct NeAssertionRecord {
    const char* block_path;
    uint64_t location_count;
    uint64_t first_location;  // index into the matching location table
    const char* component;
    const char* source_path;
    uint8_t warning;  // assertions: 0 error, non-zero warning
    uint8_t pad5[7];
    const char* message_prefix;  // may be empty
    const char* message_id;
};
static_assert(sizeof(NeAssertionRecord) == 8 * 8 && offsetof(NeAssertionRecord, warning) == 5 * 8);

// A source location (six words).
struct NeLocationRecord {
    const char* file_path;
    uint64_t start_line;
    uint64_t start_column;
    uint64_t end_line;
    uint64_t end_column;
    int32_t protected_flag;  // non-zero: the location must not be shown
    int32_t pad5;
};
static_assert(sizeof(NeLocationRecord) == 6 * 8 && offsetof(NeLocationRecord, end_line) == 3 * 8);

// One per named network quantity of the record table (eleven words).
struct NeQuantityRecord {
    const char* path;
    const char* block_path;
    uint64_t rows;
    uint64_t columns;
    const char* unit;
    double scale;
    const char* unit2;
    int32_t int_a;
    int32_t int_b;
    uint64_t word8;
    uint8_t flag_a;
    uint8_t report;  // selects the quantity for the convergence report
    uint8_t pad9[6];
    const char* description;
};
static_assert(sizeof(NeQuantityRecord) == 11 * 8 &&
              offsetof(NeQuantityRecord, report) == 9 * 8 + 1);

// One per parameter of a parameter vector (five words).
struct NeParameterRecord {
    const char* identifier;
    const char* block_path;
    const char* text;
    uint64_t word3;
    uint64_t word4;
};
static_assert(sizeof(NeParameterRecord) == 5 * 8);

// An input or output block (five words); its width is rows x columns.
struct NeIoVariable {
    const char* name;
    uint64_t rows;
    uint64_t columns;
    const char* unit;
    const char* name2;
};
static_assert(sizeof(NeIoVariable) == 5 * 8);
