// The Fendrow module: its simulators, input filter, SimState layout and methods.
#include "plants/Fendrow/fendrow_model.h"

#include <cstddef>

#include "bridge/mr_gateway.h"
#include "bridge/mr_input_filter.h"
#include "bridge/mr_target_plant.h"
#include "bridge/sfcn_ports.h"
#include "bridge/sfcn_services.h"
#include "plants/Fendrow/fendrow_network.h"

namespace {

constexpr double kNetworkIdentity = 10.0;

// The frame's template with the linear-solver kind chosen by size and density and the last
// carried word cleared.
constexpr NeSolverConfig config() {
    NeSolverConfig c = ne_solver_config_template();
    c.linear_solver_choice = 0;
    c.carried_word_f = 0;
    return c;
}
const NeSolverConfig kConfig = config();
const NeSimItem kItems[] = {{0, 0}};

const char* build(NeSolver** out, const NeSolverOptions* options, const NeSolverConfig* c) {
    return mr_network_solver_create(out, Fendrow_network_system_create, options, c);
}

const char* gateway() {
    return mr_gateway_run({kFendrowNetwork, &kConfig, kNetworkIdentity, build, kItems, 1});
}

// A takes both network inputs and holds host states 2 to 6; B takes them and A's packed
// state as a third port.
const int32_t kStartsA[] = {0, 4, 8};
const int32_t kStartsB[] = {0, 4, 8, 27};
const MrSimulatorDecl kSimulators[] = {
    {kFendrowNetwork, 0, 0, gateway, true, kFendrowVoltage, 8, kStartsA, 2, kFendrowOutA, 19, true,
     kFendrowFilterStates, -1, kFendrowModeArea, -1, 1, -1, 1},
    {kFendrowNetwork, 1, 0, gateway, false, kFendrowVoltage, 27, kStartsB, 3, kFendrowOutB, 6,
     false},
};
// The switch signal goes in unfiltered; the disk angle and the current go out after B.
const MrFlowStep kFlow[] = {
    {-1, MrFlowFrom::InputPort, 1, 0, MrFlowTo::BlockIo, 0, kFendrowSwitch, true},
    {1, MrFlowFrom::BlockIo, 0, kFendrowDiskAngle, MrFlowTo::OutputPort, 0, 0, false},
    {1, MrFlowFrom::BlockIo, 0, kFendrowCurrent, MrFlowTo::OutputPort, 1, 0, false},
};

// Built on first use: the module's frame is made during static initialisation.
const MrTargetModel& model() {
    static const MrTargetModel m = {"Fendrow",
                                    "daessc",
                                    kSimulators,
                                    2,
                                    kFlow,
                                    3,
                                    kFendrowBlockIo,
                                    kFendrowStates - kFendrowFilterStates,
                                    mr_start_options(kNetworkIdentity),
                                    nullptr};
    return m;
}

// --- SimState ---------------------------------------------------------------------------
const MrTargetPiece kPieces[] = {
    {"mdlrefDW->rtdw.MOv7R7Mi", MrPieceFrom::Plant, offsetof(MrFendrowWork, kept0), 8},
    {"mdlrefDW->rtdw.XnZQQndz", MrPieceFrom::Plant, offsetof(MrFendrowWork, first_output), 8},
    {"mdlrefDW->rtdw.ShyST6iv", MrPieceFrom::Plant, offsetof(MrFendrowWork, kept2), 16},
    {"mdlrefDW->rtdw.quk9X7k5", MrPieceFrom::SlotModes, 0, 8 * kFendrowModeArea},
    {"mdlrefDW->rtdw.CyzixFeG", MrPieceFrom::SlotModes, 1, 8},
    {"mdlrefDW->rtdw.aG2DVdoB", MrPieceFrom::SlotInts, 0, 4},
    {"mdlrefDW->rtdw.Id2lSwcj", MrPieceFrom::SlotInts, 1, 4},
    {"mdlrefDW->rtdw.TfGOTwQy", MrPieceFrom::Plant, offsetof(MrFendrowWork, kept7), 1},
    {"mdlrefDW->rtdw.Ub2JRJj7", MrPieceFrom::Plant, offsetof(MrFendrowWork, kept8), 1},
};
const msp::bridge::SimStateDisallowedRow kDisallowed[] = {
    {"QuellanExecutionBlock", "Fendrow/Solver Configuration/EVAL_KEY/STATE_1", 0},
    {"QuellanExecutionBlock", "Fendrow/Solver Configuration/EVAL_KEY/OUTPUT_1_0", 0},
    {"QuellanExecutionBlock", "Fendrow/Solver Configuration/EVAL_KEY/OUTPUT_1_0", 3},
    {"QuellanExecutionBlock", "Fendrow/Solver Configuration/EVAL_KEY/STATE_1", 3},
};

// The first-output flag is 0 or 1, the only values the block writes (any other reads as a filter
// already started). The network reads any non-zero switch mode as closed, so that needs no check.
const char* check_restored(const double*, const void* plant, const double*) {
    const auto* w = static_cast<const MrFendrowWork*>(plant);
    if (w->first_output != 0.0 && w->first_output != 1.0)
        return "Fendrow: the SimState's first-output flag of the input filter is neither 0 nor 1";
    return nullptr;
}

// The network instance linearises again at the restored point of its last linearisation.
void restored(MrTargetRecords* r) { mr_target_restart_from_work(r, 0); }

const MrTargetSimState kSimState = {kFendrowBlockIo,       kPieces,        9,       kDisallowed, 4,
                                    sizeof(MrFendrowWork), check_restored, restored};

// --- Methods over the frame's --------------------------------------------------------------
struct Plant {
    using Work = MrFendrowWork;
    static MrModelMappingInfo* mapping(MrTargetRecords* r, Work* w) {
        return Fendrow_mapping_init(r, &w->mapping);
    }
    static void initialize(SimStruct*, Work*) {}
    // The filter first: the network sees this pass's voltage.
    static void outputs(SimStruct* S, int tid) {
        const double u = *sfcn_get_input_port_signal(S, 0);
        if (tid == -2 || tid == -5) return;
        MrTargetRecords* r = mr_target_set_up_records(S);
        double* x = mr_target_states(S);
        if (r == nullptr || x == nullptr) return;
        mr_input_filter(u, x, &mr_target_plant<Work>(r)->first_output,
                        r->block_io + kFendrowVoltage);
        // Port 1 is read for its check alone (a port without a signal raises the host's error):
        // frame_outputs takes every input as read, as the frame's own outputs method reads them.
        sfcn_get_input_port_signal(S, 1);
        MrTargetPlant<Plant>::frame_outputs(S, r);
    }
    static void zero_crossings(SimStruct* S) {
        MrTargetRecords* r = mr_target_set_up_records(S);
        if (r == nullptr) return;
        mr_target_zero_crossings(r, mr_target_states(S), S->statesInfo->nonsampledZCs);
    }
    static const MrTargetSimState& simstate() { return kSimState; }
    // The filter's two derivatives, then the network's from the simulator.
    static void derivatives(SimStruct* S) {
        const double u = *sfcn_get_input_port_signal(S, 0);
        const double* x = mr_target_states(S);
        if (x == nullptr || S->statesInfo->dX == nullptr) return;
        double* dx = S->statesInfo->dX;
        dx[0] = x[1];
        dx[1] = mr_input_filter_acceleration(u, x);
        if (auto frame_derivatives = MrTargetPlant<Plant>::frame().derivatives)
            frame_derivatives(S);
    }
};

const SfcnPortDecl kInputs[] = {{"V", 0}, {"1", 0}};
const SfcnPortDecl kOutputs[] = {{"rad", 0}, {"A", 0}};
const SfcnZcDecl kZcSignals[] = {{"SPST_Switch.zc_1", 29}};
const MrIdentifierTable& id_table() {
    static const MrIdentifierTable t(
        "Fendrow", {"MtSNHkVIJ82G", "YB4qWyw198gr", "xrAQIEuGC9Th", "4FmaSqb5Savi", "b4jQ6MIwHv3i",
                    "niKq7fqwe3I6", "Q1KPc4h5V2mx", "e7aZWdbHHdiO", "snYGRN5xld0I", "7C6XoeLCId2T",
                    "3qAmzSdurhoQ", "c4cbCBnjOCfB", "q5L5v4tqfYug", "4ooCY0C4qMhs", "Vrrw0gC5opoj",
                    "JQlol6uqhYPB", "W2fMOnSAKQcQ", "LYFNJwxf4VfK", "anEknzjcthgg", "651pg8OvRhjq",
                    "Ojx227OcoFFB", "bQ0sP5WCCoOS", "OZApGzYjm3EL", "CmSZNpy0QewK", "K2aTVRmylpmD"},
        {"NNHx6G0JKpPz", "cP21P1pwr79n", "OaAhvPVxGK6q"});
    return t;
}

}  // namespace

const NeSolverConfig& Fendrow_solver_config() { return kConfig; }
const MrTargetModel& Fendrow_target_model() { return model(); }
const MrTargetSimState& Fendrow_simstate_layout() { return kSimState; }

SfcnFrame Fendrow_module_frame() {
    SfcnFrame f{};
    f.model = "Fendrow";
    f.module = "Fendrow_msp";
    f.num_states = kFendrowStates;
    f.inputs = kInputs;
    f.num_inputs = 2;
    f.outputs = kOutputs;
    f.num_outputs = 2;
    f.option_word = 0x60000022u;
    f.zc_signals = kZcSignals;
    f.num_zc_signals = 1;
    f.id_table = id_table().entries();
    f.id_count = id_table().count();
    const uint32_t checksum[4] = {0x37e4d53bu, 0x6224125cu, 0xeddfed59u, 0x9afeffa2u};
    for (int i = 0; i < 4; ++i) f.checksum[i] = checksum[i];
    f.option302 = true;
    f.output_code142 = true;
    f.input_attr1_bits12_set = false;
    f.output_attr2_field = 3;
    f.mdlinfo_module_bits = 0x01;
    f.has_projection = false;  // the network needs none: flag 129 is an invalid flag here
    f.has_process_parameters = true;
    MrTargetPlant<Plant>::install(f, model());
    f.methods.derivatives = Plant::derivatives;
    return f;
}
