// The Ludmere module: its simulators, input filter, SimState layout and methods.
#include "plants/Ludmere/ludmere_model.h"

#include <cmath>
#include <cstring>

#include "bridge/mr_input_filter.h"
#include "bridge/mr_gateway.h"
#include "bridge/mr_target_plant.h"
#include "bridge/sfcn_ports.h"
#include "bridge/sfcn_services.h"
#include "plants/Ludmere/ludmere_mechanism.h"
#include "runtime/foundation/core/pm_output.h"

namespace {

constexpr double kNetworkIdentity = 12.0;

const NeSolverConfig kConfig = ne_solver_config_template();
const NeSimItem kItems[] = {{0, 0}};

const char* build(NeSolver** out, const NeSolverOptions*, const NeSolverConfig*) {
    Ludmere_mechanism_create(out, nullptr, nullptr);
    return *out != nullptr ? nullptr : "The Ludmere mechanism could not be built.";
}

const char* gateway() {
    return mr_gateway_run({kLudmereNetwork, &kConfig, kNetworkIdentity, build, kItems, 1});
}

// A takes the mechanism input and holds host states 2 to 5; B takes the mechanism input and
// A's outputs as two ports.
const int32_t kStartsA[] = {0, 4};
const int32_t kStartsB[] = {0, 4, 8};
const MrSimulatorDecl kSimulators[] = {
    {kLudmereNetwork, 0, 0, gateway, true, kLudmereInput, 4, kStartsA, 1, kLudmereOutA, 4, true,
     kLudmereFilterStates},
    {kLudmereNetwork, 1, 0, gateway, false, kLudmereInput, 8, kStartsB, 2, kLudmereOutB, 5, false},
};
const MrFlowStep kFlow[] = {
    {1, MrFlowFrom::BlockIo, 0, kLudmereOutB, MrFlowTo::OutputPort, 0, 0, false},
};

// Built on first use: the module's frame is made during static initialisation.
const MrTargetModel& model() {
    static const MrTargetModel m = {"Ludmere",
                                    "daessc",
                                    kSimulators,
                                    2,
                                    kFlow,
                                    1,
                                    kLudmereBlockIo,
                                    kLudmereStates - kLudmereFilterStates,
                                    mr_start_options(kNetworkIdentity),
                                    nullptr};
    return m;
}

// --- SimState ---------------------------------------------------------------------------
const MrTargetPiece kPieces[] = {
    {"mdlrefDW->rtdw.Vq0Lm3cR", MrPieceFrom::Plant, offsetof(MrLudmereWork, kept0), 8},
    {"mdlrefDW->rtdw.hT7sWk2e", MrPieceFrom::Plant, offsetof(MrLudmereWork, first_output), 8},
    {"mdlrefDW->rtdw.p9GxdN4u", MrPieceFrom::SlotModes, 0, 8},
    {"mdlrefDW->rtdw.Zc1bYq8J", MrPieceFrom::SlotModes, 1, 8},
    {"mdlrefDW->rtdw.Lm5RtA0w", MrPieceFrom::SlotInts, 0, 4},
    {"mdlrefDW->rtdw.xE3nVf6K", MrPieceFrom::SlotInts, 1, 4},
    {"mdlrefDW->rtdw.Ud8PoS1i", MrPieceFrom::Plant, offsetof(MrLudmereWork, kept6), 1},
    {"mdlrefDW->rtdw.bG4jHz7Q", MrPieceFrom::Plant, offsetof(MrLudmereWork, kept7), 1},
};
const msp::bridge::SimStateDisallowedRow kDisallowed[] = {
    {"QuellanExecutionBlock", "Ludmere/Solver Configuration/EVAL_KEY/STATE_1", 0},
    {"QuellanExecutionBlock", "Ludmere/Solver Configuration/EVAL_KEY/OUTPUT_1_0", 0},
    {"QuellanExecutionBlock", "Ludmere/Solver Configuration/EVAL_KEY/OUTPUT_1_0", 3},
    {"QuellanExecutionBlock", "Ludmere/Solver Configuration/EVAL_KEY/STATE_1", 3},
};

// The first-output flag is 0 or 1, the only values the block writes (any other reads as a filter
// already started).
const char* check_restored(const double*, const void* plant, const double*) {
    const auto* w = static_cast<const MrLudmereWork*>(plant);
    if (w->first_output != 0.0 && w->first_output != 1.0)
        return "Ludmere: the SimState's first-output flag of the input filter is neither 0 nor 1";
    return nullptr;
}

const MrTargetSimState kSimState = {kLudmereBlockIo,       kPieces,        8,      kDisallowed, 4,
                                    sizeof(MrLudmereWork), check_restored, nullptr};

// --- Methods over the frame's --------------------------------------------------------------
struct Plant {
    using Work = MrLudmereWork;
    static MrModelMappingInfo* mapping(MrTargetRecords* r, Work* w) {
        return Ludmere_mapping_init(r, &w->mapping);
    }
    static void initialize(SimStruct*, Work*) {}
    // The filter first: the simulators see the board's motion of this pass.
    static void outputs(SimStruct* S, int tid) {
        const double u = *sfcn_get_input_port_signal(S, 0);
        if (tid == -2 || tid == -5) return;
        MrTargetRecords* r = mr_target_set_up_records(S);
        double* x = mr_target_states(S);
        if (r == nullptr || x == nullptr) return;
        mr_input_filter(u, x, &mr_target_plant<Work>(r)->first_output, r->block_io + kLudmereInput);
        MrTargetPlant<Plant>::frame_outputs(S, r);
        if (sfcn_is_major_time_step(S)) warn_off_board(r);
    }
    // The end stops act on the position along the board only, like rails at any height, and the
    // contact holds the brick on the board's surface: a brick thrown off the board by more than
    // its own size is outside what the equations describe. Said once per run, at a major step.
    static void warn_off_board(MrTargetRecords* r) {
        auto* w = mr_target_plant<Work>(r);
        const double separation = r->block_io[kLudmereOutB + 2];
        const double* brick = Ludmere_brick_extents();
        const double size = std::fmax(brick[0], std::fmax(brick[1], brick[2]));
        if (w->warned_off_board != 0 || !(separation > size)) return;
        w->warned_off_board = 1;
        pm_warning(
            "At time %f, the brick of 'Ludmere' is %g m off the board's surface, more than its "
            "own size (%g m). The model keeps the brick on the board only by its contact and end "
            "stops, which act along the board at any height: the results from here on are "
            "outside the model's range.",
            mr_target_time(r->S, r->task_id), separation, size);
    }
    static constexpr SsMethod zero_crossings = nullptr;  // the module has none
    static const MrTargetSimState& simstate() { return kSimState; }
    // The filter's two derivatives, then the mechanism's from the simulator.
    static void derivatives(SimStruct* S) {
        const double u = *sfcn_get_input_port_signal(S, 0);
        const double* x = mr_target_states(S);
        if (x == nullptr || S->statesInfo->dX == nullptr) return;
        double* dx = S->statesInfo->dX;
        dx[0] = x[1];
        dx[1] = mr_input_filter_acceleration(u, x);
        MrTargetPlant<Plant>::frame().derivatives(S);
    }
};

const SfcnPortDecl kInputs[] = {{"rad", 0}};
const SfcnPortDecl kOutputs[] = {{"m", 0}};
const MrIdentifierTable& id_table() {
    static const MrIdentifierTable t(
        "Ludmere", {"Qw3Rt8YuIo1P", "as5DfG7hJk2L", "zX9cVb4Nm6Qw", "Er2Ty7Ui0OpA", "Sd4Fg8Hj1KlZ",
                    "Xc6Vb3Nm9QwE", "Rt1Yu5Io8PaS", "Df7Gh2Jk4LzX", "Cv0Bn6Mq3WeR", "Ty8Ui1Op5AsD",
                    "Fg3Hj9Kl2ZxC", "Vb5Nm0Qw7ErT", "Yu2Io4Pa8SdF", "Gh6Jk1Lz3XcV", "Bn9Mq5We0RtY",
                    "Ui7Op3As1DfG", "Hj4Kl8Zx6CvB", "Nm2Qw0Er9TyU", "Io6Pa1Sd5FgH", "Jk3Lz7Xc2VbN",
                    "Mq8We4Rt0YuI", "Op5As9Df3GhJ", "Kl1Zx6Cv8BnM", "Qw7Er2Ty4UiO", "Pa0Sd3Fg9HjK"},
        {"Lz5Xc1Vb7NmQ", "We9Rt4Yu2IoP", "As6Df0Gh8JkL"});
    return t;
}

}  // namespace

const MrTargetModel& Ludmere_target_model() { return model(); }
const MrTargetSimState& Ludmere_simstate_layout() { return kSimState; }

SfcnFrame Ludmere_module_frame() {
    SfcnFrame f{};
    f.model = "Ludmere";
    f.module = "Ludmere_msp";
    f.num_states = kLudmereStates;
    f.inputs = kInputs;
    f.num_inputs = 1;
    f.outputs = kOutputs;
    f.num_outputs = 1;
    f.option_word = 0x60000022u;
    f.id_table = id_table().entries();
    f.id_count = id_table().count();
    const uint32_t checksum[4] = {0x5d1e0a37u, 0xc3b48f12u, 0x7a90e6d4u, 0x1f2c8b65u};
    for (int i = 0; i < 4; ++i) f.checksum[i] = checksum[i];
    f.option302 = true;
    f.output_code142 = true;
    f.input_attr1_bits12_set = false;
    f.output_attr2_field = 3;
    f.mdlinfo_module_bits = 0;
    f.has_projection = true;
    f.has_process_parameters = true;
    MrTargetPlant<Plant>::install(f, model());
    f.methods.derivatives = Plant::derivatives;
    return f;
}
