// The Pellisand module: its simulators, signal flow, SimState layout and methods.
#include "plants/Pellisand/pellisand_model.h"

#include <cstring>

#include "bridge/mr_gateway.h"
#include "bridge/mr_target_plant.h"
#include "bridge/sfcn_ports.h"
#include "bridge/sfcn_services.h"
#include "host/slmr.h"
#include "plants/Pellisand/pellisand_mechanism.h"

namespace {

// This one value is passed to the gateway and to the start options so that both name the same
// network.
constexpr double kNetworkIdentity = 14.0;

const NeSolverConfig kConfig = ne_solver_config_template();
const NeSimItem kItems[] = {{0, 0}};

// Options and config are ignored. The failure text is returned only when no record was produced.
const char* build(NeSolver** out, const NeSolverOptions*, const NeSolverConfig*) {
    Pellisand_mechanism_create(out, nullptr, nullptr);
    return *out != nullptr ? nullptr : "The Pellisand mechanism could not be built.";
}

const char* gateway() {
    return mr_gateway_run({kPellisandNetwork, &kConfig, kNetworkIdentity, build, kItems, 1});
}

// Both simulators read from word 2. The state-holding one takes the 4 force-port words and writes
// its two outputs to words 6-7. The output-only one takes 6 words, so it also reads those outputs,
// and it writes q to word 8.
const int32_t kStartsA[] = {0, 4};
const int32_t kStartsB[] = {0, 4, 6};
const MrSimulatorDecl kSimulators[] = {
    {kPellisandNetwork, 0, 0, gateway, true, kPellisandForce, 4, kStartsA, 1, kPellisandOutA, 2,
     true},
    {kPellisandNetwork, 1, 0, gateway, false, kPellisandForce, 6, kStartsB, 2, kPellisandQ, 1,
     false},
};
// Copies word 8, the q that simulator 1 writes there, to output port 0.
const MrFlowStep kFlow[] = {
    {1, MrFlowFrom::BlockIo, 0, kPellisandQ, MrFlowTo::OutputPort, 0, 0, false},
};

// Built on first use: the module's frame is made during static initialisation.
const MrTargetModel& model() {
    static const MrTargetModel m = {"Pellisand",
                                    "daessc",
                                    kSimulators,
                                    2,
                                    kFlow,
                                    1,
                                    kPellisandBlockIo,
                                    2,
                                    mr_start_options(kNetworkIdentity)};
    return m;
}

// --- SimState ---------------------------------------------------------------------------
const MrTargetPiece kPieces[] = {
    {"mdlrefDW->rtdw.nNg1nWHD", MrPieceFrom::Plant, offsetof(MrPellisandWork, kept0), 16},
    {"mdlrefDW->rtdw.0BNdm9hp", MrPieceFrom::SlotModes, 0, 8},
    {"mdlrefDW->rtdw.q3Tx1ByT", MrPieceFrom::SlotModes, 1, 8},
    {"mdlrefDW->rtdw.8XabOIWu", MrPieceFrom::SlotInts, 0, 4},
    {"mdlrefDW->rtdw.YQ4lYwLM", MrPieceFrom::SlotInts, 1, 4},
    {"mdlrefDW->rtdw.0rKC7Chi", MrPieceFrom::Plant, offsetof(MrPellisandWork, sign), 4},
    {"mdlrefDW->rtdw.GjTC6La4", MrPieceFrom::Plant, offsetof(MrPellisandWork, kept6), 1},
    {"mdlrefDW->rtdw.QSzgrmmj", MrPieceFrom::Plant, offsetof(MrPellisandWork, kept7), 1},
};
// Four rows, matching the count of 4 given in kSimState.
const msp::bridge::SimStateDisallowedRow kDisallowed[] = {
    {"QuellanExecutionBlock", "Pellisand/Pivot/Solver Configuration/EVAL_KEY/STATE_1", 0},
    {"QuellanExecutionBlock", "Pellisand/Pivot/Solver Configuration/EVAL_KEY/OUTPUT_1_0", 0},
    {"QuellanExecutionBlock", "Pellisand/Pivot/Solver Configuration/EVAL_KEY/OUTPUT_1_0", 3},
    {"QuellanExecutionBlock", "Pellisand/Pivot/Solver Configuration/EVAL_KEY/STATE_1", 3},
};

// The held sign must be a sign and agree with its mode, or the force would not be the model's.
const char* check_restored(const double* io, const void* plant, const double*) {
    // Rejects a sign outside -1..1, or a word 1 that differs from it. For example, sign 1 with
    // word 1 equal to -1 fails, and so does a NaN in word 1, because != is true for NaN.
    const auto* w = static_cast<const MrPellisandWork*>(plant);
    if (w->sign < -1 || w->sign > 1 || io[kPellisandSign] != static_cast<double>(w->sign))
        return "Pellisand: the SimState's held sign of the force is not a sign mode";
    return nullptr;
}

// Saved at a major step after its update, where the previous value equals the held sign.
void restored(MrTargetRecords* r) {
    // Seeds held from the restored word 1, so the next major-step mr_compare_held compares against
    // the restored sign.
    mr_target_plant<MrPellisandWork>(r)->held = r->block_io[kPellisandSign];
}

// The counts 8 and 4 match the kPieces and kDisallowed arrays. The plant size lets the pieces'
// offsets be taken within MrPellisandWork.
const MrTargetSimState kSimState = {
    kPellisandSaved, kPieces, 8, kDisallowed, 4, sizeof(MrPellisandWork), check_restored, restored};

// --- Methods over the frame's --------------------------------------------------------------
struct Plant {
    using Work = MrPellisandWork;
    static MrModelMappingInfo* mapping(MrTargetRecords* r, Work* w) {
        return Pellisand_mapping_init(r, &w->mapping);
    }
    static void initialize(SimStruct* S, Work* w) {
        // Task id of rate 1 in the top model. outputs uses it to decide when the sign may be
        // resampled.
        w->tid1 = slmrGetTopTidFromMdlRefChildTid(S, 1, 0);
    }
    // The force law first: the simulators see the force of this pass.
    static void outputs(SimStruct* S, int tid) {
        const double u = *sfcn_get_input_port_signal(S, 0);
        // Task ids -2 and -5 produce no outputs here.
        if (tid == -2 || tid == -5) return;
        MrTargetRecords* r = mr_target_set_up_records(S);
        if (r == nullptr) return;
        auto* w = mr_target_plant<Work>(r);
        // The sign is resampled only on a major step at a rate-1 hit. Between samples, -u and the
        // force's magnitude still follow u on every call.
        const bool sample = sfcn_is_major_time_step(S) && sfcn_rate_has_hit(ssGetRoot(S), w->tid1);
        Pellisand_force_law(u, sample, w, r->block_io);
        MrTargetPlant<Plant>::frame_outputs(S, r);
    }
    static void update(SimStruct* S, int tid) {
        if (tid == -2) return;
        MrTargetRecords* r = mr_target_set_up_records(S);
        if (r == nullptr) return;
        // Only major steps compare and record the held sign.
        if (sfcn_is_major_time_step(S))
            mr_compare_held(S, r->block_io[kPellisandSign], &mr_target_plant<Work>(r)->held);
        MrTargetPlant<Plant>::frame_update(S, r);
    }
    // A host that registered no signals (no generic callback) gives no buffer for them.
    static void zero_crossings(SimStruct* S) {
        // z[0] is -u, so a crossing is reported where u changes sign, which is where the held sign
        // of -u would flip.
        double* z = S->statesInfo->nonsampledZCs;
        if (MrTargetRecords* r = mr_target_set_up_records(S); r != nullptr && z != nullptr)
            z[0] = r->block_io[kPellisandNegU];
    }
    static const MrTargetSimState& simstate() { return kSimState; }
};

const SfcnPortDecl kInputs[] = {{"", 0}};
const SfcnPortDecl kOutputs[] = {{"rad", 0}};
const SfcnRateDecl kRates[] = {{0.0, 0.0}, {0.0, 1.0}};
const SfcnZcDecl kZcSignals[] = {{"Input", 63}};
const MrIdentifierTable& id_table() {
    static const MrIdentifierTable t(
        "Pellisand",
        {"sv6WDuj9jVrt", "y3u6KGOjBg80", "W4POX5YqpnnI", "3x1UByr8ftz6", "Pn4uac3KLdwR",
         "PFzBNqStC5X8", "kWAnmn2xV4T8", "moWO1yeDQmwU", "GYi8LEVC0Pfi", "p4BXzoRzyFv2",
         "3SYpu8y7n2lF", "aEgA3PEg9lFb", "qEimkqjc2hsC", "df5s2NPqItPy", "HqZKcXPbTIsI",
         "N6eTdrsNw5E8", "nXGgcxxECvZW", "FxoaMZYhwHYj", "2yhNJ9fcTz8h", "RVDjPmJZCdR4",
         "1rbLgXgiEotY", "PttMvJbBfyaO", "Dg4uIWuVD7Xd", "3FfIPDtM7hU3", "L1QjW9eRuRc2",
         "j178KRm3sVAY"},
        {"fg0WyZdFGAAZ", "WRqKpKGVzMiX", "Vo3v1oQuEuY7"});
    return t;
}

}  // namespace

// For example, u = 10 gives NegU = -10. If the sampled sign is -1, the force is 100 * 0.0028 * -1
// = -0.28. When u = 0, the force is 0 whatever the sign.
void Pellisand_force_law(double u, bool sample, MrPellisandWork* w, double* io) {
    io[kPellisandNegU] = -u;
    mr_hold_sign(sample, io[kPellisandNegU], &w->sign, &io[kPellisandSign]);
    io[kPellisandForce] = io[kPellisandNegU] * io[kPellisandNegU] * 0.0028 * io[kPellisandSign];
    // The force port is 4 words wide and only its first word carries the force, so the other three
    // are zeroed.
    io[kPellisandForce + 1] = io[kPellisandForce + 2] = io[kPellisandForce + 3] = 0.0;
}

const MrTargetModel& Pellisand_target_model() { return model(); }
const MrTargetSimState& Pellisand_simstate_layout() { return kSimState; }

SfcnFrame Pellisand_module_frame() {
    SfcnFrame f{};
    f.model = "Pellisand";
    f.module = "Pellisand_msp";
    // Two states, q and w, and two rates, matching kRates.
    f.num_states = 2;
    f.inputs = kInputs;
    f.num_inputs = 1;
    f.outputs = kOutputs;
    f.num_outputs = 1;
    f.option_word = 0x60000822u;
    f.rates = kRates;
    f.num_rates = 2;
    f.zc_signals = kZcSignals;
    f.num_zc_signals = 1;
    f.id_table = id_table().entries();
    f.id_count = id_table().count();
    const uint32_t checksum[4] = {0x42748300u, 0x8478e524u, 0xb92ac07bu, 0x94a0530fu};
    // The checksum is an array member, so it is copied element by element.
    for (int i = 0; i < 4; ++i) f.checksum[i] = checksum[i];
    f.option302 = false;
    f.output_code142 = true;
    f.input_attr1_bits12_set = true;
    f.output_attr2_field = 3;
    f.mdlinfo_module_bits = 0;
    f.has_projection = true;
    f.has_process_parameters = true;
    // Runs after every field is set, attaching the Plant methods and the model to the frame.
    MrTargetPlant<Plant>::install(f, model());
    return f;
}
