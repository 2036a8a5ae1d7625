// The initialiser sequence of a generated mechanism record.
#include <cstring>
#include <new>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/multibody/sm_kinematic_workspace.h"
#include "runtime/multibody/sm_mechanism_builder.h"
#include "runtime/multibody/sm_mechanism_system.h"

namespace {

// Every allocation and release in this file goes through the default allocator, so the record's
// own release can free what was made here.
PmAllocator* heap() { return pm_default_allocator(); }

// Built whole or not at all: a name array is freed here when one of its texts fails.
template <class Text>
PmCharVector* names_of(size_t count, Text text) {
    // An empty list is stored as a null pointer, not as an empty allocation.
    if (count == 0) return nullptr;
    PmCharVector* out = pm_alloc<PmCharVector>(heap(), count);
    sm_made(out != nullptr);
    for (size_t i = 0; i < count; ++i) {
        // A text whose copy failed shows up as a null data pointer, which is what sm_make_string
        // returns when its allocation is refused.
        out[i] = sm_make_string(text(i));
        if (out[i].data == nullptr) {
            // Releases the i texts made so far and then the array itself, so the exception leaves
            // nothing from this call behind.
            for (size_t j = 0; j < i; ++j) pm_char_vector_release(&out[j], heap());
            pm_release(heap(), out);
            throw std::bad_alloc();
        }
    }
    return out;
}

PmCharVector* name_array(std::span<const char* const> texts) {
    return names_of(texts.size(), [&](size_t i) { return texts[i]; });
}

// Builds a name array from one text field of each entry, selected by a member pointer. This lets
// one entry list fill several parallel name arrays.
template <class Entry, class Field>
PmCharVector* name_array(std::span<const Entry> entries, Field field) {
    return names_of(entries.size(), [&](size_t i) { return entries[i].*field; });
}

// Each vector is zero-filled to n entries, and a nonzero return from the init call is treated as
// failure.
void real_zeros(PmRealVector* v, uint64_t n) { sm_made(pm_real_vector_init(v, n, heap()) == 0); }
void int_zeros(PmIntVector* v, uint64_t n) { sm_made(pm_int_vector_init(v, n, heap()) == 0); }
void bool_zeros(PmBoolVector* v, uint64_t n) { sm_made(pm_bool_vector_init(v, n, heap()) == 0); }

void int_copy(PmIntVector* v, std::span<const int32_t> src) {
    int_zeros(v, src.size());
    // The copy stops at whichever of src and v is shorter.
    for (size_t i = 0; i < src.size() && i < v->count; ++i) v->data[i] = src[i];
}

// The array starts empty, is reserved once and is then pushed one entry at a time, so its length
// ends up equal to src.size().
void fill_words(SmWordArray* a, std::span<const uint64_t> src) {
    sm_word_array_init(a, 0, 0);
    sm_word_array_reserve(a, src.size());
    for (uint64_t w : src) sm_word_array_push(a, w);
}
void fill_pairs(SmPairArray* a, std::span<const SmPair> src) {
    const SmPair z{0, 0};
    sm_pair_array_init(a, 0, &z);
    sm_pair_array_reserve(a, src.size());
    for (const SmPair& p : src) sm_pair_array_push(a, &p);
}

// Workspace arrays by kind, sized as the filler states.
void sized(SmByteArray& a, uint64_t n) { sm_byte_array_init(&a, n); }
void sized(SmRealArray& a, uint64_t n) { sm_real_array_init(&a, n, 0.0); }
void sized(SmIntArray& a, uint64_t n) { sm_int_array_init(&a, n, 0); }
void sized(SmWordArray& a, uint64_t n) { sm_word_array_init(&a, n, 0); }
void sized(SmPairArray& a, uint64_t n) {
    const SmPair z{0, 0};
    sm_pair_array_init(&a, n, &z);
}

}  // namespace

PmCharVector sm_make_string(const char* text) {
    PmCharVector v{0, nullptr};
    // A null text is stored as a zero-length text. n counts the terminator, so a one-element
    // vector holds only '\0'. If the allocation is refused, the returned vector is {0, nullptr}.
    const char* t = text ? text : "";
    const size_t n = std::strlen(t) + 1;
    if (pm_char_vector_init(&v, n, heap()) == 0) std::memcpy(v.data, t, n);
    return v;
}

void sm_mechanism_set_io_variables(uint64_t count, const SmIoDescription* io, bool is_input,
                                   SmGeneratedMechanism* m) {
    // Stored as each is made, so that the record's release frees them when a later one fails.
    PmCharVector*& names = is_input ? m->input_names : m->output_names;
    PmCharVector*& units = is_input ? m->input_units : m->output_units;
    SmIoVariable*& table = is_input ? m->input_table : m->output_table;
    (is_input ? m->input_names_count : m->output_names_count) = count;
    names = nullptr;
    units = nullptr;
    table = nullptr;
    if (count == 0) return;
    const std::span<const SmIoDescription> all(io, count);
    names = name_array(all, &SmIoDescription::name);
    units = name_array(all, &SmIoDescription::unit);
    table = pm_alloc<SmIoVariable>(heap(), count);
    sm_made(table != nullptr);
    // Each table entry points into the names and units arrays, so the entries are valid only while
    // those arrays live. name2 repeats the name pointer.
    for (uint64_t i = 0; i < count; ++i) {
        table[i].name = names[i].data;
        table[i].rows = io[i].rows;
        table[i].columns = io[i].columns;
        table[i].unit = units[i].data;
        table[i].name2 = table[i].name;
    }
}

void sm_kinematic_record_fill(SmKinematicRecord* r, const SmKinematicTables* t,
                              const SmWorkspaceSizes* sizes, const SmKinematicHandlers* h) {
    // The workspace is taken from the record first. After the scalar fields and the table arrays
    // are copied, its arrays are sized at the end.
    SmKinematicWorkspace* ws = sm_kinematic_workspace_alloc(r);
    std::memcpy(r->kind_codes, t->kind_codes, sizeof r->kind_codes);
    r->tolerance = t->tolerance;
    r->position_coords = t->position_coords;
    r->velocity_coords = t->velocity_coords;
    r->solve_length = t->solve_length;
    r->first_free = t->first_free;
    r->unused_count = t->unused_count;
    r->joint_count = t->joint_count;
    r->block_count = t->block_count;
    r->constraint_rows = t->constraint_rows;
    fill_pairs(&r->joint_keys, t->joint_keys);
    fill_words(&r->joint_offsets, t->joint_offsets);
    fill_pairs(&r->value_ranges, t->value_ranges);
    fill_pairs(&r->coord_ranges, t->coord_ranges);
    fill_words(&r->extra_entries, t->extra_entries);
    fill_words(&r->angles, t->angles);
    fill_words(&r->block_velocity_rows, t->block_velocity_rows);
    // marks gets one entry per constraint row, each set to 1.
    sm_int_array_init(&r->marks, t->constraint_rows, 1);
    fill_words(&r->velocity_index, t->velocity_index);
    fill_words(&r->block_coords, t->block_coords);
    fill_words(&r->block_offsets, t->block_offsets);
    int k = 0;
    // k counts the arrays in the order sm_workspace_for_each visits them, so sizes->length must
    // list the sizes in that same order.
    sm_workspace_for_each(ws, ws, [&](auto& a, auto&) { sized(a, sizes->length[k++]); });
    r->h = *h;
    // The handlers are copied by value, and the context starts empty.
    r->context = nullptr;
}

void sm_mechanism_init_sizes(SmGeneratedMechanism* m, const SmMechanismDescription* d) {
    m->state_count = d->state_count;
    m->assembly_length = d->assembly_length;
    m->extra_count = d->extra_count;
    m->mode_count = d->mode_count;
    m->zero_crossing_count = d->zero_crossing_count;
    m->input_count = d->input_count;
    m->output_count = d->output_count;
    m->size_word_7 = d->size_word_7;
    std::memcpy(m->index_words, d->index_words, sizeof m->index_words);
}

void sm_mechanism_init_states(SmGeneratedMechanism* m, const SmMechanismDescription* d) {
    // The assembly works on the whole solve vector and the result reaches assembly_length:
    // both vectors hold at least the state count and never fewer than either.
    uint64_t length = d->state_count;
    if (d->assembly_length > length) length = d->assembly_length;
    // Example: with state_count 4, assembly_length 6 and solve_length 9, both vectors get 9
    // entries.
    if (d->kinematics.solve_length > length) length = d->kinematics.solve_length;
    real_zeros(&m->assembly_start, length);
    real_zeros(&m->assembly_result, length);
    int_zeros(&m->state_index_map, d->state_count);
    // Positions the description does not give default to identity. Example: state_count 3 with map
    // {5} gives {5, 1, 2}.
    for (uint64_t i = 0; i < m->state_index_map.count; ++i)
        m->state_index_map.data[i] =
            i < d->state_index_map.size() ? d->state_index_map[i] : static_cast<int32_t>(i);
    m->descriptor_base = d->descriptor_base;
    m->target_count = d->target_count;
    // Example: a descriptor_base of 4 with 2 targets needs 4 + 2 * 2 = 8 descriptors.
    const uint64_t n = sm_mechanism_descriptor_count(m);
    m->state_descriptors = n ? pm_alloc<SmStateDescriptor>(heap(), n) : nullptr;
    sm_made(n == 0 || m->state_descriptors != nullptr);
    if (m->state_descriptors)
        for (uint64_t i = 0; i < n && i < d->descriptors.size(); ++i)
            sm_state_descriptor_copy(&d->descriptors[i], &m->state_descriptors[i]);
}

void sm_mechanism_init_assertions(SmGeneratedMechanism* m, const SmMechanismDescription* d) {
    m->assertion_count = d->assertions.size();
    // With no assertions, assertion_names and assertion_flags are left as they were.
    if (m->assertion_count == 0) return;
    m->assertion_names[0] = name_array(d->assertions, &SmAssertionEntry::block_path);
    m->assertion_names[1] = name_array(d->assertions, &SmAssertionEntry::component);
    m->assertion_names[2] = name_array(d->assertions, &SmAssertionEntry::source_file);
    m->assertion_names[3] = name_array(d->assertions, &SmAssertionEntry::message);
    m->assertion_names[4] = name_array(d->assertions, &SmAssertionEntry::message_id);
    bool_zeros(&m->assertion_flags, m->assertion_count);
    for (uint64_t i = 0; i < m->assertion_flags.count; ++i)
        m->assertion_flags.data[i] = d->assertions[i].flag;
}

void sm_mechanism_init_modes(SmGeneratedMechanism* m, const SmMechanismDescription* d) {
    // assembly_modes starts empty; last_modes gets one entry per mode.
    int_zeros(&m->assembly_modes, 0);
    int_zeros(&m->last_modes, d->mode_count);
}

void sm_mechanism_init_zero_crossings(SmGeneratedMechanism* m, const SmMechanismDescription* d) {
    // zero_crossing_count was already set from the sizes. Only the names and values depend on this
    // list.
    if (d->zero_crossings.empty()) return;
    m->zero_crossing_names[0] = name_array(d->zero_crossings, &SmZeroCrossingEntry::block_path);
    m->zero_crossing_names[1] = name_array(d->zero_crossings, &SmZeroCrossingEntry::component);
    m->zero_crossing_names[2] = name_array(d->zero_crossings, &SmZeroCrossingEntry::source_file);
    int_zeros(&m->zero_crossing_ints, d->zero_crossings.size());
    for (uint64_t i = 0; i < m->zero_crossing_ints.count; ++i)
        m->zero_crossing_ints.data[i] = d->zero_crossings[i].value;
}

void sm_mechanism_init_state_names(SmGeneratedMechanism* m, const SmMechanismDescription* d) {
    // named_state_count follows state_names. state_paths is sized by its own list.
    m->named_state_count = d->state_names.size();
    m->state_names = name_array(d->state_names);
    m->state_paths = name_array(d->state_paths);
}

void sm_mechanism_init_arrays(SmGeneratedMechanism* m, const SmMechanismDescription* d) {
    m->array_count = d->array_names.size();
    int_copy(&m->array_widths, d->array_widths);
    int_copy(&m->array_lengths, d->array_lengths);
    m->array_names = name_array(d->array_names);
    m->element_count = 0;
    // Widths and lengths are indexed for every array name, so both lists must be at least that
    // long. Each product is widened to 64 bits before multiplying. Example: widths {3, 1} and
    // lengths {2, 4} give 6 + 4 = 10 elements.
    for (uint64_t a = 0; a < m->array_count; ++a)
        m->element_count +=
            static_cast<uint64_t>(d->array_widths[a]) * static_cast<uint64_t>(d->array_lengths[a]);
    // An empty probe_values means no probe is set up; the probe vector and scratch arrays start
    // empty.
    real_zeros(&m->probe_values, 0);
    sm_real_int_arrays_init(&m->probe_scratch_a, 0, 0);
    sm_real_int_arrays_init(&m->probe_scratch_b, 0, 0);
}

void sm_mechanism_init_io(SmGeneratedMechanism* m, const SmMechanismDescription* d) {
    sm_mechanism_set_io_variables(d->inputs.size(), d->inputs.data(), true, m);
    sm_mechanism_set_io_variables(d->outputs.size(), d->outputs.data(), false, m);
}

void sm_mechanism_init_input_ints(SmGeneratedMechanism* m, const SmMechanismDescription* d) {
    // The vector is sized by input_count, not by the list. Inputs missing from the list stay 0,
    // and extra list entries are ignored.
    int_zeros(&m->input_ints, d->input_count);
    for (uint64_t i = 0; i < m->input_ints.count && i < d->input_ints.size(); ++i)
        m->input_ints.data[i] = d->input_ints[i];
    m->input_width = d->input_width;
}

void sm_mechanism_init_flags(SmGeneratedMechanism* m, const SmMechanismDescription* d) {
    bool_zeros(&m->input_flags, d->input_count);
    for (uint64_t i = 0; i < m->input_flags.count && i < d->input_flags.size(); ++i)
        m->input_flags.data[i] = d->input_flags[i] ? 1 : 0;
    // One flag per output and input column: y x u entries.
    bool_zeros(&m->feedthrough_mask, d->output_count * d->input_count * d->input_width);
    for (uint64_t i = 0; i < d->feedthrough.size() && i < m->feedthrough_mask.count; ++i)
        m->feedthrough_mask.data[i] = d->feedthrough[i] ? 1 : 0;
}

void sm_mechanism_init_work(SmGeneratedMechanism* m, const SmMechanismDescription* d) {
    // One output-block number per output; all in block 0.
    m->counters = pm_int_vector_new(d->output_count, heap());
    sm_made(m->counters != nullptr);
    // Initial evaluation settings of the record. No dynamics result is cached yet, so the cache is
    // empty.
    m->output_mode = 1;
    m->flag_a = 1;
    m->flag_b = 0;
    m->evaluation_mode = 0;
    m->output_evaluation = 0;
    m->dynamics_cached = 0;
    real_zeros(&m->dynamics_cache, 0);
}

void sm_mechanism_init_kinematics(SmGeneratedMechanism* m, const SmMechanismDescription* d) {
    // Both records are built from the same tables and sizes and differ only in their handlers.
    // Each gets its own workspace.
    sm_kinematic_record_fill(&m->assembly_kinematics, &d->kinematics, &d->workspace,
                             &d->assembly_handlers);
    sm_kinematic_record_fill(&m->runtime_kinematics, &d->kinematics, &d->workspace,
                             &d->runtime_handlers);
    int_copy(&m->target_indices, d->target_indices);
}

void sm_mechanism_init_methods(SmGeneratedMechanism* m, const SmMechanismDescription* d) {
    m->methods = d->methods;
    // The fallback exists only for a mechanism without states.
    if (m->state_count != 0) m->methods.fallback = nullptr;
    // All three extra operations start unset.
    m->extra_methods = SmExtraMethods{};
}

// The description is not read; user data and its release and copy hooks start unset.
void sm_mechanism_init_user_data(SmGeneratedMechanism* m, const SmMechanismDescription*) {
    m->user_data = nullptr;
    m->user_release = nullptr;
    m->user_copy = nullptr;
}

void sm_mechanism_init(SmGeneratedMechanism* m, const SmMechanismDescription* d) {
    // The sizes go first because later steps read them from the record, for example init_methods
    // reading m->state_count. Each step stores into m as it goes, so a throw partway through
    // leaves a record sm_mechanism_free can release.
    sm_mechanism_init_sizes(m, d);
    sm_mechanism_init_states(m, d);
    sm_mechanism_init_assertions(m, d);
    sm_mechanism_init_modes(m, d);
    sm_mechanism_init_zero_crossings(m, d);
    sm_mechanism_init_state_names(m, d);
    sm_mechanism_init_arrays(m, d);
    sm_mechanism_init_io(m, d);
    sm_mechanism_init_input_ints(m, d);
    sm_mechanism_init_flags(m, d);
    sm_mechanism_init_work(m, d);
    sm_mechanism_init_kinematics(m, d);
    sm_mechanism_init_methods(m, d);
    sm_mechanism_init_user_data(m, d);
}

NeSolver* sm_mechanism_create(const SmMechanismDescription* d) {
    SmGeneratedMechanism* m = pm_alloc<SmGeneratedMechanism>(heap(), 1);
    // Null is returned only when the record itself cannot be allocated. An allocation failure
    // inside initialisation is rethrown to the caller.
    if (!m) return nullptr;
    try {
        sm_mechanism_init(m, d);
    } catch (const std::bad_alloc&) {
        // The arrays throw when the heap runs out; what was filled goes before the error does.
        sm_mechanism_free(m);
        throw;
    }
    // On success the filled record is handed to sm_mechanism_system_create, which wraps it in a
    // solver.
    return sm_mechanism_system_create(m);
}
