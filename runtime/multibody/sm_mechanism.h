// The generated mechanism record: what a plant's generated code builds for one mechanism
// (sizes, state descriptors, name tables, input and output descriptors, working vectors and
// flags, the assembly and run-time kinematic records and fourteen method slots). Positions
// count 64-bit words; field names carry no numbers, the static_asserts below pin them.
// sm_mechanism_system_create (sm_mechanism_system.h) wraps a filled record into a NeSolver,
// whose slots the methods are installed into as they are.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_solver.h"
#include "runtime/engine/ne_system_tables.h"
#include "runtime/foundation/core/pm_vector.h"
#include "runtime/multibody/sm_array.h"
#include "runtime/multibody/sm_kinematic.h"

// An input or output descriptor; its texts point into the record's name arrays.
using SmIoVariable = NeIoVariable;

// The optional attached object (never present in this system's plants): notified at the
// second and third initial solves and at the settings check, cloned and destroyed with the
// record.
struct SmAttachedObject;
struct SmAttachedOps {
    void (*notify_first)(SmAttachedObject* self, int32_t flag);
    void (*notify_second)(SmAttachedObject* self, int32_t flag);
    void (*notify_third)(SmAttachedObject* self);
    void (*settings)(SmAttachedObject* self, int64_t network_identity);
    void (*settings_done)(SmAttachedObject* self);
    SmAttachedObject* (*clone)(const SmAttachedObject* self);
    void (*destroy)(SmAttachedObject* self);
};
struct SmAttachedObject {
    const SmAttachedOps* ops;
};

// The fourteen method slots, typed as the solver slots they are installed into.
struct SmMechanismMethods {
    int32_t (*probe_dependencies)(NeSolver* self, const NeParameterVectors* params);  // 0
    NeSolverOutputFn copy_modes;                                                      // 1
    NeSolverOutputFn dynamics;                                                        // 2
    NeSolverOutputFn state_tolerances;                                                // 3
    NeSolverOutputFn value_ranges;                                                    // 4
    NeSolverOutputFn outputs;                                                         // 5
    NeSolverOutputFn ints_hook;                                                       // 6
    NeSolverOutputFn signal_hook;                                                     // 7
    NeSolverSolveFn kinematic_solve;                                                  // 8
    NeSolverSolveFn kinematic_solve_modes;                                            // 9
    NeSolverSolveFn fallback;  // 10: only when state_count is 0
    NeSolverSolveFn assemble;  // 11
    int32_t (*default_a)(NeSolver* self, void* a, void* b, void* c);       // 12
    int32_t (*default_b)(NeSolver* self, const NeDaeArgs* args, void* c);  // 13
};
static_assert(sizeof(SmMechanismMethods) == 14 * 8);

// Second state-derivative operation, host-hook operation, last operation of the block.
struct SmExtraMethods {
    NeSolverOutputFn second_derivatives;
    int32_t (*host_hook)(NeSolver* self, const NeDaeArgs* args, void* argument);
    int32_t (*last)(NeSolver* self, void* a, void* b, void* c);
};

struct SmGeneratedMechanism {
    uint64_t state_count;
    uint64_t assembly_length;
    uint64_t extra_count;  // entries at the end of the assembly result copied to vector 6
    uint64_t mode_count;
    uint64_t zero_crossing_count;
    uint64_t input_count;
    uint64_t output_count;
    uint64_t size_word_7;  // nonzero: the fallback method runs the kinematic solve
    int32_t index_words[4];
    PmRealVector assembly_start;
    PmRealVector assembly_result;
    uint64_t descriptor_base;  // descriptors of the states; targets follow, two each
    uint64_t target_count;
    PmIntVector state_index_map;  // position of each state in assembly_result
    SmStateDescriptor* state_descriptors;
    SmAttachedObject* attached_object;
    uint64_t assertion_count;
    // Block path, component name, source file, message text, message identifier.
    PmCharVector* assertion_names[5];
    PmBoolVector assertion_flags;
    PmIntVector assembly_modes;
    PmIntVector last_modes;
    PmCharVector* zero_crossing_names[3];  // block path, component name, source file
    PmIntVector zero_crossing_ints;
    uint64_t named_state_count;
    PmCharVector* state_names;
    PmCharVector* state_paths;
    uint64_t array_count;
    PmIntVector array_widths;
    PmIntVector array_lengths;
    PmCharVector* array_names;
    uint64_t element_count;
    PmRealVector probe_values;  // empty: no probe
    SmRealIntArrays probe_scratch_a;
    SmRealIntArrays probe_scratch_b;
    uint64_t input_names_count;
    PmCharVector* input_names;
    PmCharVector* input_units;
    SmIoVariable* input_table;
    uint64_t output_names_count;
    PmCharVector* output_names;
    PmCharVector* output_units;
    SmIoVariable* output_table;
    PmIntVector input_ints;
    uint64_t input_width;
    PmBoolVector input_flags;
    PmBoolVector feedthrough_mask;  // entry c * output_count + j: output j depends on input c
    PmIntVector* counters;          // output-block number of each output, all 0
    int32_t output_mode;
    uint8_t flag_a;
    uint8_t flag_b;
    uint8_t evaluation_mode;
    uint8_t output_evaluation;
    uint8_t dynamics_cached;
    uint8_t flag_pad[7];
    PmRealVector dynamics_cache;
    SmKinematicRecord assembly_kinematics;
    SmKinematicRecord runtime_kinematics;
    PmIntVector target_indices;  // input of each assembly target (its rate: the tail's entry)
    SmMechanismMethods methods;
    SmExtraMethods extra_methods;
    void* user_data;
    void (*user_release)(void* data);
    void* (*user_copy)(const void* data);
};
static_assert(offsetof(SmGeneratedMechanism, index_words) == 8 * 8);
static_assert(offsetof(SmGeneratedMechanism, assembly_start) == 10 * 8);
static_assert(offsetof(SmGeneratedMechanism, state_descriptors) == 18 * 8);
static_assert(offsetof(SmGeneratedMechanism, assertion_names) == 21 * 8);
static_assert(offsetof(SmGeneratedMechanism, zero_crossing_names) == 32 * 8);
static_assert(offsetof(SmGeneratedMechanism, named_state_count) == 37 * 8);
static_assert(offsetof(SmGeneratedMechanism, element_count) == 46 * 8);
static_assert(offsetof(SmGeneratedMechanism, probe_scratch_a) == 49 * 8);
static_assert(offsetof(SmGeneratedMechanism, input_names_count) == 61 * 8);
static_assert(offsetof(SmGeneratedMechanism, output_table) == 68 * 8);
static_assert(offsetof(SmGeneratedMechanism, input_ints) == 69 * 8);
static_assert(offsetof(SmGeneratedMechanism, feedthrough_mask) == 74 * 8);
static_assert(offsetof(SmGeneratedMechanism, counters) == 76 * 8);
static_assert(offsetof(SmGeneratedMechanism, output_mode) == 77 * 8);
static_assert(offsetof(SmGeneratedMechanism, dynamics_cached) == 77 * 8 + 8);
static_assert(offsetof(SmGeneratedMechanism, dynamics_cache) == 79 * 8);
static_assert(offsetof(SmGeneratedMechanism, assembly_kinematics) == 81 * 8);
static_assert(offsetof(SmGeneratedMechanism, runtime_kinematics) == 153 * 8);
static_assert(offsetof(SmGeneratedMechanism, target_indices) == 225 * 8);
static_assert(offsetof(SmGeneratedMechanism, methods) == 227 * 8);
static_assert(offsetof(SmGeneratedMechanism, extra_methods) == 241 * 8);
static_assert(offsetof(SmGeneratedMechanism, user_data) == 244 * 8);
static_assert(sizeof(SmGeneratedMechanism) == 247 * 8);

// Number of state descriptors: the states' own, then two per assembly target.
inline uint64_t sm_mechanism_descriptor_count(const SmGeneratedMechanism* m) {
    return m->descriptor_base + 2 * m->target_count;
}
// The mechanism record behind a solver record built by sm_mechanism_system_create.
inline SmGeneratedMechanism* sm_mechanism_of(NeSolver* solver) {
    return static_cast<SmGeneratedMechanism*>(solver->w70_private);
}

// Releases everything the record owns (not the record itself).
void sm_mechanism_destroy(SmGeneratedMechanism* m);
// Releases everything the record owns and the record, from the default allocator.
void sm_mechanism_free(SmGeneratedMechanism* m);
// Deep copy into a zero-filled target that shares nothing with the source. A part the heap
// cannot copy throws std::bad_alloc, leaving the target for sm_mechanism_destroy.
void sm_mechanism_copy(const SmGeneratedMechanism* src, SmGeneratedMechanism* dst);

// The defaults of method slots 12 and 13.
int32_t sm_mechanism_noop(NeSolver* self, void* a, void* b, void* c);
int32_t sm_mechanism_zero(NeSolver* self, const NeDaeArgs* args, void* c);

// Adds a literal node (level 0) and returns its stored message identifier, the failure text
// that mechanism methods return.
const char* sm_raise_diagnostic(const char* id, const char* text, NeDiagTree* tree);
// The same over count pieces joined into the caller's buffer (sized by the caller).
const char* sm_raise_diagnostic_joined(const char* id, uint64_t count, const char* const* pieces,
                                       char* buffer, NeDiagTree* tree);
