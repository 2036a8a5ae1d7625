// The data-driven builder of a generated mechanism record. A mechanism plant is a constant
// SmMechanismDescription (sizes, descriptors, names and units, kinematic tables, workspace
// sizes, handlers, methods) plus its few functions; sm_mechanism_create fills a new record
// through the fixed initialiser sequence and wraps it into its solver record.
#pragma once
#include <cstdint>
#include <span>

#include "runtime/multibody/sm_mechanism.h"

// Constant tables of a kinematic record. Both records of a mechanism share them.
struct SmKinematicTables {
    int32_t kind_codes[4];
    double tolerance;
    uint64_t position_coords, velocity_coords, solve_length, first_free, unused_count;
    uint64_t joint_count, block_count, constraint_rows;
    std::span<const SmPair> joint_keys;       // ascending {joint identifier, joint index}
    std::span<const uint64_t> joint_offsets;  // joint count + 1
    std::span<const SmPair> value_ranges;
    std::span<const SmPair> coord_ranges;
    std::span<const uint64_t> extra_entries;
    std::span<const uint64_t> angles;
    std::span<const uint64_t> block_velocity_rows;  // block count
    std::span<const uint64_t> velocity_index;       // velocity-coordinate count
    std::span<const uint64_t> block_coords;
    std::span<const uint64_t> block_offsets;  // block count + 1
};

// Lengths of the 49 workspace arrays, in workspace order.
struct SmWorkspaceSizes {
    uint64_t length[49];
};

struct SmIoDescription {
    const char* name;
    const char* unit;
    uint64_t rows, columns;
};

// A plant's constant tables of assertions (eight words) and zero crossings (six words); the
// two words after the block path are skipped.
struct SmAssertionEntry {
    const char* block_path;
    uint64_t skipped[2];
    const char* component;
    const char* source_file;
    uint8_t flag;
    const char* message;
    const char* message_id;
};
static_assert(sizeof(SmAssertionEntry) == 8 * 8);
struct SmZeroCrossingEntry {
    const char* block_path;
    uint64_t skipped[2];
    const char* component;
    const char* source_file;
    int32_t value;
};
static_assert(sizeof(SmZeroCrossingEntry) == 6 * 8);

struct SmMechanismDescription {
    uint64_t state_count, assembly_length, extra_count, mode_count, zero_crossing_count;
    uint64_t input_count, output_count, size_word_7;
    int32_t index_words[4];
    uint64_t descriptor_base, target_count;
    std::span<const SmStateDescriptor> descriptors;  // descriptor_base + 2 target_count
    std::span<const int32_t> state_index_map;        // solve-vector entry of each state; empty: i
    std::span<const int32_t> target_indices;         // input of each target
    std::span<const SmAssertionEntry> assertions;
    std::span<const SmZeroCrossingEntry> zero_crossings;
    std::span<const char*const> state_names, state_paths;
    std::span<const int32_t> array_widths, array_lengths;
    std::span<const char* const> array_names;
    std::span<const SmIoDescription> inputs, outputs;
    uint64_t input_width;
    std::span<const int32_t> input_ints;   // per input; empty: zeros
    std::span<const uint8_t> input_flags;  // per input; empty: zeros
    // output_count x (input_count x input_width) entries, by input column (entry
    // c * output_count + j: output j depends on input entry c); empty: none.
    std::span<const uint8_t> feedthrough;
    SmKinematicTables kinematics;
    SmWorkspaceSizes workspace;
    SmKinematicHandlers assembly_handlers, runtime_handlers;
    SmMechanismMethods methods;
};

// A zero-filled record from the default allocator, filled and wrapped; NULL when the record or
// its solver record cannot be allocated. A part the heap cannot give throws std::bad_alloc, the
// record freed first.
NeSolver* sm_mechanism_create(const SmMechanismDescription* d);
// The initialiser sequence, in order, over a zero-filled record. A part the heap cannot give
// throws std::bad_alloc, leaving the record as far as it was filled for sm_mechanism_destroy.
void sm_mechanism_init(SmGeneratedMechanism* m, const SmMechanismDescription* d);
void sm_mechanism_init_sizes(SmGeneratedMechanism* m, const SmMechanismDescription* d);
void sm_mechanism_init_states(SmGeneratedMechanism* m, const SmMechanismDescription* d);
void sm_mechanism_init_assertions(SmGeneratedMechanism* m, const SmMechanismDescription* d);
void sm_mechanism_init_modes(SmGeneratedMechanism* m, const SmMechanismDescription* d);
void sm_mechanism_init_zero_crossings(SmGeneratedMechanism* m, const SmMechanismDescription* d);
void sm_mechanism_init_state_names(SmGeneratedMechanism* m, const SmMechanismDescription* d);
void sm_mechanism_init_arrays(SmGeneratedMechanism* m, const SmMechanismDescription* d);
void sm_mechanism_init_io(SmGeneratedMechanism* m, const SmMechanismDescription* d);
void sm_mechanism_init_input_ints(SmGeneratedMechanism* m, const SmMechanismDescription* d);
void sm_mechanism_init_flags(SmGeneratedMechanism* m, const SmMechanismDescription* d);
void sm_mechanism_init_work(SmGeneratedMechanism* m, const SmMechanismDescription* d);
void sm_mechanism_init_kinematics(SmGeneratedMechanism* m, const SmMechanismDescription* d);
void sm_mechanism_init_methods(SmGeneratedMechanism* m, const SmMechanismDescription* d);
void sm_mechanism_init_user_data(SmGeneratedMechanism* m, const SmMechanismDescription* d);

// Fills one kinematic record: a new workspace, the kind codes, tolerance, counts, tables,
// workspace array lengths and handlers; the context stays NULL.
void sm_kinematic_record_fill(SmKinematicRecord* r, const SmKinematicTables* t,
                              const SmWorkspaceSizes* sizes, const SmKinematicHandlers* h);
// The input or output table: name and unit arrays, every text duplicated, descriptors
// pointing into them. Count 0 leaves the arrays NULL.
void sm_mechanism_set_io_variables(uint64_t count, const SmIoDescription* io, bool is_input,
                                   SmGeneratedMechanism* m);
// {length + 1, copy of the text} from the default allocator.
PmCharVector sm_make_string(const char* text);
