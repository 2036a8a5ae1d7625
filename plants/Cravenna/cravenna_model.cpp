// The Cravenna module: its simulators, signal flow, SimState layout and methods.
#include "plants/Cravenna/cravenna_model.h"

#include <cstring>

#include "bridge/mr_gateway.h"
#include "bridge/mr_target_plant.h"
#include "bridge/sfcn_ports.h"
#include "bridge/sfcn_services.h"
#include "host/slmr.h"
#include "plants/Cravenna/cravenna_mechanism.h"

namespace {

// Shared by the gateway run and the model's start options, so both name the same network.
constexpr double kNetworkIdentity = 13.0;
constexpr double kPlateSpeedFactor = 1.2;  // turns w into the plate's speed

const NeSolverConfig kConfig = ne_solver_config_template();
const NeSimItem kItems[] = {{0, 0}};

// Returns null on success and an error text when the factory leaves *out null; the gateway uses
// this convention.
const char* build(NeSolver** out, const NeSolverOptions*, const NeSolverConfig*) {
    Cravenna_mechanism_create(out, nullptr, nullptr);
    return *out != nullptr ? nullptr : "The Cravenna mechanism could not be built.";
}

// Both simulators use this one gateway, so each of them builds the same network.
const char* gateway() {
    return mr_gateway_run({kCravennaNetwork, &kConfig, kNetworkIdentity, build, kItems, 1});
}

// Offsets within a simulator's input words: A's 8 words split into two ports of 4, and B's 10
// words into ports of 4, 4 and 2.
const int32_t kStartsA[] = {0, 4, 8};
const int32_t kStartsB[] = {0, 4, 8, 10};
// A reads the drag and propeller words from word 6 and writes its 2 outputs at word 0; B reads its
// 10 words from word 14 and writes q and w at words 2 and 3.
const MrSimulatorDecl kSimulators[] = {
    {kCravennaNetwork, 0, 0, gateway, true, kCravennaDrag, 8, kStartsA, 2, kCravennaOutA, 2, true},
    {kCravennaNetwork, 1, 0, gateway, false, kCravennaInputsB, 10, kStartsB, 3, kCravennaQ, 2,
     false},
};
// After A: the output object's inputs are the two force signals, then A's outputs. After B:
// q to the output port.
const MrFlowStep kFlow[] = {
    {0, MrFlowFrom::BlockIo, 0, kCravennaDrag, MrFlowTo::BlockIo, 0, kCravennaInputsB, true},
    {0, MrFlowFrom::BlockIo, 0, kCravennaPropeller, MrFlowTo::BlockIo, 0, kCravennaInputsB + 4,
     true},
    {0, MrFlowFrom::BlockIo, 0, kCravennaOutA, MrFlowTo::BlockIo, 0, kCravennaInputsB + 8, false},
    {0, MrFlowFrom::BlockIo, 0, kCravennaOutA + 1, MrFlowTo::BlockIo, 0, kCravennaInputsB + 9,
     false},
    {1, MrFlowFrom::BlockIo, 0, kCravennaQ, MrFlowTo::OutputPort, 0, 0, false},
};
// Built on first use: the module's frame is made during static initialisation.
const MrTargetModel& model() {
    // Holds the 2 simulators, the 5 flow steps and a block I/O of 24 words, matching
    // kCravennaBlockIo.
    static const MrTargetModel m = {"Cravenna",
                                    "daessc",
                                    kSimulators,
                                    2,
                                    kFlow,
                                    5,
                                    kCravennaBlockIo,
                                    2,
                                    mr_start_options(kNetworkIdentity)};
    return m;
}

// --- SimState ---------------------------------------------------------------------------
const MrTargetPiece kPieces[] = {
    {"mdlrefDW->rtdw.IL0Az6aH", MrPieceFrom::Plant, offsetof(MrCravennaWork, kept0), 16},
    {"mdlrefDW->rtdw.V1YcOU3s", MrPieceFrom::Plant, offsetof(MrCravennaWork, kept1), 16},
    {"mdlrefDW->rtdw.iI1p7F0s", MrPieceFrom::SlotModes, 0, 8},
    {"mdlrefDW->rtdw.eRAtRmEx", MrPieceFrom::SlotModes, 1, 8},
    {"mdlrefDW->rtdw.KjYsfBCH", MrPieceFrom::SlotInts, 0, 4},
    {"mdlrefDW->rtdw.MW5jQJjk", MrPieceFrom::SlotInts, 1, 4},
    {"mdlrefDW->rtdw.FZ34s97A", MrPieceFrom::Plant, offsetof(MrCravennaWork, sign_u), 4},
    {"mdlrefDW->rtdw.5TjXpBJu", MrPieceFrom::Plant, offsetof(MrCravennaWork, sign_w), 4},
    {"mdlrefDW->rtdw.GZis8pFq", MrPieceFrom::Plant, offsetof(MrCravennaWork, kept8), 1},
    {"mdlrefDW->rtdw.OhvFeBf4", MrPieceFrom::Plant, offsetof(MrCravennaWork, kept9), 1},
};
// The same two solver paths are each listed with 0 and with 3, giving four rows.
const msp::bridge::SimStateDisallowedRow kDisallowed[] = {
    {"QuellanExecutionBlock", "Cravenna/Pivot/Solver Configuration/EVAL_KEY/STATE_1", 0},
    {"QuellanExecutionBlock", "Cravenna/Pivot/Solver Configuration/EVAL_KEY/OUTPUT_1_0", 0},
    {"QuellanExecutionBlock", "Cravenna/Pivot/Solver Configuration/EVAL_KEY/OUTPUT_1_0", 3},
    {"QuellanExecutionBlock", "Cravenna/Pivot/Solver Configuration/EVAL_KEY/STATE_1", 3},
};

// A held sign must be a sign and agree with its mode, or the forces would not be the model's.
const char* check_restored(const double* io, const void* plant, const double*) {
    const auto* w = static_cast<const MrCravennaWork*>(plant);
    const struct {
        const char* what;
        int32_t mode;
        double word;
    } signs[] = {{"u", w->sign_u, io[kCravennaSignU]}, {"w", w->sign_w, io[kCravennaSignW]}};
    // The u sign is checked before the w sign. Mode 1 with word 1.0 passes, while mode 1 with word
    // -1.0 fails, and so does mode 2.
    for (const auto& s : signs)
        if (s.mode < -1 || s.mode > 1 || s.word != static_cast<double>(s.mode))
            return s.what[0] == 'u' ? "Cravenna: the SimState's held sign of u is not a sign mode"
                                    : "Cravenna: the SimState's held sign of w is not a sign mode";
    return nullptr;
}

// Saved at a major step after its update, where the previous values equal the held signs.
void restored(MrTargetRecords* r) {
    // The held values are the ones that update's mr_compare_held reads at the next major step.
    auto* w = mr_target_plant<MrCravennaWork>(r);
    w->held_w = r->block_io[kCravennaSignW];
    w->held_u = r->block_io[kCravennaSignU];
}

// Covers the first 14 block I/O words, 10 pieces, 4 disallowed rows, and a plant record the size
// of MrCravennaWork.
const MrTargetSimState kSimState = {kCravennaSaved,         kPieces,        10,      kDisallowed, 4,
                                    sizeof(MrCravennaWork), check_restored, restored};

// --- Methods over the frame's --------------------------------------------------------------
struct Plant {
    using Work = MrCravennaWork;
    static MrModelMappingInfo* mapping(MrTargetRecords* r, Work* w) {
        return Cravenna_mapping_init(r, &w->mapping);
    }
    // Every method returns early when this gives null, so no output, update or zero crossing is
    // written.
    static MrTargetRecords* records(SimStruct* S) { return mr_target_set_up_records(S); }
    static void initialize(SimStruct* S, Work* w) {
        // Stored for outputs, which tests whether this task's rate has hit before resampling the
        // signs.
        w->tid1 = slmrGetTopTidFromMdlRefChildTid(S, 1, 0);
    }
    // The simulators first, then the force laws from their w.
    static void outputs(SimStruct* S, int tid) {
        // Input 0 is read before the task check; calls with tid -2 or -5 then return without
        // running the simulators or the force laws.
        const double u = *sfcn_get_input_port_signal(S, 0);
        if (tid == -2 || tid == -5) return;
        MrTargetRecords* r = records(S);
        if (r == nullptr) return;
        // The simulators run first, so the force laws see this step's w at word 3, and the forces
        // they write are read by the simulators at the next call.
        MrTargetPlant<Plant>::frame_outputs(S, r);
        auto* w = mr_target_plant<Work>(r);
        // True only at a major step in which rate 1 has hit; otherwise the held signs keep their
        // values.
        const bool sample = sfcn_is_major_time_step(S) && sfcn_rate_has_hit(ssGetRoot(S), w->tid1);
        Cravenna_force_laws(u, sample, w, r->block_io);
    }
    static void update(SimStruct* S, int tid) {
        if (tid == -2) return;
        MrTargetRecords* r = records(S);
        if (r == nullptr) return;
        // The held signs are compared with their previous values before the frame's update, and
        // only at major steps.
        if (sfcn_is_major_time_step(S)) {
            auto* w = mr_target_plant<Work>(r);
            mr_compare_held(S, r->block_io[kCravennaSignW], &w->held_w);
            mr_compare_held(S, r->block_io[kCravennaSignU], &w->held_u);
        }
        MrTargetPlant<Plant>::frame_update(S, r);
    }
    // A host that registered no signals (no generic callback) gives no buffer for them.
    static void zero_crossings(SimStruct* S) {
        MrTargetRecords* r = records(S);
        // A null buffer is treated like missing records, and nothing is written.
        double* z = S->statesInfo->nonsampledZCs;
        if (r == nullptr || z == nullptr) return;
        // The two entries follow kZcSignals: u first, then w, the two values whose signs are held.
        z[0] = *sfcn_get_input_port_signal(S, 0);
        z[1] = r->block_io[kCravennaW];
    }
    static const MrTargetSimState& simstate() { return kSimState; }
};

const SfcnPortDecl kInputs[] = {{"", 0}};
const SfcnPortDecl kOutputs[] = {{"rad", 0}};
// Rate 0 has period and offset 0; rate 1 has period 0 and offset 1, and its child task id is the
// one initialize maps.
const SfcnRateDecl kRates[] = {{0.0, 0.0}, {0.0, 1.0}};
// Both signals use event mask 63, the host's answer for the mask query when it has no callback.
const SfcnZcDecl kZcSignals[] = {{"Input", 63}, {"Input", 63}};
const MrIdentifierTable& id_table() {
    // Built once on first use; the frame copies its entry pointer and count.
    static const MrIdentifierTable t(
        "Cravenna", {"HAZt9xslXTTI", "Qrh6bpy0VAq3", "GZuO2R8UziJd", "i0Y4mj4TIJZ9", "RnvIh4TOetAf",
                     "G82EOMjRZA0G", "6vbBxKd5WVwd", "9ExLXa3zphJn", "9pH9xdreYrmV", "M1JIJ5iqQt6w",
                     "ukvg6KLYrvad", "WwbDVrEOdUmt", "qeVT6FbNKHRi", "zFU89L0zlmq9", "jRh6nd1ItZ46",
                     "uZudk7AfSXt1", "qQzEeIfIOpoI", "9qKkZsdU4FLz", "0FoJAHOCe9DW", "noEu0mxMb9VK",
                     "KHBd51v9Lk79", "JoNuxlWntBwC", "LfHgHam8K5TJ", "WlCDC2GiIJEC", "asqla05DvWvn",
                     "drgHQSabhET5"},
        {"tNnXgX601bDI", "0W7o3Pb2zYhB", "9dVIdmIqrww8"});
    return t;
}

}  // namespace

// Example: with u = 10 and both signs at 1, the propeller force is 0.0028 · 100 = 0.28, and w = 1
// gives v = 1.2 and a drag of 1.44 · -0.12384 ≈ -0.178.
void Cravenna_force_laws(double u, bool sample, MrCravennaWork* w, double* io) {
    const double u2 = u * u;
    // The sign of u is held before the force that multiplies by it is computed.
    mr_hold_sign(sample, u, &w->sign_u, &io[kCravennaSignU]);
    const double v = io[kCravennaW] * kPlateSpeedFactor;
    mr_hold_sign(sample, io[kCravennaW], &w->sign_w, &io[kCravennaSignW]);
    // Only the first word of each 4-word port carries a force; the other three are zeroed.
    io[kCravennaDrag] = v * v * -0.645 * 0.16000000000000003 * 1.2 * io[kCravennaSignW];
    io[kCravennaDrag + 1] = io[kCravennaDrag + 2] = io[kCravennaDrag + 3] = 0.0;
    io[kCravennaPropeller] = 0.0028 * u2 * io[kCravennaSignU];
    io[kCravennaPropeller + 1] = io[kCravennaPropeller + 2] = io[kCravennaPropeller + 3] = 0.0;
}

const MrTargetModel& Cravenna_target_model() { return model(); }
const MrTargetSimState& Cravenna_simstate_layout() { return kSimState; }

// Called while kFrame is statically initialised; it sets the counts to match the arrays above (1
// input, 1 output, 2 rates, 2 zero-crossing signals, 2 states).
SfcnFrame Cravenna_module_frame() {
    SfcnFrame f{};
    f.model = "Cravenna";
    f.module = "Cravenna_msp";
    f.num_states = 2;
    f.inputs = kInputs;
    f.num_inputs = 1;
    f.outputs = kOutputs;
    f.num_outputs = 1;
    f.option_word = 0x60000822u;
    f.rates = kRates;
    f.num_rates = 2;
    f.zc_signals = kZcSignals;
    f.num_zc_signals = 2;
    f.id_table = id_table().entries();
    f.id_count = id_table().count();
    const uint32_t checksum[4] = {0x1211ea49u, 0xee4cf373u, 0x4bf318d5u, 0x12a41623u};
    for (int i = 0; i < 4; ++i) f.checksum[i] = checksum[i];
    f.option302 = false;
    f.output_code142 = true;
    f.input_attr1_bits12_set = false;
    f.output_attr2_field = 3;
    f.mdlinfo_module_bits = 0;
    f.has_projection = true;
    f.has_process_parameters = true;
    // Installed last, after every field is set, with the model and this file's Plant methods.
    MrTargetPlant<Plant>::install(f, model());
    return f;
}
