// Building, releasing and cloning the mechanism solver record.
#include <cstring>
#include <new>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/multibody/sm_mechanism_slots.h"
#include "runtime/multibody/sm_mechanism_system.h"

namespace {

// Every table this file allocates or releases goes through the default allocator.
PmAllocator* heap() { return pm_default_allocator(); }

// A count of 0 gives null without allocating, which has_tables accepts for that count.
template <class T>
T* table(uint64_t n) {
    return n ? pm_alloc<T>(heap(), n) : nullptr;
}

// A null array gives a null text for every index. Otherwise i must lie below the array's length.
const char* name_at(const PmCharVector* names, uint64_t i) {
    return names ? names[i].data : nullptr;
}

// For state_count 4, input_count 2, input_width 3 and output_count 5: variables and differential
// are 4, inputs 6, input blocks 3, and outputs and dydt entries both 5. Extended variables are
// twice size_word_7.
void set_sizes(NeSolver* s, const SmGeneratedMechanism* m) {
    const uint64_t n = m->state_count, u = m->input_count * m->input_width, y = m->output_count;
    s->w0_variables = n;
    s->w1_differential = n;
    s->w2_discrete_states = m->extra_count;
    s->w3_inputs = u;
    s->w4_input_blocks = m->input_width;
    s->w5_outputs = y;
    s->w7_extended_variables = 2 * m->size_word_7;
    s->w8_linear_model_entries = 1;
    s->w9_int_args = m->mode_count;
    s->w13_zero_crossings = m->zero_crossing_count;
    s->w15_parameter_assertions = m->assertion_count;
    s->w30_dydt_nnz = y;
    // Flag bytes 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0.
    s->f0_mass_constant = 1;
    s->f1_mass_constant_b = 1;
    s->f5_algebraic_part = 1;
    s->f6_standard = 1;
}

// Dense result patterns and the feedthrough count.
void set_counts(NeSolver* s, const SmGeneratedMechanism* m) {
    // These are the dense sizes that sm_dense_pattern_fill produces. With n = 4, u = 6 and y = 5:
    // mass and dfdx 16, dfdu 24, dfdt 4, dydx 20, mass_dx 64, mass_du 96. Only dydu follows the
    // feedthrough mask.
    const uint64_t n = m->state_count, u = m->input_count * m->input_width, y = m->output_count;
    s->w6_mass_nnz = n * n;
    s->w24_dfdx_nnz = n * n;
    s->w25_dfdu_nnz = u * n;
    s->w26_dfdt_nnz = n;
    s->w27_dydx_nnz = n * y;
    s->w31_mass_dx_nnz = n * n * n;
    s->w32_mass_du_nnz = n * n * u;
    s->w28_dydu_nnz = sm_byte_array_count(&m->feedthrough_mask);
}

void install_slots(NeSolver* s, const SmGeneratedMechanism* m) {
    const SmMechanismMethods& k = m->methods;
    // The three output lists in the slots header and the numbered outputs set below share no
    // number, so no assignment here overwrites another.
    for (int i : SM_DENSE_PATTERN_OUTPUTS) s->output[i] = sm_dense_pattern_fill;
    for (int i : SM_ZERO_VALUE_OUTPUTS) s->output[i] = sm_solver_zero_stub;
    for (int i : SM_EMPTY_OUTPUTS) s->output[i] = nullptr;
    s->output[SM_OUTPUT_OUTPUTS] = k.outputs;
    s->output[SM_OUTPUT_FEEDTHROUGH] = sm_mechanism_feedthrough_pattern;
    s->output[SM_OUTPUT_DERIVATIVES] = k.dynamics;
    s->output[SM_OUTPUT_SIGNALS] = k.signal_hook;
    s->output[SM_OUTPUT_ASSERTIONS] = k.copy_modes;
    s->output[SM_OUTPUT_UPDATE_INTS] = k.ints_hook;
    s->output[SM_OUTPUT_INPUT_INTS] = sm_copy_input_ints;
    s->output[SM_OUTPUT_TOLERANCES] = k.state_tolerances;
    s->output[SM_OUTPUT_VALUE_RANGES] = k.value_ranges;

    // Operations come from the mechanism's methods, from its extra_methods, or from the generic
    // functions. The attached-object and stub functions fill the slots the methods do not take.
    s->*SM_SLOT_FIRST_INITIAL_SOLVE = k.assemble;
    s->*SM_SLOT_SECOND_INITIAL_SOLVE = sm_solver_attached_initial;
    s->*SM_SLOT_THIRD_INITIAL_SOLVE = sm_solver_attached_initial;
    s->*SM_SLOT_CONSISTENT_REINIT = k.kinematic_solve_modes;
    // One kinematic_solve method serves both the fixed-modes and fixed-discrete reinitialisation
    // slots.
    s->*SM_SLOT_REINIT_MODES_FIXED = k.kinematic_solve;
    s->*SM_SLOT_REINIT_DISCRETE_FIXED = k.kinematic_solve;
    s->*SM_SLOT_FORWARD_FIRST = sm_solver_zero_stub;
    s->*SM_SLOT_FORWARD_SECOND = sm_solver_zero_stub;
    s->*SM_SLOT_UPDATE_HOOK = k.fallback;
    s->*SM_SLOT_REFRESH = k.probe_dependencies;
    s->*SM_SLOT_LOG_REPORT_FIRST = sm_solver_zero_stub;
    s->*SM_SLOT_LOG_REPORT_SECOND = sm_solver_zero_stub;
    s->*SM_SLOT_SECOND_UPDATE_HOOK = nullptr;
    s->*SM_SLOT_SECOND_DERIVATIVES = m->extra_methods.second_derivatives;
    s->*SM_SLOT_HOST_HOOK = m->extra_methods.host_hook;
    s->*SM_SLOT_SETTINGS_CHECK = sm_solver_attached_settings;
    s->*SM_SLOT_METHOD_12 = k.default_a;
    s->*SM_SLOT_METHOD_13 = k.default_b;
    s->*SM_SLOT_LAST_OPERATION = m->extra_methods.last;
    s->*SM_SLOT_BEGIN_OUTPUT_ONLY = sm_solver_output_mode;
    s->*SM_SLOT_END_OF_OUTPUTS = sm_solver_outputs_done;
}

// One element record per element of every named array: name, element index, element count.
void build_element_table(NeSolver* s, const SmGeneratedMechanism* m) {
    // Null on a failed allocation. The caller only calls this with a nonzero count, and has_tables
    // then reports the missing table.
    NeQuantityRecord* t = table<NeQuantityRecord>(m->element_count);
    if (!t) return;
    uint64_t next = 0;
    for (uint64_t a = 0; a < m->array_count; ++a) {
        const uint64_t count = static_cast<uint64_t>(m->array_widths.data[a]) *
                               static_cast<uint64_t>(m->array_lengths.data[a]);
        // Stops at element_count even when widths times lengths sum to more. Given widths {2, 1},
        // lengths {3, 1} and an element_count of 7, array 0 gives six records with indices 0 to 5
        // and count 6, and array 1 gives one record with index 0 and count 1.
        for (uint64_t e = 0; e < count && next < m->element_count; ++e, ++next) {
            t[next].path = name_at(m->array_names, a);
            t[next].columns = e;    // the element index
            t[next].word8 = count;  // the element count
        }
    }
    s->w53_records = t;
    s->w33_records = m->element_count;
}

// Each table is allocated only when its count is nonzero. On a failed allocation the solver field
// is not assigned, and has_tables checks it afterwards.
void build_tables(NeSolver* s, const SmGeneratedMechanism* m) {
    // Per-variable records carry nothing for a mechanism.
    s->w40_equations = table<NeEquationRecord>(m->state_count);

    if (NeAssertionRecord* t = table<NeAssertionRecord>(m->assertion_count)) {
        for (uint64_t i = 0; i < m->assertion_count; ++i) {
            // The five assertion name arrays fill, in order, block path, component, source path,
            // message prefix and message id. Missing flags read as 0.
            t[i].block_path = name_at(m->assertion_names[0], i);
            t[i].component = name_at(m->assertion_names[1], i);
            t[i].source_path = name_at(m->assertion_names[2], i);
            t[i].warning = m->assertion_flags.data ? m->assertion_flags.data[i] : 0;
            t[i].message_prefix = name_at(m->assertion_names[3], i);
            t[i].message_id = name_at(m->assertion_names[4], i);
        }
        s->w46_parameter_assertions = t;
    }

    if (NeAssertionRecord* t = table<NeAssertionRecord>(m->zero_crossing_count)) {
        for (uint64_t i = 0; i < m->zero_crossing_count; ++i) {
            t[i].block_path = name_at(m->zero_crossing_names[0], i);
            t[i].component = name_at(m->zero_crossing_names[1], i);
            t[i].source_path = name_at(m->zero_crossing_names[2], i);
            // The zero-crossing integer occupies the word that assertions use for their flag.
            const int32_t v = m->zero_crossing_ints.data ? m->zero_crossing_ints.data[i] : 0;
            // The integer is copied byte-wise into the start of the warning field.
            std::memcpy(&t[i].warning, &v, sizeof v);
        }
        s->w44_zero_crossings = t;
    }

    if (NeVariableRecord* t = table<NeVariableRecord>(m->named_state_count)) {
        for (uint64_t i = 0; i < m->named_state_count; ++i) {
            t[i].name = name_at(m->state_names, i);
            // The pointer field carries the index i cast to a pointer, not an address.
            t[i].pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(i));  // index
            t[i].block_path = name_at(m->state_paths, i);
            t[i].flag_a = 1;
        }
        s->w41_variables = t;
    }

    // Discrete-state records carry only their index.
    if (NeVariableRecord* t = table<NeVariableRecord>(m->extra_count)) {
        for (uint64_t i = 0; i < m->extra_count; ++i)
            t[i].pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(i));
        s->w42_discrete_states = t;
    }
}

void release_table(const void* p) { pm_release(heap(), const_cast<void*>(p)); }

// Releases the six tables built by build_tables and build_element_table. The pointers into the
// mechanism set by create are not released here.
void release_tables(NeSolver* s) {
    release_table(s->w40_equations);
    release_table(s->w46_parameter_assertions);
    release_table(s->w44_zero_crossings);
    release_table(s->w41_variables);
    release_table(s->w53_records);
    release_table(s->w42_discrete_states);
}

// Every table the mechanism's counts call for was allocated.
bool has_tables(const NeSolver* s, const SmGeneratedMechanism* m) {
    // A count of 0 needs no table; any nonzero count needs its field to be set.
    return (m->element_count == 0 || s->w53_records) && (m->state_count == 0 || s->w40_equations) &&
           (m->assertion_count == 0 || s->w46_parameter_assertions) &&
           (m->zero_crossing_count == 0 || s->w44_zero_crossings) &&
           (m->named_state_count == 0 || s->w41_variables) &&
           (m->extra_count == 0 || s->w42_discrete_states);
}

}  // namespace

// Takes ownership of m. On every failure path m is freed before null is returned; on success the
// solver holds m in w70_private, and sm_mechanism_system_release frees it.
NeSolver* sm_mechanism_system_create(SmGeneratedMechanism* m) {
    NeSolver* s = pm_alloc<NeSolver>(heap(), 1);
    if (!s) {
        sm_mechanism_free(m);
        return nullptr;
    }
    s->w70_private = m;
    set_sizes(s, m);
    ne_solver_record_init_defaults(s);
    install_slots(s, m);
    if (m->element_count) build_element_table(s, m);
    set_counts(s, m);
    build_tables(s, m);
    // The tables already made, the solver record and the mechanism are all released, so the caller
    // has nothing left to free.
    if (!has_tables(s, m)) {
        release_tables(s);
        pm_release(heap(), s);
        sm_mechanism_free(m);
        return nullptr;
    }
    // References into the mechanism; the solver does not own them.
    s->w62_input_flags = &m->input_flags;
    s->w63_output_partition = m->counters;
    s->w64_input_blocks = m->input_names_count;
    s->w65_output_blocks = m->output_names_count;
    s->w66_input_table = m->input_table;
    s->w67_output_table = m->output_table;
    s->w68_aux = m->index_words;
    // The record starts with one reference. Destroy and clone go through the two operations set
    // below.
    s->w38_ref_count = 1;
    s->w69_instrument = nullptr;
    s->op71_destroy = sm_mechanism_system_release;
    s->op72_clone = sm_mechanism_system_clone;
    return s;
}

// A null solver is ignored. The tables are freed before the mechanism they reference, and the
// solver record last.
void sm_mechanism_system_release(NeSolver* s) {
    if (!s) return;
    release_tables(s);
    if (SmGeneratedMechanism* m = sm_mechanism_of(s)) sm_mechanism_free(m);
    pm_release(heap(), s);
}

// A failed copy is freed at once; disown in the copy leaves it releasable. Only std::bad_alloc is
// caught here. On success, create owns the copy and frees it itself if wrapping fails.
NeSolver* sm_mechanism_system_clone(NeSolver* s) {
    SmGeneratedMechanism* copy = pm_alloc<SmGeneratedMechanism>(heap(), 1);
    if (!copy) return nullptr;
    try {
        sm_mechanism_copy(sm_mechanism_of(s), copy);
    } catch (const std::bad_alloc&) {
        // The group that clones answers a missing clone by releasing the ones it made.
        sm_mechanism_free(copy);
        return nullptr;
    }
    return sm_mechanism_system_create(copy);
}
