#pragma once
// Simulation data: the channel through which the target code hands a simulator
// the time, states, work areas, inputs and host flags of one call and receives
// its outputs, derivatives and other results. Views never own what they point
// to and are valid for one call.

#include <cstddef>
#include <cstdint>

struct NeDiagNode;

struct NeSimRealView {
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
  NeSimRealView time;            // view 1
  NeSimRealView states;          // view 2
  NeSimIntView discrete_a;       // view 3: integer work area
  NeSimRealView discrete_b;      // view 4: real work area
  NeSimIntView sample_hits;      // view 5
  NeSimRealView outputs;         // view 6
  NeSimRealView derivatives;     // view 7
  NeSimRealView zero_crossings;  // view 8
  NeSimRealView mass_values;     // view 9
  NeSimRealView inputs;          // view 10
  NeSimIntView input_offsets;    // view 11: port starts, then the total width
  NeSimRealView aux_values;      // view 12
  NeSimRealView start_vector_a;  // view 13
  NeSimRealView start_vector_b;  // view 14
  uint8_t flag[NE_SIM_DATA_FLAG_COUNT];
  uint8_t result_flag;  // set when a re-initialisation changed the states
  uint8_t pad[7];
  NeSimRealView derivatives_alt;   // view 15
  NeSimRealView matrix_a_values;   // view 16
  NeSimRealView matrix_b_values;   // view 17
  NeSimPatternView mass_pattern;   // pattern view 1
  NeSimPatternView matrix_a_pattern;  // pattern view 2
  NeSimPatternView matrix_b_pattern;  // pattern view 3
};
static_assert(offsetof(NeSimDataPrivate, flag) == 14 * 16);
static_assert(offsetof(NeSimDataPrivate, result_flag) == 14 * 16 + 8);
static_assert(offsetof(NeSimDataPrivate, derivatives_alt) == 15 * 16);
static_assert(offsetof(NeSimDataPrivate, mass_pattern) == 18 * 16);
static_assert(sizeof(NeSimDataPrivate) == 18 * 16 + 3 * 32);

struct NeSimData;
typedef uint8_t* (*NeSimDataFlagAccessor)(NeSimData* self);

// Thirty operations in slot order, then the private record. Accessor k returns
// a pointer to its item, through which the caller both reads and writes.
struct NeSimData {
  NeSimRealView* (*time)(NeSimData* self);                 // 0
  NeSimRealView* (*states)(NeSimData* self);               // 1
  NeSimIntView* (*discrete_a)(NeSimData* self);            // 2
  NeSimRealView* (*discrete_b)(NeSimData* self);           // 3
  NeSimIntView* (*sample_hits)(NeSimData* self);           // 4
  NeSimRealView* (*outputs)(NeSimData* self);              // 5
  NeSimRealView* (*derivatives)(NeSimData* self);          // 6
  NeSimRealView* (*zero_crossings)(NeSimData* self);       // 7
  NeSimRealView* (*derivatives_alt)(NeSimData* self);      // 8
  NeSimRealView* (*aux_values)(NeSimData* self);           // 9
  NeSimPatternView* (*mass_pattern)(NeSimData* self);      // 10
  NeSimRealView* (*mass_values)(NeSimData* self);          // 11
  NeSimPatternView* (*matrix_a_pattern)(NeSimData* self);  // 12
  NeSimRealView* (*matrix_a_values)(NeSimData* self);      // 13
  NeSimPatternView* (*matrix_b_pattern)(NeSimData* self);  // 14
  NeSimRealView* (*matrix_b_values)(NeSimData* self);      // 15
  NeSimRealView* (*start_vector_a)(NeSimData* self);       // 16
  NeSimRealView* (*start_vector_b)(NeSimData* self);       // 17
  NeSimRealView* (*inputs)(NeSimData* self);               // 18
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
NeSimRealView* ne_sim_data_time(NeSimData* data);
NeSimRealView* ne_sim_data_states(NeSimData* data);
NeSimIntView* ne_sim_data_discrete_a(NeSimData* data);
NeSimRealView* ne_sim_data_discrete_b(NeSimData* data);
NeSimIntView* ne_sim_data_sample_hits(NeSimData* data);
NeSimRealView* ne_sim_data_outputs(NeSimData* data);
NeSimRealView* ne_sim_data_derivatives(NeSimData* data);
NeSimRealView* ne_sim_data_zero_crossings(NeSimData* data);
NeSimRealView* ne_sim_data_derivatives_alt(NeSimData* data);
NeSimRealView* ne_sim_data_aux_values(NeSimData* data);
NeSimPatternView* ne_sim_data_mass_pattern(NeSimData* data);
NeSimRealView* ne_sim_data_mass_values(NeSimData* data);
NeSimPatternView* ne_sim_data_matrix_a_pattern(NeSimData* data);
NeSimRealView* ne_sim_data_matrix_a_values(NeSimData* data);
NeSimPatternView* ne_sim_data_matrix_b_pattern(NeSimData* data);
NeSimRealView* ne_sim_data_matrix_b_values(NeSimData* data);
NeSimRealView* ne_sim_data_start_vector_a(NeSimData* data);
NeSimRealView* ne_sim_data_start_vector_b(NeSimData* data);
NeSimRealView* ne_sim_data_inputs(NeSimData* data);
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

// The static text buffer whose address the target code hands to the host as
// the block's error status: at most 1023 characters and a terminating zero.
inline constexpr size_t NE_MESSAGE_BUFFER_SIZE = 1024;
char* ne_message_buffer();

// Renders the tree from its root view into the message buffer (cut to 1023
// characters) and returns the buffer.
char* ne_diag_text_to_buffer(const NeDiagNode* root_view);

// The solver-mismatch sentence in the message buffer (bounded by the buffer).
char* ne_inconsistent_solver_message(const char* built_with, const char* top_model);
