// Simulation data record, its accessors, and the message buffer that carries a
// failing simulator's diagnostics to the host.

#include "runtime/engine/ne_sim_data.h"

#include <cstdio>
#include <cstring>

#include "runtime/engine/ne_diag_renderer.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/foundation/core/pm_allocator.h"

// Accessors: each hands out the address of one item of the private record.
NeSimView* ne_sim_data_time(NeSimData* d) { return &d->priv->time; }
// Every accessor dereferences data->priv without a check, so it needs a record whose private part
// exists, as ne_sim_data_create provides; for one record it returns the same address on every
// call.
NeSimView* ne_sim_data_states(NeSimData* d) { return &d->priv->states; }
NeSimIntView* ne_sim_data_discrete_a(NeSimData* d) { return &d->priv->discrete_a; }
NeSimView* ne_sim_data_discrete_b(NeSimData* d) { return &d->priv->discrete_b; }
NeSimIntView* ne_sim_data_sample_hits(NeSimData* d) { return &d->priv->sample_hits; }
NeSimView* ne_sim_data_outputs(NeSimData* d) { return &d->priv->outputs; }
NeSimView* ne_sim_data_derivatives(NeSimData* d) { return &d->priv->derivatives; }
NeSimView* ne_sim_data_zero_crossings(NeSimData* d) { return &d->priv->zero_crossings; }
NeSimView* ne_sim_data_derivatives_alt(NeSimData* d) { return &d->priv->derivatives_alt; }
NeSimView* ne_sim_data_aux_values(NeSimData* d) { return &d->priv->aux_values; }
NeSimPatternView* ne_sim_data_mass_pattern(NeSimData* d) { return &d->priv->mass_pattern; }
NeSimView* ne_sim_data_mass_values(NeSimData* d) { return &d->priv->mass_values; }
NeSimPatternView* ne_sim_data_matrix_a_pattern(NeSimData* d) { return &d->priv->matrix_a_pattern; }
NeSimView* ne_sim_data_matrix_a_values(NeSimData* d) { return &d->priv->matrix_a_values; }
NeSimPatternView* ne_sim_data_matrix_b_pattern(NeSimData* d) { return &d->priv->matrix_b_pattern; }
NeSimView* ne_sim_data_matrix_b_values(NeSimData* d) { return &d->priv->matrix_b_values; }
NeSimView* ne_sim_data_start_vector_a(NeSimData* d) { return &d->priv->start_vector_a; }
NeSimView* ne_sim_data_start_vector_b(NeSimData* d) { return &d->priv->start_vector_b; }
NeSimView* ne_sim_data_inputs(NeSimData* d) { return &d->priv->inputs; }
NeSimIntView* ne_sim_data_input_offsets(NeSimData* d) { return &d->priv->input_offsets; }
// There is one function per flag byte because a slot takes only the record: slot k of the flag
// array holds flag_k, which returns &priv->flag[k].
uint8_t* ne_sim_data_flag_0(NeSimData* d) { return &d->priv->flag[0]; }
uint8_t* ne_sim_data_flag_1(NeSimData* d) { return &d->priv->flag[1]; }
uint8_t* ne_sim_data_flag_2(NeSimData* d) { return &d->priv->flag[2]; }
uint8_t* ne_sim_data_flag_3(NeSimData* d) { return &d->priv->flag[3]; }
uint8_t* ne_sim_data_flag_4(NeSimData* d) { return &d->priv->flag[4]; }
uint8_t* ne_sim_data_flag_5(NeSimData* d) { return &d->priv->flag[5]; }
uint8_t* ne_sim_data_flag_6(NeSimData* d) { return &d->priv->flag[6]; }
uint8_t* ne_sim_data_flag_7(NeSimData* d) { return &d->priv->flag[7]; }
uint8_t* ne_sim_data_result_flag(NeSimData* d) { return &d->priv->result_flag; }

// The private record is released first, since its address is read from data; both go back to the
// default allocator, which must be the one that made them.
void ne_sim_data_free(NeSimData* data) {
    PmAllocator* a = pm_default_allocator();
    a->release(a, data->priv);
    a->release(a, data);
}

// Dispatches through the record's own slot, so a record whose destroy was replaced is torn down by
// that replacement.
void ne_sim_data_destroy(NeSimData* data) {
    if (data != nullptr) data->destroy(data);
}

NeSimData* ne_sim_data_create() {
    PmAllocator* a = pm_default_allocator();
    auto* d = pm_alloc<NeSimData>(a, 1);
    auto* p = pm_alloc<NeSimDataPrivate>(a, 1);
    // If either allocation fails, both are released and NULL is returned, so no record with a null
    // private part is handed out.
    if (d == nullptr || p == nullptr) {
        pm_release(a, p);
        pm_release(a, d);
        return nullptr;
    }
    d->time = ne_sim_data_time;
    d->states = ne_sim_data_states;
    d->discrete_a = ne_sim_data_discrete_a;
    d->discrete_b = ne_sim_data_discrete_b;
    d->sample_hits = ne_sim_data_sample_hits;
    d->outputs = ne_sim_data_outputs;
    d->derivatives = ne_sim_data_derivatives;
    d->zero_crossings = ne_sim_data_zero_crossings;
    d->derivatives_alt = ne_sim_data_derivatives_alt;
    d->aux_values = ne_sim_data_aux_values;
    d->mass_pattern = ne_sim_data_mass_pattern;
    d->mass_values = ne_sim_data_mass_values;
    d->matrix_a_pattern = ne_sim_data_matrix_a_pattern;
    d->matrix_a_values = ne_sim_data_matrix_a_values;
    d->matrix_b_pattern = ne_sim_data_matrix_b_pattern;
    d->matrix_b_values = ne_sim_data_matrix_b_values;
    d->start_vector_a = ne_sim_data_start_vector_a;
    d->start_vector_b = ne_sim_data_start_vector_b;
    d->inputs = ne_sim_data_inputs;
    d->input_offsets = ne_sim_data_input_offsets;
    const NeSimDataFlagAccessor flags[NE_SIM_DATA_FLAG_COUNT] = {
        ne_sim_data_flag_0, ne_sim_data_flag_1, ne_sim_data_flag_2, ne_sim_data_flag_3,
        ne_sim_data_flag_4, ne_sim_data_flag_5, ne_sim_data_flag_6, ne_sim_data_flag_7};
    // The local table maps index k to accessor k, filling slots 20 to 27 in order.
    for (int k = 0; k < NE_SIM_DATA_FLAG_COUNT; ++k) d->flag[k] = flags[k];
    d->result_flag = ne_sim_data_result_flag;
    d->destroy = ne_sim_data_free;
    // The private part is attached last; no accessor is called before the record is returned.
    d->priv = p;
    return d;
}

// One buffer for the module: the modules have a single target source file.
namespace {
// Shared by ne_diag_text_to_buffer and ne_inconsistent_solver_message, which both return its
// address, so each call overwrites the text any earlier call returned.
char g_message_buffer[NE_MESSAGE_BUFFER_SIZE];
}

char* ne_message_buffer() { return g_message_buffer; }

char* ne_diag_text_to_buffer(const NeDiagNode* root_view) {
    char* buf = ne_message_buffer();
    NeDiagRenderer* r = ne_diag_renderer_create(pm_default_allocator());
    // A failed renderer creation and a null render both leave text null and take the fallback
    // below.
    const char* text = r != nullptr ? r->render(r, root_view) : nullptr;
    // The buffer becomes the host's error status: an empty text would read as no
    // error, so when rendering runs out of memory the root's own text stands in.
    if (text == nullptr) {
        const char* own = root_view != nullptr ? ne_diag_node_text(root_view) : nullptr;
        // Fallback order: the root's own text when it is non-empty, else message 1; a null root
        // goes straight to message 1.
        text = own != nullptr && own[0] != '\0' ? own : ne_message(NE_MSG_EMPTY_TREE);
    }
    // Copies at most 1023 characters: a 1500-character text keeps its first 1023 and buf[1023]
    // ends it, while a 10-character text ends at buf[10].
    const size_t n = strnlen(text, NE_MESSAGE_BUFFER_SIZE - 1);
    std::memcpy(buf, text, n);
    buf[n] = '\0';
    // The last byte is zeroed on every path, so the buffer always ends in a terminator.
    buf[NE_MESSAGE_BUFFER_SIZE - 1] = '\0';
    // The renderer is released only after the copy, which reads the text obtained from it.
    if (r != nullptr) r->release(r);
    return buf;
}

// A null name prints as an empty string, keeping the sentence's wording intact.
char* ne_inconsistent_solver_message(const char* built_with, const char* top_model) {
    char* buf = ne_message_buffer();
    // Bounded by the buffer: long solver names are cut, never written past its end.
    std::snprintf(
        buf, NE_MESSAGE_BUFFER_SIZE,
        "Detected inconsistent solvers in the model reference hierarchy. Model was built "
        "with %s, but the top model uses %s. Use the same solver in the top model and all "
        "referenced models.",
        built_with != nullptr ? built_with : "", top_model != nullptr ? top_model : "");
    // The result of snprintf is not checked, so a cut sentence is returned like a whole one.
    return buf;
}
