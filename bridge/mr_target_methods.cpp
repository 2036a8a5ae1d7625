// The frame's S-function methods: where a call from the host enters the frame, finds the
// block's records and goes on to one pass of mr_target.cpp.
#include "bridge/mr_target.h"

#include "bridge/mr_target_internal.h"
#include "bridge/sfcn_callbacks.h"
#include "bridge/sfcn_errors.h"
#include "bridge/sfcn_ports.h"
#include "host/slmr.h"

using mr_target_detail::g_installed;

// Finds the block's records: when the installed model has file-scope records, those are used and
// the block's work memory is ignored. Otherwise the records live at the start of the work memory,
// and a block without work memory gets an error status and a null result.
MrTargetRecords* mr_target_records(SimStruct* S) {
    const MrTargetModel* model = g_installed.model;
    if (model != nullptr && model->file_scope_records != nullptr)
        return static_cast<MrTargetRecords*>(model->file_scope_records);
    auto* r = static_cast<MrTargetRecords*>(S->workMem.data);
    if (r == nullptr)
        sfcn_set_error_status(S, "The block has no work memory for its network records.");
    return r;
}

// Records that run-time set-up has laid out, or null. mr_target_initialize clears model when the
// description fails its check, so the passes below then skip quietly instead of reporting again.
MrTargetRecords* mr_target_set_up_records(SimStruct* S) {
    MrTargetRecords* r = mr_target_records(S);
    return r != nullptr && r->model != nullptr ? r : nullptr;
}

// A block counts as started once any slot holds a simulator, simulation data or a diagnostic tree.
// mr_target_start creates data and a tree even when the lease fails, so a failed start still
// counts. Terminate resets every slot, so afterwards this is false again.
bool mr_target_started(const MrTargetRecords* r) {
    if (r == nullptr || r->model == nullptr) return false;
    for (int32_t k = 0; k < r->model->simulator_count; ++k) {
        const MrSimSlot& slot = r->slots[k];
        if (slot.simulator != nullptr || slot.data != nullptr || slot.tree != nullptr) return true;
    }
    return false;
}

// Gate for start: set-up must have succeeded and the block must not already be running. Each
// refusal leaves an error status rather than passing silently.
MrTargetRecords* mr_target_records_to_start(SimStruct* S) {
    MrTargetRecords* r = mr_target_records(S);
    if (r == nullptr) return nullptr;
    if (r->model == nullptr) {
        sfcn_set_error_status(S, "The block is started before its run-time set-up.");
        return nullptr;
    }
    if (mr_target_started(r)) {
        sfcn_set_error_status(
            S, "The block is started already: it starts again only after terminate.");
        return nullptr;
    }
    return r;
}

namespace {

void setup_runtime(SimStruct* S) {
    MrTargetRecords* r = mr_target_records(S);
    if (r == nullptr) return;
    // Laying the records out afresh would drop the simulators start leased: terminate first.
    if (mr_target_started(r)) {
        sfcn_set_error_status(
            S, "Run-time set-up of a started block is refused: it sets up again after terminate.");
        return;
    }
    // Both host values are read before mr_target_initialize, which zeroes the whole work memory,
    // and are stored only after it.
    uint64_t system_ran_word = 0;
    sfcn_gcb_call(S, kSsGcbSystemRanWord, 0, &system_ran_word);
    int system_tid = 0;
    sfcn_gcb_call(S, kSsGcbSystemTid, 0, &system_tid);
    const int tid = slmrGetTopTidFromMdlRefChildTid(S, 0, 0);
    mr_target_initialize(S, r, tid);
    // Kept for the mapping record's task record, after mr_target_initialize, which clears the
    // records. The mapping record, when the module has one, is the plant's to hand over (code 64).
    r->system_ran_word = system_ran_word;
    // A system task id of -2 is stored as 0.
    r->system_tid = system_tid == -2 ? 0 : system_tid;
}

void start(SimStruct* S) {
    MrTargetRecords* r = mr_target_records_to_start(S);
    if (r == nullptr) return;
    // Either the states information or its aux record may be absent. The start vectors are then
    // passed as null, and mr_target_start gives the simulators start views with null data.
    SsStatesAux* aux = S->statesInfo != nullptr ? S->statesInfo->aux : nullptr;
    mr_target_start(r, mr_target_states(S), aux != nullptr ? aux->startA : nullptr,
                    aux != nullptr ? aux->startB : nullptr);
}

void outputs(SimStruct* S, int tid) {
    // The inputs are checked on every call, before the task-id filter. Task ids -2 and -5 then
    // skip the pass.
    sfcn_check_input_ports(S, sfcn_frame().num_inputs);
    if (tid == -2 || tid == -5) return;
    if (MrTargetRecords* r = mr_target_set_up_records(S)) mr_target_outputs(r, mr_target_states(S));
}

void update(SimStruct* S, int tid) {
    // Update skips only task id -2, unlike outputs, which also skips -5.
    if (tid == -2) return;
    if (MrTargetRecords* r = mr_target_set_up_records(S)) mr_target_update(r, mr_target_states(S));
}

void derivatives(SimStruct* S) {
    // The simulators' derivatives are written into the host's dX for this block.
    if (MrTargetRecords* r = mr_target_set_up_records(S))
        mr_target_derivatives(r, mr_target_states(S), S->statesInfo->dX);
}

void projection(SimStruct* S) {
    if (MrTargetRecords* r = mr_target_set_up_records(S))
        mr_target_projection(r, mr_target_states(S));
}

void terminate(SimStruct* S) {
    if (MrTargetRecords* r = mr_target_set_up_records(S)) mr_target_terminate(r);
}

void periodic(SimStruct* S, int tid) {
    // The inputs are read, with their checks, whatever the task id, as the outputs method does.
    sfcn_check_input_ports(S, sfcn_frame().num_inputs);
    // Runs only for task 0 and when the periodic record is given. The outputs pass then the update
    // pass run back to back, in that order.
    if (tid != 0 || !sfcn_periodic_record_given(S, sfcn_frame())) return;
    if (MrTargetRecords* r = mr_target_set_up_records(S)) {
        mr_target_outputs(r, mr_target_states(S));
        mr_target_update(r, mr_target_states(S));
    }
}

}  // namespace

void mr_target_fill_methods(SfcnMethods& m) {
    m.setup_runtime = setup_runtime;
    m.start = start;
    m.outputs = outputs;
    m.update = update;
    m.derivatives = derivatives;
    m.projection = projection;
    m.terminate = terminate;
    // Both system initialize and system reset only compare the solver name with the one the model
    // was built with.
    m.system_initialize = mr_target_check_solver;
    m.system_reset = mr_target_check_solver;
    m.periodic_output_update = periodic;
}
