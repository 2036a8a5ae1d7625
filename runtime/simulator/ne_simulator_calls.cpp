#include "runtime/simulator/ne_simulator_calls.h"

#include "runtime/simulator/ne_linear_model.h"
#include "runtime/simulator/ne_registry.h"
#include "runtime/simulator/ne_thread_registry.h"

#include <map>
#include <string>

namespace {

void callback_noop(void*) {}

// Live leases of this thread by block path. Several blocks of one module lease the same paths
// (each gets its own simulators); a block that terminates must not take the others' away, so
// a path leaves the registry with its last lease and the registry with the thread's last.
thread_local std::map<std::string, int64_t> t_leases;

// Outputs (k = 2) or derivatives (k = 6) of a handle whose operation is absent
// because it has an explicit linear model.
int32_t call_linear_model(NeSimInstance* h, int32_t k, NeSimData* data, NeDiagTree* tree) {
    NeLinearModel* m = h->op21_linear_model != nullptr ? h->op21_linear_model(h) : nullptr;
    if (m == nullptr) return -1;
    const NeSimView* out = k == 2 ? data->outputs(data) : data->derivatives(data);
    const NeSimView* x = data->states(data);
    const bool short_x = k == 6 && (x->data == nullptr || x->count < m->states);
    if (out->data == nullptr || out->count < m->c.count || short_x) {
        ne_diag_add(tree, 0, "The buffers handed to the simulator are missing or too short.");
        return -1;
    }
    ne_linear_model_evaluate(m, k == 6 ? x->data : nullptr, data->inputs(data),
                             data->input_offsets(data), out->data);
    return 0;
}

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
    if (op != nullptr) return op(h, data, tree);
    return k == 2 || k == 6 ? call_linear_model(h, k, data, tree) : -1;
}

int32_t ne_simulator_initialize(NeSimInstance* h, const NeSolverOptions* options,
                                NeDiagTree* tree) {
    if (h == nullptr || h->op20_initialize == nullptr) return -1;
    return h->op20_initialize(h, options, tree, callback_noop, callback_noop, nullptr);
}

NeSimInstance* ne_simulator_lease(const char* block_path, int32_t kind, uint64_t index) {
    NeSimRegistry* r = ne_registry_for_thread();
    NeSimInstance* s = r != nullptr ? r->lease(r, block_path, kind, index) : nullptr;
    if (s != nullptr && block_path != nullptr) ++t_leases[block_path];
    return s;
}

void ne_simulator_release(const char* block_path) {
    if (block_path != nullptr) {
        const auto it = t_leases.find(block_path);
        if (it != t_leases.end() && --it->second > 0) return;
        if (it != t_leases.end()) t_leases.erase(it);
    }
    if (NeSimRegistry* r = ne_registry_for_thread()) r->remove(r, block_path);
}

int64_t ne_simulator_lease_count(const char* block_path) {
    if (block_path == nullptr) return 0;
    const auto it = t_leases.find(block_path);
    return it != t_leases.end() ? it->second : 0;
}

void ne_simulator_registry_drop(void) {
    if (t_leases.empty()) ne_registry_release_thread();
}

NeSimObserver* ne_simulator_lease_observer(const char* block_path, uint64_t index) {
    NeSimRegistry* r = ne_registry_for_thread();
    return r != nullptr && block_path != nullptr ? r->lease_observer(r, block_path, index)
                                                 : nullptr;
}

int32_t ne_observer_apply(NeSimObserver* observer, double time, const NeParameterVectors* params,
                          NeDiagTree* tree) {
    if (observer == nullptr || observer->evaluate == nullptr) {
        ne_diag_add(tree, 0, "No run-time parameter observer is registered for the network.");
        return 0;
    }
    return observer->evaluate(observer, time, params, tree);
}

int32_t ne_simulator_is_missing(const NeSimInstance* simulator) { return simulator == nullptr; }

void* ne_element_pointer(void* base, int64_t index) { return static_cast<char*>(base) + 8 * index; }
