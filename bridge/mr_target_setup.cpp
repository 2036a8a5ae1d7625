// Set-up once per block instance: the records laid out at run-time set-up, the simulators
// leased, given their simulation data and started; their release at terminate; the solver check.
#include <cstring>

#include "bridge/mr_target_internal.h"
#include "bridge/sfcn_errors.h"
#include "bridge/sfcn_services.h"
#include "host/slmr.h"
#include "runtime/foundation/core/ne_nonfinite.h"
#include "runtime/simulator/ne_simulator_calls.h"

using namespace mr_target_detail;

namespace {

// The host states simulator d holds: its own count, or all the model's.
int32_t state_count(const MrTargetModel& m, const MrSimulatorDecl& d) {
    return d.state_count >= 0 ? d.state_count : m.num_states;
}

// Whether simulator k's outputs lie among its inputs in the block I/O, so that a call could see
// its inputs change under it.
bool outputs_overlap_inputs(const MrSimulatorDecl& d) {
    return d.output_offset >= 0 && d.output_width > 0 && d.input_width > 0 &&
           d.output_offset < d.input_offset + d.input_width &&
           d.input_offset < d.output_offset + d.output_width;
}

// The views of simulator k's simulation data that stay the same for the life of the record, and
// what its calls take from its description: its work areas, port starts and inputs lie at fixed
// places of the records, and nothing but the frame writes these views. Set once, when the record
// is made; the records are laid out afresh (and bound again) at each run-time set-up.
void bind(MrTargetRecords* r, int32_t k) {
    const MrSimulatorDecl& d = r->model->simulators[k];
    MrSimSlot& slot = r->slots[k];
    NeSimData* data = slot.data;
    *data->discrete_a(data) = NeSimIntView{static_cast<uint64_t>(d.int_count), ints_of(r, k)};
    *data->discrete_b(data) = NeSimView{static_cast<uint64_t>(d.mode_count), modes_of(r, k)};
    static_assert(NE_SIM_DATA_FLAG_COUNT == 8);
    *data->flag[7](data) = 0;
    const bool copied = outputs_overlap_inputs(d);
    slot.input_copy = copied ? d.input_width : 0;
    slot.input_from = r->block_io + d.input_offset;
    *data->inputs(data) = NeSimView{static_cast<uint64_t>(d.input_width),
                                    copied ? r->input_scratch : r->block_io + d.input_offset};
    int32_t* starts = starts_of(r, k);
    std::memcpy(starts, d.port_starts, sizeof(int32_t) * static_cast<size_t>(d.port_count + 1));
    *data->input_offsets(data) = NeSimIntView{static_cast<uint64_t>(d.port_count + 1), starts};
    *data->sample_hits(data) = NeSimIntView{0, nullptr};
    *data->aux_values(data) = NeSimView{0, nullptr};
    slot.holds_states = d.holds_states;
    slot.state_offset = d.state_offset;
    slot.state_count = static_cast<uint64_t>(state_count(*r->model, d));
    slot.outputs = d.output_offset >= 0 ? NeSimView{static_cast<uint64_t>(d.output_width),
                                                    r->block_io + d.output_offset}
                                        : NeSimView{0, nullptr};
}

// Lease by path, kind and index; on a miss run the gateway and lease again. A
// gateway that registered nothing leaves its failure text in *failure. While another
// block of this thread holds simulators of the path, a miss means its group could not be
// copied: the gateway would register a new group in its place and free those simulators
// under the other block, so the simulator stays absent instead.
NeSimInstance* lease(const MrSimulatorDecl& d, const char** failure) {
    NeSimInstance* s = ne_simulator_lease(d.block_path, d.kind, d.index);
    if (ne_simulator_is_missing(s) && ne_simulator_is_leased(d.block_path)) {
        *failure = "the simulators of another block on this path could not be copied.";
        return s;
    }
    if (ne_simulator_is_missing(s) && d.gateway != nullptr) {
        *failure = d.gateway();
        s = ne_simulator_lease(d.block_path, d.kind, d.index);
    }
    return s;
}

}  // namespace

void mr_target_initialize(SimStruct* S, MrTargetRecords* r, int32_t task_id) {
    const MrTargetModel& m = *g_installed.model;
    if (const char* fault = mr_target_model_check(m)) {
        // A description the frame cannot follow runs nothing rather than
        // reading or writing past the records.
        sfcn_set_error_formatted(S, "The network description of model '%s' is invalid: %s.",
                                 m.model, fault);
        r->model = nullptr;
        return;
    }
    if (!installed_as_is(m)) install(&m);
    ne_nonfinite_init(8);
    std::memset(r, 0, static_cast<size_t>(mr_target_work_size_of(m)));
    lay_out(r, m);
    r->S = S;
    r->task_id = task_id;
    slmrRunPluginEvent(S, m.model, "START_OF_SIM_MODEL_MODELREF_ACCEL_EVENT");
}

void mr_target_start(MrTargetRecords* r, double* states, double* start_a, double* start_b) {
    const MrTargetModel& m = *r->model;
    PassContext c(r);
    for (int32_t k = 0; k < m.simulator_count; ++k) {
        const MrSimulatorDecl& d = m.simulators[k];
        MrSimSlot& slot = r->slots[k];
        const char* failure = nullptr;
        slot.simulator = lease(d, &failure);
        slot.data = ne_sim_data_create();
        slot.tree = ne_diag_tree_create_default();
        slot.ready = slot.simulator != nullptr && slot.data != nullptr && slot.tree != nullptr;
        if (slot.tree == nullptr || slot.data == nullptr) {
            sfcn_set_error_status(r->S, "Out of memory while starting the network simulators.");
            continue;
        }
        // The frame writes the items in place (see fill) and never replaces an accessor.
        ne_sim_data_keep_installed(slot.data);
        bind(r, k);
        slot.root = ne_diag_tree_reset(slot.tree);
        if (ne_simulator_is_missing(slot.simulator)) {
            // The gateway registered nothing under the path: the simulator is absent.
            if (ne_status_is_unset(ssGetRoot(r->S)->errorStatus))
                sfcn_set_error_formatted(r->S, "No simulator could be built for '%s'%s%s",
                                         d.block_path, failure != nullptr ? ": " : ".",
                                         failure != nullptr ? failure : "");
            continue;
        }
        if (ne_simulator_initialize(slot.simulator, &m.start_options, slot.tree) != 0)
            report(r, slot);
        if (slot.holds_states && slot.state_count > 0 && ready(slot)) {
            fill(r, k, Pass::Start, c, states, nullptr);
            const uint64_t n = slot.state_count;
            *slot.data->start_vector_a(slot.data) =
                NeSimView{n, start_a != nullptr ? start_a + slot.state_offset : nullptr};
            *slot.data->start_vector_b(slot.data) =
                NeSimView{n, start_b != nullptr ? start_b + slot.state_offset : nullptr};
            call<Pass::Start>(r, k);
        }
    }
}

void mr_target_terminate(MrTargetRecords* r) {
    const MrTargetModel& m = *r->model;
    for (int32_t k = 0; k < m.simulator_count; ++k) {
        MrSimSlot& slot = r->slots[k];
        ne_diag_tree_destroy(slot.tree);
        ne_sim_data_destroy(slot.data);
        // Only a lease this block holds is given back: a second terminate, or a simulator
        // that was never leased, must not take another block's simulators away.
        if (slot.simulator != nullptr)
            ne_simulator_release_lease(m.simulators[k].block_path, slot.simulator);
        ne_simulator_registry_drop();
        slot = MrSimSlot{};
    }
    slmrRunPluginEvent(r->S, m.model, "SIMSTATUS_TERMINATING_MODELREF_ACCEL_EVENT");
}

void mr_target_check_solver(SimStruct* S) {
    const MrTargetModel& m = *g_installed.model;
    const char* name =
        S->mdlInfo != nullptr && S->mdlInfo->solverName != nullptr ? S->mdlInfo->solverName : "";
    if (std::strcmp(m.built_with, name) == 0) return;
    char* text = ne_inconsistent_solver_message(m.built_with, name);
    sfcn_clear_diag_mode(S);
    ssGetRoot(S)->errorStatus = text;
}
