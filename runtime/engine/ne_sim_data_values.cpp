/*
 * Reads and writes simulation data through the accessor functions stored in an NeSimData record,
 * each called with the record itself and returning a pointer that is dereferenced here, and it
 * creates and destroys diagnostic trees. View copies dispatch on an accessor slot number to one of
 * three functions, one per view kind. Each slot is served by exactly one of them, and every other
 * slot yields a zeroed view.
 */
#include "runtime/engine/ne_sim_data_values.h"

NeDiagTree* ne_diag_tree_create_default(void) {
    return ne_diag_tree_create(pm_default_allocator());
}

void ne_diag_tree_destroy(NeDiagTree* tree) {
    if (tree != nullptr) tree->destroy(tree);
}

uint8_t ne_sim_data_flag_value(NeSimData* data, int32_t k) {
    // An out-of-range k returns 0 without calling any accessor.
    return k >= 0 && k < NE_SIM_DATA_FLAG_COUNT ? *data->flag[k](data) : 0;
}

// Only the low byte is kept: 258 stores 2, and -1 stores 255.
void ne_sim_data_set_result(NeSimData* data, int64_t value) {
    *data->result_flag(data) = static_cast<uint8_t>(value & 0xFF);
}

uint8_t ne_sim_data_result(NeSimData* data) { return *data->result_flag(data); }

int32_t ne_sim_data_any_sample_hit(NeSimData* data) {
    const NeSimIntView* v = data->sample_hits(data);
    // A null data pointer means no hits whatever the count. The first non-zero entry ends the scan
    // with 1.
    for (uint64_t i = 0; v->data != nullptr && i < v->count; ++i)
        if (v->data[i] != 0) return 1;
    return 0;
}

NeSimView ne_sim_data_view_copy(NeSimData* d, int32_t slot) {
    switch (slot) {
        case 0:
            return *d->time(d);
        case 1:
            return *d->states(d);
        case 3:
            return *d->discrete_b(d);
        case 5:
            return *d->outputs(d);
        case 6:
            return *d->derivatives(d);
        case 7:
            return *d->zero_crossings(d);
        case 8:
            return *d->derivatives_alt(d);
        case 9:
            return *d->aux_values(d);
        case 11:
            return *d->mass_values(d);
        case 13:
            return *d->matrix_a_values(d);
        case 15:
            return *d->matrix_b_values(d);
        case 16:
            return *d->start_vector_a(d);
        case 17:
            return *d->start_vector_b(d);
        case 18:
            return *d->inputs(d);
        default:
            return NeSimView{0, nullptr};
    }
}

NeSimIntView ne_sim_data_int_view_copy(NeSimData* d, int32_t slot) {
    switch (slot) {
        case 2:
            return *d->discrete_a(d);
        case 4:
            return *d->sample_hits(d);
        case 19:
            return *d->input_offsets(d);
        default:
            return NeSimIntView{0, nullptr};
    }
}

NeSimPatternView ne_sim_data_pattern_view_copy(NeSimData* d, int32_t slot) {
    switch (slot) {
        case 10:
            return *d->mass_pattern(d);
        case 12:
            return *d->matrix_a_pattern(d);
        case 14:
            return *d->matrix_b_pattern(d);
        default:
            return NeSimPatternView{0, 0, nullptr, nullptr};
    }
}
