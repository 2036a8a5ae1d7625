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
