// Ownership of a mechanism record: release and deep copy of everything it owns.
#include <cstring>
#include <new>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/multibody/sm_mechanism.h"

namespace {

// Every part released, allocated or copied in this file goes through the default allocator.
PmAllocator* heap() { return pm_default_allocator(); }

// Releases the first count strings, then the array itself, and nulls the caller's pointer through
// the reference. A null array does nothing, which is what lets destroy skip parts that disown or a
// failed copy left null.
void free_names(PmCharVector*& names, uint64_t count) {
    if (!names) return;
    for (uint64_t i = 0; i < count; ++i) pm_char_vector_release(&names[i], heap());
    pm_release(heap(), names);
    names = nullptr;
}

// A null source or a count of 0 gives null. Otherwise each string is sized to its source count
// before its text is copied.
PmCharVector* dup_names(const PmCharVector* src, uint64_t count) {
    if (!src || count == 0) return nullptr;
    PmCharVector* out = pm_alloc<PmCharVector>(heap(), count);
    sm_made(out != nullptr);
    for (uint64_t i = 0; i < count; ++i) {
        if (pm_char_vector_init(&out[i], src[i].count, heap()) != 0) {
            // Frees the i strings already made and the array before throwing, so a half-built
            // array never reaches the record.
            free_names(out, i);
            throw std::bad_alloc();
        }
        pm_char_vector_copy(&out[i], &src[i]);
    }
    return out;
}

// Clears dst before init, so if the init check fails, dst holds an empty vector rather than the
// source's data pointer left by the record-wide memcpy.
template <class V, class Init, class Copy>
void dup_vector(V* dst, const V* src, Init init, Copy copy) {
    dst->count = 0;
    dst->data = nullptr;
    sm_made(init(dst, src->count, heap()) == 0);
    copy(dst, src);
}
// One overload per vector type, each choosing its own init and copy functions.
void dup(PmRealVector* d, const PmRealVector* s) {
    dup_vector(d, s, pm_real_vector_init, pm_real_vector_copy);
}
void dup(PmIntVector* d, const PmIntVector* s) {
    dup_vector(d, s, pm_int_vector_init, pm_int_vector_copy);
}
void dup(PmBoolVector* d, const PmBoolVector* s) {
    dup_vector(d, s, pm_bool_vector_init, pm_bool_vector_copy);
}

// Descriptor texts point into the name arrays; rebuilt over the copied names.
SmIoVariable* dup_table(const SmIoVariable* src, uint64_t count, const PmCharVector* names,
                        const PmCharVector* units) {
    if (!src || count == 0) return nullptr;
    SmIoVariable* out = pm_alloc<SmIoVariable>(heap(), count);
    sm_made(out != nullptr);
    for (uint64_t i = 0; i < count; ++i) {
        // Copies the scalar fields, then points name, unit and name2 at the copied strings. The
        // copy therefore never refers to the source's text, which is freed along with the source.
        out[i] = src[i];
        out[i].name = names ? names[i].data : nullptr;
        out[i].unit = units ? units[i].data : nullptr;
        out[i].name2 = out[i].name;
    }
    return out;
}

// Forgets every owned part without freeing it: what the copy has not yet replaced is then
// empty rather than the source's, so a copy stopped by a failed allocation can be destroyed.
void disown(SmGeneratedMechanism* m) {
    m->assembly_start = {};
    m->assembly_result = {};
    m->state_index_map = {};
    m->state_descriptors = nullptr;
    m->attached_object = nullptr;
    // Only the pointers are cleared; the counts stay as copied. A null array alone makes
    // free_names skip it in destroy.
    for (PmCharVector*& names : m->assertion_names) names = nullptr;
    m->assertion_flags = {};
    m->assembly_modes = {};
    m->last_modes = {};
    for (PmCharVector*& names : m->zero_crossing_names) names = nullptr;
    m->zero_crossing_ints = {};
    m->state_names = nullptr;
    m->state_paths = nullptr;
    m->array_widths = {};
    m->array_lengths = {};
    m->array_names = nullptr;
    m->probe_values = {};
    m->probe_scratch_a = {};
    m->probe_scratch_b = {};
    m->input_names = nullptr;
    m->input_units = nullptr;
    m->input_table = nullptr;
    m->output_names = nullptr;
    m->output_units = nullptr;
    m->output_table = nullptr;
    m->input_ints = {};
    m->input_flags = {};
    m->feedthrough_mask = {};
    m->counters = nullptr;
    m->dynamics_cache = {};
    // Kinematic records forget their own parts through their own disown, as they hold several.
    sm_kinematic_record_disown(&m->assembly_kinematics);
    sm_kinematic_record_disown(&m->runtime_kinematics);
    m->target_indices = {};
    m->user_data = nullptr;
}

}  // namespace

// Releases each owned part, then resets pointers where shown. The number of descriptors comes from
// sm_mechanism_descriptor_count, and each descriptor is released before the array that holds them.
void sm_mechanism_destroy(SmGeneratedMechanism* m) {
    PmAllocator* a = heap();
    pm_real_vector_release(&m->assembly_start, a);
    pm_real_vector_release(&m->assembly_result, a);
    pm_int_vector_release(&m->state_index_map, a);
    if (m->state_descriptors) {
        const uint64_t n = sm_mechanism_descriptor_count(m);
        for (uint64_t i = 0; i < n; ++i) sm_state_descriptor_release(&m->state_descriptors[i]);
        pm_release(a, m->state_descriptors);
        m->state_descriptors = nullptr;
    }
    // Every assertion name array has assertion_count entries. Every zero-crossing name array has
    // zero_crossing_count entries.
    for (PmCharVector*& names : m->assertion_names) free_names(names, m->assertion_count);
    pm_bool_vector_release(&m->assertion_flags, a);
    pm_int_vector_release(&m->assembly_modes, a);
    pm_int_vector_release(&m->last_modes, a);
    for (PmCharVector*& names : m->zero_crossing_names) free_names(names, m->zero_crossing_count);
    pm_int_vector_release(&m->zero_crossing_ints, a);
    // State names and paths share named_state_count as their length.
    free_names(m->state_names, m->named_state_count);
    free_names(m->state_paths, m->named_state_count);
    pm_int_vector_release(&m->array_widths, a);
    pm_int_vector_release(&m->array_lengths, a);
    free_names(m->array_names, m->array_count);
    pm_real_vector_release(&m->probe_values, a);
    sm_real_int_arrays_release(&m->probe_scratch_a);
    sm_real_int_arrays_release(&m->probe_scratch_b);
    // Names and units are both sized by input_names_count. The table's texts point into them, and
    // the table is freed right after.
    free_names(m->input_names, m->input_names_count);
    free_names(m->input_units, m->input_names_count);
    pm_release(a, m->input_table);
    m->input_table = nullptr;
    free_names(m->output_names, m->output_names_count);
    free_names(m->output_units, m->output_names_count);
    pm_release(a, m->output_table);
    m->output_table = nullptr;
    pm_int_vector_release(&m->input_ints, a);
    pm_bool_vector_release(&m->input_flags, a);
    pm_bool_vector_release(&m->feedthrough_mask, a);
    if (m->counters) pm_int_vector_free(m->counters, a);
    m->counters = nullptr;
    pm_real_vector_release(&m->dynamics_cache, a);
    sm_kinematic_record_release(&m->assembly_kinematics);
    sm_kinematic_record_release(&m->runtime_kinematics);
    pm_int_vector_release(&m->target_indices, a);
    // The user_release hook runs first, when set. The block itself is then freed with the default
    // allocator, so user data and any result of user_copy must come from that allocator.
    if (m->user_data) {
        if (m->user_release) m->user_release(m->user_data);
        pm_release(a, m->user_data);
        m->user_data = nullptr;
    }
    // The attached object is destroyed through its own operations, not freed here.
    if (m->attached_object) {
        m->attached_object->ops->destroy(m->attached_object);
        m->attached_object = nullptr;
    }
}

// The record itself is released with the default allocator, so it must have been allocated from
// it, as create and clone do.
void sm_mechanism_free(SmGeneratedMechanism* m) {
    sm_mechanism_destroy(m);
    pm_release(heap(), m);
}

void sm_mechanism_copy(const SmGeneratedMechanism* src, SmGeneratedMechanism* dst) {
    // Scalars by value first; every owned part is then replaced by a copy.
    std::memcpy(static_cast<void*>(dst), src, sizeof *dst);
    disown(dst);
    dup(&dst->assembly_start, &src->assembly_start);
    dup(&dst->assembly_result, &src->assembly_result);
    dup(&dst->state_index_map, &src->state_index_map);
    dst->state_descriptors = nullptr;
    if (src->state_descriptors) {
        const uint64_t n = sm_mechanism_descriptor_count(src);
        // At least one element is allocated, so a non-null source with a count of 0 still gives a
        // non-null array with nothing copied into it.
        dst->state_descriptors = pm_alloc<SmStateDescriptor>(heap(), n ? n : 1);
        sm_made(dst->state_descriptors != nullptr);
        if (dst->state_descriptors)
            for (uint64_t i = 0; i < n; ++i)
                sm_state_descriptor_copy(&src->state_descriptors[i], &dst->state_descriptors[i]);
    }
    // There are five assertion name arrays and three zero-crossing name arrays, each the length of
    // its count.
    for (int k = 0; k < 5; ++k)
        dst->assertion_names[k] = dup_names(src->assertion_names[k], src->assertion_count);
    dup(&dst->assertion_flags, &src->assertion_flags);
    dup(&dst->assembly_modes, &src->assembly_modes);
    dup(&dst->last_modes, &src->last_modes);
    for (int k = 0; k < 3; ++k)
        dst->zero_crossing_names[k] =
            dup_names(src->zero_crossing_names[k], src->zero_crossing_count);
    dup(&dst->zero_crossing_ints, &src->zero_crossing_ints);
    dst->state_names = dup_names(src->state_names, src->named_state_count);
    dst->state_paths = dup_names(src->state_paths, src->named_state_count);
    dup(&dst->array_widths, &src->array_widths);
    dup(&dst->array_lengths, &src->array_lengths);
    dst->array_names = dup_names(src->array_names, src->array_count);
    dup(&dst->probe_values, &src->probe_values);
    sm_real_int_arrays_copy(&src->probe_scratch_a, &dst->probe_scratch_a);
    sm_real_int_arrays_copy(&src->probe_scratch_b, &dst->probe_scratch_b);
    // Names and units are copied before their table because dup_table points the new descriptors
    // into dst's copies.
    dst->input_names = dup_names(src->input_names, src->input_names_count);
    dst->input_units = dup_names(src->input_units, src->input_names_count);
    dst->input_table =
        dup_table(src->input_table, src->input_names_count, dst->input_names, dst->input_units);
    dst->output_names = dup_names(src->output_names, src->output_names_count);
    dst->output_units = dup_names(src->output_units, src->output_names_count);
    dst->output_table =
        dup_table(src->output_table, src->output_names_count, dst->output_names, dst->output_units);
    dup(&dst->input_ints, &src->input_ints);
    dup(&dst->input_flags, &src->input_flags);
    dup(&dst->feedthrough_mask, &src->feedthrough_mask);
    // counters is a separately allocated vector, copied as a whole.
    dst->counters = src->counters ? pm_int_vector_dup(src->counters, heap()) : nullptr;
    sm_made(!src->counters || dst->counters);
    dup(&dst->dynamics_cache, &src->dynamics_cache);
    sm_kinematic_record_copy(&dst->assembly_kinematics, &src->assembly_kinematics);
    sm_kinematic_record_copy(&dst->runtime_kinematics, &src->runtime_kinematics);
    dup(&dst->target_indices, &src->target_indices);
    // A copy of the user data or attached object that cannot be had is a part the heap could not
    // copy: the seesaw's user data is its query workspace, without which it would share the
    // process's one.
    dst->user_data = src->user_data && src->user_copy ? src->user_copy(src->user_data) : nullptr;
    sm_made(!src->user_data || !src->user_copy || dst->user_data);
    // Any attached object is cloned through its own operations, and a null clone counts as a
    // failed allocation.
    dst->attached_object =
        src->attached_object ? src->attached_object->ops->clone(src->attached_object) : nullptr;
    sm_made(!src->attached_object || dst->attached_object);
}
