#pragma once
// Simulation data: the channel through which the target code hands a simulator
// the time, states, work areas, inputs and host flags of one call and receives
// its outputs, derivatives and other results. Views never own what they point
// to and are valid for one call.

#include <cstddef>
#include <cstdint>

struct NeDiagNode;

// A view of count doubles; NeSimIntView the same over 32-bit integers.
struct NeSimView {
    uint64_t count;
    double* data;
};
struct NeSimIntView {
    uint64_t count;
    int32_t* data;
};
// The shape of a sparsity pattern, without ownership.
struct NeSimPatternView {
    uint64_t columns;
    uint64_t rows;
    int32_t* column_starts;  // columns + 1
    int32_t* row_indices;
};

inline constexpr int NE_SIM_DATA_FLAG_COUNT = 8;

// Items in record order; zero-filled at creation.
struct NeSimDataPrivate {
    NeSimView time;              // view 1
    NeSimView states;            // view 2
    NeSimIntView discrete_a;     // view 3: integer work area
    NeSimView discrete_b;        // view 4: real work area
    NeSimIntView sample_hits;    // view 5
    NeSimView outputs;           // view 6
    NeSimView derivatives;       // view 7
    NeSimView zero_crossings;    // view 8
    NeSimView mass_values;       // view 9
    NeSimView inputs;            // view 10
    NeSimIntView input_offsets;  // view 11: port starts, then the total width
    NeSimView aux_values;        // view 12
    NeSimView start_vector_a;    // view 13
    NeSimView start_vector_b;    // view 14
    uint8_t flag[NE_SIM_DATA_FLAG_COUNT];
    uint8_t result_flag;  // set when a re-initialisation changed the states
    // Set by ne_sim_data_keep_installed: the owner never replaces the installed accessors.
    // In the record's padding, outside the items the accessors hand out.
    uint8_t installed_kept;
    uint8_t pad[6];
    NeSimView derivatives_alt;          // view 15
    NeSimView matrix_a_values;          // view 16
    NeSimView matrix_b_values;          // view 17
    NeSimPatternView mass_pattern;      // pattern view 1
    NeSimPatternView matrix_a_pattern;  // pattern view 2
    NeSimPatternView matrix_b_pattern;  // pattern view 3
};
static_assert(offsetof(NeSimDataPrivate, flag) == 14 * 16);
static_assert(offsetof(NeSimDataPrivate, result_flag) == 14 * 16 + 8);
static_assert(offsetof(NeSimDataPrivate, installed_kept) == 14 * 16 + 9);
static_assert(offsetof(NeSimDataPrivate, derivatives_alt) == 15 * 16);
static_assert(offsetof(NeSimDataPrivate, mass_pattern) == 18 * 16);
static_assert(sizeof(NeSimDataPrivate) == 18 * 16 + 3 * 32);

struct NeSimData;
typedef uint8_t* (*NeSimDataFlagAccessor)(NeSimData* self);

// Thirty operations in slot order, then the private record. Accessor k returns
// a pointer to its item, through which the caller both reads and writes.
struct NeSimData {
    NeSimView* (*time)(NeSimData* self);                     // 0
    NeSimView* (*states)(NeSimData* self);                   // 1
    NeSimIntView* (*discrete_a)(NeSimData* self);            // 2
    NeSimView* (*discrete_b)(NeSimData* self);               // 3
    NeSimIntView* (*sample_hits)(NeSimData* self);           // 4
    NeSimView* (*outputs)(NeSimData* self);                  // 5
    NeSimView* (*derivatives)(NeSimData* self);              // 6
    NeSimView* (*zero_crossings)(NeSimData* self);           // 7
    NeSimView* (*derivatives_alt)(NeSimData* self);          // 8
    NeSimView* (*aux_values)(NeSimData* self);               // 9
    NeSimPatternView* (*mass_pattern)(NeSimData* self);      // 10
    NeSimView* (*mass_values)(NeSimData* self);              // 11
    NeSimPatternView* (*matrix_a_pattern)(NeSimData* self);  // 12
    NeSimView* (*matrix_a_values)(NeSimData* self);          // 13
    NeSimPatternView* (*matrix_b_pattern)(NeSimData* self);  // 14
    NeSimView* (*matrix_b_values)(NeSimData* self);          // 15
    NeSimView* (*start_vector_a)(NeSimData* self);           // 16
    NeSimView* (*start_vector_b)(NeSimData* self);           // 17
    NeSimView* (*inputs)(NeSimData* self);                   // 18
    NeSimIntView* (*input_offsets)(NeSimData* self);         // 19
    NeSimDataFlagAccessor flag[NE_SIM_DATA_FLAG_COUNT];      // 20 to 27
    uint8_t* (*result_flag)(NeSimData* self);                // 28
    void (*destroy)(NeSimData* self);                        // 29
    NeSimDataPrivate* priv;
};
static_assert(offsetof(NeSimData, inputs) == 18 * 8);
static_assert(offsetof(NeSimData, flag) == 20 * 8);
static_assert(offsetof(NeSimData, result_flag) == 28 * 8);
static_assert(offsetof(NeSimData, destroy) == 29 * 8);
static_assert(offsetof(NeSimData, priv) == 30 * 8);

// New record from the default allocator, every view {0, NULL}; NULL when out of memory.
NeSimData* ne_sim_data_create();
// Operation 29: releases the private record, then the record.
void ne_sim_data_free(NeSimData* data);
// Calls the destroy operation unless data is NULL.
void ne_sim_data_destroy(NeSimData* data);

// The installed accessors, by name.
NeSimView* ne_sim_data_time(NeSimData* data);
NeSimView* ne_sim_data_states(NeSimData* data);
NeSimIntView* ne_sim_data_discrete_a(NeSimData* data);
NeSimView* ne_sim_data_discrete_b(NeSimData* data);
NeSimIntView* ne_sim_data_sample_hits(NeSimData* data);
NeSimView* ne_sim_data_outputs(NeSimData* data);
NeSimView* ne_sim_data_derivatives(NeSimData* data);
NeSimView* ne_sim_data_zero_crossings(NeSimData* data);
NeSimView* ne_sim_data_derivatives_alt(NeSimData* data);
NeSimView* ne_sim_data_aux_values(NeSimData* data);
NeSimPatternView* ne_sim_data_mass_pattern(NeSimData* data);
NeSimView* ne_sim_data_mass_values(NeSimData* data);
NeSimPatternView* ne_sim_data_matrix_a_pattern(NeSimData* data);
NeSimView* ne_sim_data_matrix_a_values(NeSimData* data);
NeSimPatternView* ne_sim_data_matrix_b_pattern(NeSimData* data);
NeSimView* ne_sim_data_matrix_b_values(NeSimData* data);
NeSimView* ne_sim_data_start_vector_a(NeSimData* data);
NeSimView* ne_sim_data_start_vector_b(NeSimData* data);
NeSimView* ne_sim_data_inputs(NeSimData* data);
NeSimIntView* ne_sim_data_input_offsets(NeSimData* data);
uint8_t* ne_sim_data_flag_0(NeSimData* data);
uint8_t* ne_sim_data_flag_1(NeSimData* data);
uint8_t* ne_sim_data_flag_2(NeSimData* data);
uint8_t* ne_sim_data_flag_3(NeSimData* data);
uint8_t* ne_sim_data_flag_4(NeSimData* data);
uint8_t* ne_sim_data_flag_5(NeSimData* data);
uint8_t* ne_sim_data_flag_6(NeSimData* data);
uint8_t* ne_sim_data_flag_7(NeSimData* data);
uint8_t* ne_sim_data_result_flag(NeSimData* data);

// Marks a record from ne_sim_data_create whose owner never replaces its accessors (the frame's),
// so that callers reading many items at every call read them in place without asking.
inline void ne_sim_data_keep_installed(NeSimData* data) { data->priv->installed_kept = 1; }

// The record's own items when its owner keeps the installed accessors; NULL otherwise, when
// every item must be asked for through its accessor.
inline NeSimDataPrivate* ne_sim_data_kept_items(NeSimData* data) {
    NeSimDataPrivate* p = data->priv;
    return p != nullptr && p->installed_kept != 0 ? p : nullptr;
}

// Flag byte k (0..7) of the record: read in place when own holds its kept items (from
// ne_sim_data_kept_items), else through its accessor.
inline uint8_t ne_sim_data_flag_of(NeSimData* data, const NeSimDataPrivate* own, int k) {
    return own != nullptr ? own->flag[k] : *data->flag[k](data);
}

// The record's own items when every view accessor is the installed one, so that a caller
// reading many views at every call may read them in place; NULL for a record with accessors
// of its own, which must be asked. A kept record answers at once.
inline NeSimDataPrivate* ne_sim_data_default_items(NeSimData* data) {
    if (NeSimDataPrivate* p = ne_sim_data_kept_items(data)) return p;
    const bool defaults =
        data->time == ne_sim_data_time && data->states == ne_sim_data_states &&
        data->discrete_a == ne_sim_data_discrete_a && data->discrete_b == ne_sim_data_discrete_b &&
        data->sample_hits == ne_sim_data_sample_hits && data->inputs == ne_sim_data_inputs &&
        data->input_offsets == ne_sim_data_input_offsets;
    return defaults ? data->priv : nullptr;
}

// The static text buffer whose address the target code hands to the host as
// the block's error status: at most 1023 characters and a terminating zero.
inline constexpr size_t NE_MESSAGE_BUFFER_SIZE = 1024;
char* ne_message_buffer();

// Renders the tree from its root view into the message buffer (cut to 1023
// characters) and returns the buffer.
char* ne_diag_text_to_buffer(const NeDiagNode* root_view);

// The solver-mismatch sentence in the message buffer (bounded by the buffer).
char* ne_inconsistent_solver_message(const char* built_with, const char* top_model);
