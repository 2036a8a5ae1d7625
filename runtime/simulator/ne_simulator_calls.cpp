#include "runtime/simulator/ne_simulator_calls.h"

#include "runtime/simulator/ne_registry.h"
#include "runtime/simulator/ne_thread_registry.h"

namespace {
void callback_noop(void*) {}
}  // namespace

int32_t ne_simulator_call(NeSimInstance* h, int32_t k, NeSimData* data, NeDiagTree* tree) {
    if (h == nullptr) return -1;
    NeSimOp op = nullptr;
    if (k >= 0 && k <= 15) {
        // Operations 1 to 16 are consecutive words after the private record.
        NeSimOp ops[16] = {h->op1_reserved,
                           h->op2_mass_pattern,
                           h->op3_outputs,
                           h->op4_update,
                           h->op5_project,
                           h->op6_mass_values,
                           h->op7_derivatives,
                           h->op8_explicit_derivatives,
                           h->op9_zero_crossings,
                           h->op10_matrix_a_values,
                           h->op11_matrix_b_values,
                           h->op12_matrix_a_pattern,
                           h->op13_matrix_b_pattern,
                           h->op14_algebraic_residual,
                           h->op15_equation_tolerances,
                           h->op16_start_vectors};
        op = ops[k];
    } else if (k == 22) {
        op = h->op23_stiffness_check;
    }
    return op != nullptr ? op(h, data, tree) : -1;
}

int32_t ne_simulator_initialize(NeSimInstance* h, const NeSolverOptions* options,
                                NeDiagTree* tree) {
    if (h == nullptr || h->op20_initialize == nullptr) return -1;
    return h->op20_initialize(h, options, tree, callback_noop, callback_noop, nullptr);
}

NeSimInstance* ne_simulator_lease(const char* block_path, int32_t kind, uint64_t index) {
    NeSimRegistry* r = ne_registry_for_thread();
    return r != nullptr ? r->lease(r, block_path, kind, index) : nullptr;
}

void ne_simulator_release(const char* block_path) {
    if (NeSimRegistry* r = ne_registry_for_thread()) r->remove(r, block_path);
}

void ne_simulator_registry_drop(void) { ne_registry_release_thread(); }

int32_t ne_simulator_is_missing(const NeSimInstance* simulator) { return simulator == nullptr; }

void* ne_element_pointer(void* base, int64_t index) { return static_cast<char*>(base) + 8 * index; }

NeDiagTree* ne_diag_tree_create_default(void) {
    return ne_diag_tree_create(pm_default_allocator());
}

NeDiagNode* ne_diag_tree_reset(NeDiagTree* tree) { return tree->reset(tree); }

void ne_diag_tree_destroy(NeDiagTree* tree) {
    if (tree != nullptr) tree->destroy(tree);
}

uint8_t ne_sim_data_flag_value(NeSimData* data, int32_t k) {
    return k >= 0 && k < NE_SIM_DATA_FLAG_COUNT ? *data->flag[k](data) : 0;
}

void ne_sim_data_set_result(NeSimData* data, int64_t value) {
    *data->result_flag(data) = static_cast<uint8_t>(value & 0xFF);
}

uint8_t ne_sim_data_result(NeSimData* data) { return *data->result_flag(data); }

int32_t ne_sim_data_any_sample_hit(NeSimData* data) {
    const NeSimIntView* v = data->sample_hits(data);
    for (uint64_t i = 0; v->data != nullptr && i < v->count; ++i)
        if (v->data[i] != 0) return 1;
    return 0;
}
