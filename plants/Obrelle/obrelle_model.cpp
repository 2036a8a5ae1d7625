// The Obrelle module: its gateways, simulators, signal flow, SimState layout and methods.
#include "plants/Obrelle/obrelle_model.h"

#include <cstddef>

#include "bridge/mr_gateway.h"
#include "bridge/mr_target_plant.h"
#include "bridge/sfcn_services.h"
#include "plants/Obrelle/obrelle_mechanism.h"
#include "plants/Obrelle/obrelle_network.h"
#include "runtime/engine/ne_solver_choice.h"
#include "runtime/foundation/linsolve/ne_dense_lu_solver.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"
#include "runtime/simulator/ne_solver_record_create.h"

namespace {

// Passed to both gateways and to the model's start options.
constexpr double kNetworkIdentity = 7.0;

// Both networks build from the same template.
const NeSolverConfig kConfig = ne_solver_config_template();
// A single item, shared by both gateways, each of which passes a count of 1.
const NeSimItem kItems[] = {{0, 0}};

// Adapts the mechanism factory to the solver-create signature; options and config are not read. A
// null solver yields this error text, and a built one returns nullptr. A std::bad_alloc from the
// factory passes through.
const char* build_mechanism(NeSolver** out, const NeSolverOptions*, const NeSolverConfig*) {
    Obrelle_mechanism_create(out, nullptr, nullptr);
    return *out != nullptr ? nullptr : "The Obrelle mechanism could not be built.";
}

// Execution order: the mechanism's instance (A) and output object (B), then the lookup's
// output object (C) and instance (D).
const int32_t kStartsA[] = {0, 4, 8};
// Each starts array has one more entry than the range count beside it and ends at the input
// length. B's 12 inputs split as [0,4), [4,8), [8,12), matching the flow steps that fill
// kObrelleInputsB, kObrelleInputsB + 4 and kObrelleInputsB + 8.
const int32_t kStartsB[] = {0, 4, 8, 12};
const int32_t kStartsLookup[] = {0, 4};
// The first field of each flow step indexes this array. D, the fourth entry, has no output slice
// (−1, 0), and no flow step runs after it.
const MrSimulatorDecl kSimulators[] = {
    {kObrelleNetwork2, 0, 0, Obrelle_network2_gateway, true, kObrelleTorque1, 8, kStartsA, 2,
     kObrelleOutA, 4, true},
    {kObrelleNetwork2, 1, 0, Obrelle_network2_gateway, false, kObrelleInputsB, 12, kStartsB, 3,
     kObrelleOutB, 3, false},
    {kObrelleNetwork1, 1, 0, Obrelle_network1_gateway, false, kObrelleLookupIn, 4, kStartsLookup, 1,
     kObrelleFriction, 1, false},
    {kObrelleNetwork1, 0, 0, Obrelle_network1_gateway, false, kObrelleLookupIn, 4, kStartsLookup, 1,
     -1, 0, true},
};
// After A: the output object sees the mechanism's two input ports, then A's outputs. After B:
// q1 and q2 to the output ports, w1 to the lookup. After C: the friction and the module's
// input become the mechanism's two torques for the next pass.
const MrFlowStep kFlow[] = {
    {0, MrFlowFrom::BlockIo, 0, kObrelleTorque1, MrFlowTo::BlockIo, 0, kObrelleInputsB, true},
    {0, MrFlowFrom::BlockIo, 0, kObrelleTorque2, MrFlowTo::BlockIo, 0, kObrelleInputsB + 4, true},
    {0, MrFlowFrom::BlockIo, 0, kObrelleOutA, MrFlowTo::BlockIo, 0, kObrelleInputsB + 8, false},
    {0, MrFlowFrom::BlockIo, 0, kObrelleOutA + 1, MrFlowTo::BlockIo, 0, kObrelleInputsB + 9, false},
    {0, MrFlowFrom::BlockIo, 0, kObrelleOutA + 2, MrFlowTo::BlockIo, 0, kObrelleInputsB + 10,
     false},
    {0, MrFlowFrom::BlockIo, 0, kObrelleOutA + 3, MrFlowTo::BlockIo, 0, kObrelleInputsB + 11,
     false},
    {1, MrFlowFrom::BlockIo, 0, kObrelleOutB, MrFlowTo::OutputPort, 0, 0, false},
    {1, MrFlowFrom::BlockIo, 0, kObrelleOutB + 2, MrFlowTo::OutputPort, 1, 0, false},
    {1, MrFlowFrom::BlockIo, 0, kObrelleOutB + 1, MrFlowTo::BlockIo, 0, kObrelleLookupIn, true},
    {2, MrFlowFrom::BlockIo, 0, kObrelleFriction, MrFlowTo::BlockIo, 0, kObrelleTorque1, true},
    {2, MrFlowFrom::InputPort, 0, 0, MrFlowTo::BlockIo, 0, kObrelleTorque2, true},
};
// Built on first use: the module's frame is made during static initialisation.
const MrTargetModel& model() {
    // The simulator count 4 is written by hand and must follow kSimulators. The flow count comes
    // from sizeof, so added flow steps need no edit here.
    static const MrTargetModel m = {"Obrelle",
                                    "daessc",
                                    kSimulators,
                                    4,
                                    kFlow,
                                    static_cast<int32_t>(sizeof kFlow / sizeof kFlow[0]),
                                    kObrelleBlockIo,
                                    4,
                                    mr_start_options(kNetworkIdentity),
                                    nullptr};
    return m;
}

// --- SimState ---------------------------------------------------------------------------
const MrTargetPiece kPieces[] = {
    {"mdlrefDW->rtdw.bV2axkV9", MrPieceFrom::Plant, offsetof(MrObrelleWork, kept0), 16},
    {"mdlrefDW->rtdw.wxpLiGd7", MrPieceFrom::Plant, offsetof(MrObrelleWork, kept1), 16},
    {"mdlrefDW->rtdw.VLGwAJfW", MrPieceFrom::Plant, offsetof(MrObrelleWork, kept2), 16},
    {"mdlrefDW->rtdw.jVaoHT5N", MrPieceFrom::SlotModes, 0, 8},
    {"mdlrefDW->rtdw.EFkYjLIg", MrPieceFrom::SlotModes, 1, 8},
    {"mdlrefDW->rtdw.Z5WyzqdS", MrPieceFrom::SlotModes, 2, 8},
    {"mdlrefDW->rtdw.tALsFLzL", MrPieceFrom::SlotModes, 3, 8},
    {"mdlrefDW->rtdw.ndCrkWOp", MrPieceFrom::SlotInts, 0, 4},
    {"mdlrefDW->rtdw.jYjx7Kb5", MrPieceFrom::SlotInts, 1, 4},
    {"mdlrefDW->rtdw.wIFNgkxw", MrPieceFrom::SlotInts, 2, 4},
    {"mdlrefDW->rtdw.4YX2vPyF", MrPieceFrom::SlotInts, 3, 4},
    {"mdlrefDW->rtdw.rs1BuAW8", MrPieceFrom::Plant, offsetof(MrObrelleWork, bytes), 1},
    {"mdlrefDW->rtdw.9FstO00O", MrPieceFrom::Plant, offsetof(MrObrelleWork, bytes) + 1, 1},
    {"mdlrefDW->rtdw.Ir7yr6EF", MrPieceFrom::Plant, offsetof(MrObrelleWork, bytes) + 2, 1},
    {"mdlrefDW->rtdw.wSsR9Ld6", MrPieceFrom::Plant, offsetof(MrObrelleWork, bytes) + 3, 1},
};
// Eight rows, in which each of four keys appears once with 0 and once with 3. The count 8 in
// kSimState must follow this array.
const msp::bridge::SimStateDisallowedRow kDisallowed[] = {
    {"QuellanExecutionBlock", "Obrelle/Solver Configuration/EVAL_KEY/STATE_2", 0},
    {"QuellanExecutionBlock", "Obrelle/Solver Configuration/EVAL_KEY/OUTPUT_2_0", 0},
    {"QuellanExecutionBlock", "Obrelle/Solver Configuration/EVAL_KEY/OUTPUT_1_0", 0},
    {"QuellanExecutionBlock", "Obrelle/Solver Configuration/EVAL_KEY/STATE_1", 0},
    {"QuellanExecutionBlock", "Obrelle/Solver Configuration/EVAL_KEY/OUTPUT_1_0", 3},
    {"QuellanExecutionBlock", "Obrelle/Solver Configuration/EVAL_KEY/OUTPUT_2_0", 3},
    {"QuellanExecutionBlock", "Obrelle/Solver Configuration/EVAL_KEY/STATE_1", 3},
    {"QuellanExecutionBlock", "Obrelle/Solver Configuration/EVAL_KEY/STATE_2", 3},
};

// The counts 15 and 8 are the lengths of kPieces and kDisallowed. The plant pieces address
// MrObrelleWork through offsetof, so its layout must hold three 16-byte pieces and four single
// bytes where those offsets point.
const MrTargetSimState kSimState = {kObrelleSaved,         kPieces, 15,      kDisallowed,   8,
                                    sizeof(MrObrelleWork), nullptr, nullptr, "NULL_PrevZCX"};

// --- Methods over the frame's --------------------------------------------------------------
// The model has no signal flow of its own beyond the frame's copies: the frame's outputs and
// update methods are the module's.
struct Plant {
    using Work = MrObrelleWork;
    // Plant is the trait that MrTargetPlant installs into the frame; its initialize hook does
    // nothing.
    static void initialize(SimStruct*, Work*) {}
    // Builds the mapping from this block's own work record, so each block's map points at its own
    // states.
    static MrModelMappingInfo* mapping(MrTargetRecords* r, Work* w) {
        return mr_Obrelle_InitializeModelRecord(r, &w->model_record);
    }
    static constexpr SsMethod zero_crossings = nullptr;  // the module has none
    static const MrTargetSimState& simstate() { return kSimState; }
};

// Returns the records only when the block's work memory is set and carries a model, and null
// otherwise. GetDWork and BackupDWork answer a null with null, and SetDWork answers it with an
// error text. RestoreDWork hands the null on as it is.
MrTargetRecords* set_up(SimStruct* S) {
    auto* r = static_cast<MrTargetRecords*>(S->workMem.data);
    return r != nullptr && r->model != nullptr ? r : nullptr;
}

// One torque input and two angle outputs; the frame's counts of 1 and 2 follow these arrays.
const SfcnPortDecl kInputs[] = {{"N*m", 0}};
const SfcnPortDecl kOutputs[] = {{"rad", 0}, {"rad", 0}};
// A function-local static for the same reason as model(): the frame reads it during static
// initialisation.
const MrIdentifierTable& id_table() {
    static const MrIdentifierTable t(
        "Obrelle", {"V6mQnBMIdiX8", "WEcURNGkOB9p", "VAT2mYS2bQ82", "ojinME1W9yxp", "0Lbb9Vs2IIhG",
                    "cPaDMQJu0u2Q", "BB2Smd48qm8N", "y3BMHjdgeiIJ", "TXcdAnxMX6f2", "IugAYc8ATDLe",
                    "cwgRpYf9iR9r", "w46ZWMX96RSB", "wHEMyTc9cjKa", "Hh9N80SEcLl0", "NcSbZBdsBkes",
                    "k5geM3c4b2R6", "BIbZ8rF07uPO", "JUzbgh9nCpto", "j1MGyzNZuSfG", "6PeUj7Scbjzp",
                    "uemruBEnQFpa", "H6TggbnnWgjJ", "Uic9NRUIkYk8", "HddyFIhAVVnv", "kodJatqAmRHC",
                    "0LUFu9qWXYr5", "Ps0L1EYd1qz8", "4dXdMZtlMsoo", "KqGTASMbMTuW", "nDsg1aWGg1a3",
                    "dV6RMWL8ZZ7e", "iyRP9SfWSSwh", "EzF8WP3mXAq9", "MqWgOZFPex0D", "orjSgtWJo7UQ",
                    "Kwi0FdLXNDgC", "EtoS1CVCEnkf", "reMoKV0QZmXc", "grXRPpKD3hlY", "wKAC4BGmrnRg",
                    "8SNX7iJztFP8"},
        {"eCHG6c8tjNP2", "86OxP5FGxKw3", "PT3KQbRvVWAT"});
    return t;
}

}  // namespace

const char* Obrelle_network1_solver_create(NeSolver** out, const NeSolverOptions* options,
                                           const NeSolverConfig* config) {
    // Network 1 builds through the generic network system creator, while network 2 uses
    // build_mechanism instead.
    return mr_network_solver_create(out, Obrelle_network_system_create, options, config);
}

// The two gateways share the config, identity and item list, and differ only in network id and
// builder.
const char* Obrelle_network1_gateway() {
    return mr_gateway_run(
        {kObrelleNetwork1, &kConfig, kNetworkIdentity, Obrelle_network1_solver_create, kItems, 1});
}

const char* Obrelle_network2_gateway() {
    return mr_gateway_run(
        {kObrelleNetwork2, &kConfig, kNetworkIdentity, build_mechanism, kItems, 1});
}

mxArray* mr_Obrelle_GetDWork(SimStruct* S) {
    MrTargetRecords* r = set_up(S);
    return r != nullptr ? mr_target_get_dwork(r, kSimState) : nullptr;
}

const char* mr_Obrelle_SetDWork(SimStruct* S, const mxArray* value) {
    MrTargetRecords* r = set_up(S);
    if (r == nullptr) return "Obrelle: the block has no work record to restore into";
    return mr_target_set_dwork(r, value, kSimState);
}

// The copy holds the work pieces, not the model record, whose pointers are the block's own.
constexpr size_t kBackedUp = offsetof(MrObrelleWork, model_record);

// The backup spans MrObrelleWork from its start up to model_record, so the model record and
// anything after it are left out.
MrDWorkBackup* mr_Obrelle_BackupDWork(SimStruct* S) {
    MrTargetRecords* r = set_up(S);
    return r != nullptr ? mr_target_backup_dwork(r, kBackedUp) : nullptr;
}

bool mr_Obrelle_RestoreDWork(SimStruct* S, const MrDWorkBackup* backup) {
    return mr_target_restore_dwork(set_up(S), kBackedUp, backup);
}

void mr_Obrelle_FreeDWorkBackup(MrDWorkBackup* backup) { mr_target_free_dwork_backup(backup); }

const MrTargetModel& Obrelle_target_model() { return model(); }
const MrTargetSimState& Obrelle_simstate_layout() { return kSimState; }

// Called at namespace scope from the frame file, and so during static initialisation. Every field
// is set before install receives the frame, and num_states 4 matches the mechanism's four states.
SfcnFrame Obrelle_module_frame() {
    SfcnFrame f{};
    f.model = "Obrelle";
    f.module = "Obrelle_msp";
    f.num_states = 4;
    f.inputs = kInputs;
    f.num_inputs = 1;
    f.outputs = kOutputs;
    f.num_outputs = 2;
    f.option_word = 0x60000022u;
    // Both reads go to the same static table, which the first read builds.
    f.id_table = id_table().entries();
    f.id_count = id_table().count();
    const uint32_t checksum[4] = {0x5b9162e3u, 0x6620819fu, 0xfc096d25u, 0x93e57940u};
    for (int i = 0; i < 4; ++i) f.checksum[i] = checksum[i];
    f.option302 = false;
    f.output_code142 = false;
    f.input_attr1_bits12_set = false;
    f.output_attr2_field = 1;
    f.mdlinfo_module_bits = 0;
    f.has_projection = true;
    f.has_process_parameters = true;
    // install runs last, on the fully filled frame and the model built by model().
    MrTargetPlant<Plant>::install(f, model());
    return f;
}
