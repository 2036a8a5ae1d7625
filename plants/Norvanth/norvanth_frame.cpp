// Host-facing frame of the air-levitation module: registration data and the S-function
// methods, each finding its block's instance in the block's work memory.
#include <cmath>
#include <cstdint>

#include "bridge/sfcn_callbacks.h"
#include "bridge/sfcn_errors.h"
#include "bridge/sfcn_frame.h"
#include "bridge/sfcn_ports.h"
#include "bridge/sfcn_services.h"
#include "host/slmr.h"
#include "plants/Norvanth/norvanth_model.h"
#include "plants/Norvanth/norvanth_noise.h"
#include "plants/Norvanth/norvanth_simstate.h"

namespace {

MrNorvanthInstance* instance_of(SimStruct* S) {
    auto* inst = static_cast<MrNorvanthInstance*>(S->workMem.data);
    if (inst == nullptr) sfcn_set_error_status(S, "Norvanth: the block has no work memory");
    return inst;
}

// The instance for outputs and updates: its run-time set-up must have run (it maps the
// instance to its block), and an update must find the noise generators seeded by system
// initialise (set-up leaves them at 0, where a draw would never end).
MrNorvanthInstance* running_instance(SimStruct* S, bool draws) {
    MrNorvanthInstance* inst = instance_of(S);
    if (inst == nullptr) return nullptr;
    if (inst->model.S == nullptr) {
        sfcn_set_error_status(S, "Norvanth: called before its run-time set-up");
        return nullptr;
    }
    if (draws && !Norvanth_noise_seeded(inst->work)) {
        sfcn_set_error_status(S, "Norvanth: updated before system initialise seeded its noise");
        return nullptr;
    }
    return inst;
}

// System initialise and reset come from the host directly, not through the dispatch that
// checks the record's states for every flag: they check it here.
bool system_record_given(SimStruct* S) {
    return sfcn_states_as_declared(S, sfcn_frame()) &&
           sfcn_state_arrays_given(S, sfcn_frame(), false);
}

double* out_port(SimStruct* S, int k) { return static_cast<double*>(S->outputs[k].signal); }

void run_outputs(SimStruct* S, MrNorvanthInstance* inst) {
    mr_Norvanth_Outputs(&inst->model, sfcn_get_input_port_signal(S, 0), out_port(S, 0),
                        out_port(S, 1), &inst->signals, &inst->work, S->statesInfo->contStates);
}

// Run-time set-up: zero and map the instance, then hand the host its records.
void SfcnSetupRuntimeResources(SimStruct* S) {
    MrNorvanthInstance* inst = instance_of(S);
    if (inst == nullptr || !sfcn_state_arrays_given(S, sfcn_frame(), false)) return;
    uint64_t system_ran_word = 0;
    sfcn_gcb_call(S, kSsGcbSystemRanWord, 0, &system_ran_word);
    int system_tid = 0;
    sfcn_gcb_call(S, kSsGcbSystemTid, 0, &system_tid);
    if (system_tid == -2) system_tid = 0;
    const int t2 = slmrGetTopTidFromMdlRefChildTid(S, 2, 1);
    const int t1 = slmrGetTopTidFromMdlRefChildTid(S, 1, 0);
    const int t0 = slmrGetTopTidFromMdlRefChildTid(S, 0, 0);
    MrNorvanthHeldSignal held1{}, held2{};
    mr_Norvanth_Initialize(S, &held1, &held2, t0, t1, t2, &inst->model, &inst->signals, &inst->work,
                           S->statesInfo->contStates, system_ran_word, system_tid);
    sfcn_gcb_call(S, kSsGcbMappingInfo, 0, &inst->model.mapping);
    if (sfcn_gcb_call(S, kSsGcbHeldSignal, 0, &held1) != 0)
        sfcn_gcb_call(S, kSsGcbHeldSignal, 1, &held2);
}

void SfcnOutputs(SimStruct* S, int tid) {
    if (tid == -2 || tid == -5) return;
    // Without the host's model information a call is no major step, as the bridge reads it.
    if (!(sfcn_rate_has_hit(S, 0) || S->mdlInfo == nullptr || S->mdlInfo->simStep == 0)) return;
    if (MrNorvanthInstance* inst = running_instance(S, false)) run_outputs(S, inst);
}

void SfcnUpdate(SimStruct* S, int tid) {
    if (tid == -2) return;
    if (!sfcn_rate_has_hit(S, 0)) return;
    if (MrNorvanthInstance* inst = running_instance(S, true))
        mr_Norvanth_Update(&inst->model, &inst->signals, &inst->work);
}

void SfcnDerivatives(SimStruct* S) {
    if (MrNorvanthInstance* inst = instance_of(S))
        mr_Norvanth_Derivatives(&inst->signals, &inst->work, S->statesInfo->contStates,
                                S->statesInfo->dX);
}

// A host that registered no signals (no generic callback) gives no buffer for them.
void SfcnZeroCrossings(SimStruct* S) {
    if (S->statesInfo->nonsampledZCs == nullptr) return;
    if (MrNorvanthInstance* inst = instance_of(S))
        mr_Norvanth_ZeroCrossings(&inst->signals, &inst->work, S->statesInfo->contStates,
                                  S->statesInfo->nonsampledZCs);
}

void SfcnTerminate(SimStruct* S) {
    if (MrNorvanthInstance* inst = instance_of(S)) mr_Norvanth_Terminate(&inst->model);
}

void SfcnSystemInitialize(SimStruct* S) {
    if (!system_record_given(S)) return;
    if (MrNorvanthInstance* inst = instance_of(S))
        mr_Norvanth_Init(&inst->work, S->statesInfo->contStates);
}

void SfcnSystemReset(SimStruct* S) {
    if (!system_record_given(S)) return;
    if (MrNorvanthInstance* inst = instance_of(S))
        mr_Norvanth_Reset(&inst->work, S->statesInfo->contStates);
}

void SfcnPeriodicOutputUpdate(SimStruct* S, int flag) {
    if (flag != 0 || !sfcn_periodic_record_given(S, sfcn_frame())) return;
    MrNorvanthInstance* inst = running_instance(S, true);
    if (inst == nullptr) return;
    run_outputs(S, inst);
    mr_Norvanth_Update(&inst->model, &inst->signals, &inst->work);
}

const SfcnPortDecl kInputs[1] = {{"", 0}};
const SfcnPortDecl kOutputs[2] = {{"", 0x10}, {"", 0x90}};
const SfcnRateDecl kRates[3] = {{0.0, 0.0}, {0.001, 0.0}, {INFINITY, 0.0}};
const SfcnZcDecl kZcSignals[3] = {
    {"Input Port Signal", 63}, {"x Lower Saturation", 56}, {"x Upper Saturation", 7}};

// Opaque identifier tokens of the protected model: 25 before the model name, 3 after.
const MrIdentifierTable kIdTable("Norvanth",
                                 {"rW0aKp7", "mQ3xTz1", "vB8nLc4", "hY2dGs9", "tF6jRw0",
                                  "kN1pVe5", "zC4uMb8", "gJ7qXo2", "sL0fHa6", "pD9iWy3",
                                  "eU5rNk1", "xM2tBq7", "cV8oSg4", "yK3wFd0", "bH6lZn9",
                                  "oT1eJr5", "jP4hCx2", "uG7mQs8", "nE0vYa3", "aR9bLt6",
                                  "iW2kDu1", "fZ5cPm7", "lS8gEo4", "qX1yHv0", "dA6nTj9"},
                                 {"wO3sKf2", "rI7zUc5", "mB0qGe8"});

const SfcnFrame kFrame = [] {
    SfcnFrame f{};
    f.model = "Norvanth";
    f.module = "Norvanth_msp";
    f.num_states = 4;
    f.inputs = kInputs;
    f.num_inputs = 1;
    f.outputs = kOutputs;
    f.num_outputs = 2;
    f.option_word = 0x68000822u;
    f.rates = kRates;
    f.num_rates = 3;
    f.zc_signals = kZcSignals;
    f.num_zc_signals = 3;
    f.id_table = kIdTable.entries();
    f.id_count = kIdTable.count();
    for (int i = 0; i < 4; ++i) f.checksum[i] = kNorvanthSimStateChecksum[i];
    f.instance_size = sizeof(MrNorvanthInstance);
    f.option302 = true;
    f.output_code142 = true;
    f.input_attr1_bits12_set = true;
    f.output_attr2_field = 3;
    f.mdlinfo_module_bits = 0x02;
    f.has_projection = false;
    f.has_process_parameters = false;
    f.has_mass_matrix = false;
    SfcnMethods& m = f.methods;
    m.setup_runtime = SfcnSetupRuntimeResources;
    m.cleanup_runtime = nullptr;
    m.start = nullptr;
    m.outputs = SfcnOutputs;
    m.update = SfcnUpdate;
    m.derivatives = SfcnDerivatives;
    m.zero_crossings = SfcnZeroCrossings;
    m.terminate = SfcnTerminate;
    m.get_simstate = mr_Norvanth_SfcnGetSimState;
    m.set_simstate = mr_Norvanth_SfcnSetSimState;
    m.system_initialize = SfcnSystemInitialize;
    m.system_reset = SfcnSystemReset;
    m.periodic_output_update = SfcnPeriodicOutputUpdate;
    return f;
}();

}  // namespace

MSP_DEFINE_MODULE_ENTRY(kFrame)
