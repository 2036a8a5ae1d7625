// The Samquist module over the target frame.
#include "plants/Samquist/samquist_model.h"

#include <cmath>
#include <cstring>

#include "bridge/mr_gateway.h"
#include "bridge/mr_target_plant.h"
#include "bridge/sfcn_errors.h"
#include "bridge/sfcn_ports.h"
#include "bridge/sfcn_services.h"
#include "host/mx.h"
#include "host/slmr.h"
#include "plants/Samquist/samquist_network.h"
#include "plants/Samquist/samquist_tables.h"
#include "runtime/engine/ne_sim_data.h"
#include "runtime/engine/ne_sim_data_values.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/simulator/ne_simulator_calls.h"

namespace {

constexpr double kNetworkIdentity = 9.0;

// The network's configuration: the template with the automatic dense-or-sparse choice and the
// last word cleared.
constexpr NeSolverConfig config() {
    NeSolverConfig c = ne_solver_config_template();
    c.linear_solver_choice = 0;
    c.carried_word_f = 0;
    return c;
}
const NeSolverConfig kConfig = config();
const NeSimItem kItems[] = {{0, 0}};
const uint64_t kObservers[] = {0};

const char* build(NeSolver** out, const NeSolverOptions* options, const NeSolverConfig* c) {
    return mr_network_solver_create(out, Samquist_network_system_create, options, c);
}

const char* gateway() {
    MrGateway g{kSamquistNetwork, &kConfig, kNetworkIdentity, build, kItems, 1};
    g.observer_count = 1;
    g.observer_networks = kObservers;
    return mr_gateway_run(g);
}

const int32_t kStartsA[] = {0, 4, 8};
const int32_t kStartsB[] = {0, 4, 8, 20};
const MrSimulatorDecl kSimulators[] = {
    {kSamquistNetwork, 0, 0, gateway, true, kSamquistHeatIn, 8, kStartsA, 2, kSamquistPacked, 12,
     true, 0, -1, 0, -1, 3, static_cast<int32_t>(offsetof(MrSamquistWorkData, modes)), 3},
    {kSamquistNetwork, 1, 0, gateway, false, kSamquistInputsB, 20, kStartsB, 3, kSamquistCurrent, 3,
     false},
};

// After the state simulator: the output object's inputs are the two network input signals and
// the twelve packed values. After the output object: its outputs to the ports.
struct Flow {
    MrFlowStep steps[23];
    constexpr Flow() : steps{} {
        int n = 0;
        for (int k = 0; k < 8; ++k)
            steps[n++] = {0, MrFlowFrom::BlockIo,  0,    kSamquistHeatIn + k, MrFlowTo::BlockIo,
                          0, kSamquistInputsB + k, false};
        for (int k = 0; k < 12; ++k)
            steps[n++] = {0, MrFlowFrom::BlockIo,      0,    kSamquistPacked + k, MrFlowTo::BlockIo,
                          0, kSamquistInputsB + 8 + k, false};
        steps[n++] = {1,    MrFlowFrom::BlockIo, 0, kSamquistTempMass1, MrFlowTo::OutputPort, 0, 0,
                      false};
        steps[n++] = {1,    MrFlowFrom::BlockIo, 0, kSamquistTempMass, MrFlowTo::OutputPort, 1, 0,
                      false};
        steps[n++] = {1,    MrFlowFrom::BlockIo, 0, kSamquistCurrent, MrFlowTo::OutputPort, 2, 0,
                      false};
    }
};
constexpr Flow kFlow{};

// Built on first use: the module's frame is made during static initialisation.
const MrTargetModel& model() {
    static const MrTargetModel m = {"Samquist",
                                    "daessc",
                                    kSimulators,
                                    2,
                                    kFlow.steps,
                                    23,
                                    kSamquistBlockIo,
                                    9,
                                    mr_start_options(kNetworkIdentity),
                                    nullptr};
    return m;
}

// --- SimState ---------------------------------------------------------------------------
const MrTargetPiece kPieces[] = {
    {"mdlrefDW->rtdw.Qw3rTb8n", MrPieceFrom::Plant, offsetof(MrSamquistWorkData, delay_state), 8},
    {"mdlrefDW->rtdw.Jk2VxL0p", MrPieceFrom::Plant, offsetof(MrSamquistWorkData, change_flag0), 16},
    {"mdlrefDW->rtdw.Hn5sYc1e", MrPieceFrom::Plant, offsetof(MrSamquistWorkData, change_flag1), 16},
    {"mdlrefDW->rtdw.Uf7mDz4a", MrPieceFrom::SlotModes, 0, 8},
    {"mdlrefDW->rtdw.Pb9qWe6r", MrPieceFrom::SlotModes, 1, 8},
    {"mdlrefDW->rtdw.Zt4kNa2c", MrPieceFrom::Plant, offsetof(MrSamquistWorkData, modes), 12},
    {"mdlrefDW->rtdw.Lc8jRv3y", MrPieceFrom::SlotInts, 1, 4},
    {"mdlrefDW->rtdw.Ge1hXo5u", MrPieceFrom::Plant, offsetof(MrSamquistWorkData, mass_index), 4},
    {"mdlrefDW->rtdw.Mw6pSf0i", MrPieceFrom::Plant, offsetof(MrSamquistWorkData, push_pending), 1},
    {"mdlrefDW->rtdw.Rd3gKu7o", MrPieceFrom::Plant, offsetof(MrSamquistWorkData, flag10), 1},
    {"mdlrefDW->rtdw.Ey0bTi9s", MrPieceFrom::Plant, offsetof(MrSamquistWorkData, flag11), 1},
};
const msp::bridge::SimStateDisallowedRow kDisallowed[] = {
    {"QuellanRtp", "Samquist/Solver Configuration/RTP_1", 0},
    {"QuellanExecutionBlock", "Samquist/Solver Configuration/EVAL_KEY/STATE_1", 0},
    {"QuellanExecutionBlock", "Samquist/Solver Configuration/EVAL_KEY/OUTPUT_1_0", 0},
    {"QuellanExecutionBlock", "Samquist/Solver Configuration/EVAL_KEY/OUTPUT_1_0", 3},
    {"QuellanExecutionBlock", "Samquist/Solver Configuration/EVAL_KEY/STATE_1", 3},
};

bool is_flag(double v) { return v == 0.0 || v == 1.0; }

// What the block could not run from: flags that are not flags, modes that are not modes, a
// mass-matrix index other than the block's one, a change flag that disagrees with its word.
const char* check_restored(const double* io, const void* plant, const double*) {
    const auto* w = static_cast<const MrSamquistWorkData*>(plant);
    if (!is_flag(w->change_flag0) || !is_flag(w->change_flag1) ||
        io[kSamquistHeatIn + 3] != w->change_flag0)
        return "Samquist: the SimState's change flag of the heat-flow input is not 0 or 1";
    for (int32_t m : w->modes)
        if (m != 0 && m != 1) return "Samquist: the SimState's network modes are not 0 or 1";
    if (w->mass_index != 0)
        return "Samquist: the SimState's mass-matrix index is not the block's (0)";
    if (w->push_pending > 1) return "Samquist: the SimState's parameter-push flag is not 0 or 1";
    return nullptr;
}

// The change watches compare against the words as saved.
void restored(MrTargetRecords* r) {
    auto* w = mr_target_plant<MrSamquistWorkData>(r);
    w->watched_copy[0] = r->block_io[kSamquistWatched];
    w->watched_copy[1] = r->block_io[kSamquistDelayOut];
}

const MrTargetSimState kSimState = {kSamquistSaved, kPieces, 11,
                                    kDisallowed,    5,       sizeof(MrSamquistWorkData),
                                    check_restored, restored};

// --- Run-time parameters ----------------------------------------------------------------
// The block's dialog parameters 0 and 1 are the start temperatures of Thermal Mass1 and of the
// resistor on it. The network ties the two temperatures, so they are one start value: either
// parameter given alone sets both, both given must agree, and an empty one stands for the
// default (293.15 K). Each is a finite real scalar above absolute zero, with the network's own
// message otherwise. False, with the error status set, when the values cannot be taken.
bool read_dialog_parameters(SimStruct* S, SamquistParameters* p) {
    static const char* const kWhat[2] = {"start temperature of Thermal Mass1",
                                         "start temperature of the Thermal Resistor"};
    // The frame declares two parameters and refuses more at start, before this runs; the
    // arrays below are bounded all the same.
    double value[2] = {0.0, 0.0};
    bool given[2] = {false, false};
    for (int k = 0; k < S->numParams && k < 2; ++k) {
        const mxArray* a = S->params != nullptr ? S->params[k] : nullptr;
        if (a == nullptr || mxGetM_800(a) * mxGetN_800(a) == 0) continue;
        const bool scalar = mxGetClassID_800(a) == mxDOUBLE_CLASS && !mxIsComplex_800(a) &&
                            mxGetM_800(a) * mxGetN_800(a) == 1;
        if (!scalar || !std::isfinite(mxGetPr_800(a)[0])) {
            sfcn_set_error_formatted(S, "Samquist parameter %d (%s) must be a finite real scalar",
                                     k, kWhat[k]);
            return false;
        }
        value[k] = mxGetPr_800(a)[0];
        given[k] = true;
        // The masses' assertion: the network holds no temperature at or below 0 K.
        if (!(value[k] > 0.0)) {
            sfcn_set_error_formatted(S, "Samquist parameter %d (%s) is %.15g K: %s", k, kWhat[k],
                                     value[k], samquist::kAssertions[1].message_prefix);
            return false;
        }
    }
    if (given[0] && given[1] && value[0] != value[1]) {
        sfcn_set_error_formatted(
            S,
            "Samquist parameters 0 and 1 differ (%.15g K and %.15g K): the Thermal Resistor sits "
            "on Thermal Mass1 and starts at its temperature, so give one of them, or both equal",
            value[0], value[1]);
        return false;
    }
    if (given[0] || given[1]) {
        const double start = given[0] ? value[0] : value[1];
        p->thermal_mass1_start = start;
        p->resistor_start = start;
    }
    return true;
}

// A failure report of the frame's kind: the tree's text becomes the error status unless a
// failure of this pass is already there.
void report(SimStruct* S, NeDiagNode* root) {
    SimStruct* top = ssGetRoot(S);
    if (!ne_status_is_unset(top->errorStatus)) return;
    const char* text = ne_diag_text_to_buffer(root);
    sfcn_clear_diag_mode(S);
    top->errorStatus = text;
}

// Applies the block's run-time parameters through the observer at the time of task 0.
void push_parameters(MrTargetRecords* r, MrSamquistWorkData* w) {
    NeDiagTree* tree = ne_diag_tree_create_default();
    if (tree == nullptr) {
        sfcn_set_error_status(r->S, "Out of memory while applying the run-time parameters.");
        return;
    }
    NeDiagNode* root = ne_diag_tree_reset(tree);
    const NeParameterVectors block = samquist_parameter_block(&w->parameters);
    if (ne_observer_apply(w->observer, mr_target_time(r->S, r->task_id), &block, tree) == 0)
        report(r->S, root);
    ne_diag_tree_destroy(tree);
}

bool major_hit(SimStruct* S, int32_t tid) {
    return sfcn_is_major_time_step(S) && sfcn_rate_has_hit(S, tid);
}

// --- Methods over the frame's --------------------------------------------------------------
struct Plant {
    using Work = MrSamquistWorkData;
    static MrModelMappingInfo* mapping(MrTargetRecords* r, Work* w) {
        return Samquist_mapping_init(r, &w->mapping);
    }
    static MrTargetRecords* records(SimStruct* S) { return mr_target_set_up_records(S); }
    static void initialize(SimStruct* S, Work* w) {
        w->tid3 = slmrGetTopTidFromMdlRefChildTid(S, 3, 1);
        w->tid2 = slmrGetTopTidFromMdlRefChildTid(S, 2, 0);
        w->tid1 = slmrGetTopTidFromMdlRefChildTid(S, 1, 0);
        w->parameters = samquist_default_parameters;
        w->mass_index = 0;
    }
    // The observer first (the gateway builds and registers the network on a miss), then the
    // frame's two simulators.
    static void start(SimStruct* S) {
        MrTargetRecords* r = mr_target_records_to_start(S);
        if (r == nullptr) return;
        auto* w = mr_target_plant<Work>(r);
        if (!read_dialog_parameters(S, &w->parameters)) return;
        w->observer = ne_simulator_lease_observer(kSamquistNetwork, 0);
        // Registering again would take the network away from the blocks that run on it.
        if (w->observer == nullptr && ne_simulator_is_leased(kSamquistNetwork)) {
            sfcn_set_error_status(S,
                                  "No parameter observer could be leased for "
                                  "'Samquist/Solver Configuration_1': its network could not "
                                  "be copied for this block.");
            return;
        }
        if (w->observer == nullptr) {
            const char* failure = gateway();
            w->observer = ne_simulator_lease_observer(kSamquistNetwork, 0);
            if (w->observer == nullptr) {
                sfcn_set_error_formatted(S, "No parameter observer could be built for '%s'%s%s",
                                         kSamquistNetwork, failure != nullptr ? ": " : ".",
                                         failure != nullptr ? failure : "");
                return;
            }
        }
        w->push_pending = 1;
        if (const auto fn = MrTargetPlant<Plant>::frame().start) fn(S);
    }
    // A major step runs the passes only when the block's task hits; the periodic method runs
    // both without that test.
    static void outputs(SimStruct* S, int tid) {
        if (tid == -2 || tid == -5) return;
        if (sfcn_is_major_time_step(S) && !sfcn_rate_has_hit(S, tid)) {
            sfcn_get_input_port_signal(S, 0);
            return;
        }
        outputs_pass(S);
    }
    static void update(SimStruct* S, int tid) {
        if (tid == -2 || !sfcn_rate_has_hit(S, tid)) return;
        update_pass(S);
    }
    static void periodic(SimStruct* S, int flag) {
        if (flag != 0 || !sfcn_periodic_record_given(S, sfcn_frame())) return;
        outputs_pass(S);
        update_pass(S);
    }
    static void outputs_pass(SimStruct* S) {
        const double u = *sfcn_get_input_port_signal(S, 0);
        MrTargetRecords* r = records(S);
        if (r == nullptr) return;
        const bool major = sfcn_is_major_time_step(S);
        auto* w = mr_target_plant<Work>(r);
        Samquist_outputs_before(r, w, u, major, major_hit(S, w->tid2));
        if (major_hit(S, w->tid1)) {
            if (w->push_pending != 0) push_parameters(r, w);
            w->push_pending = 0;
        }
        MrTargetPlant<Plant>::frame_outputs(S, r);
        Samquist_outputs_after(r, u);
    }
    static void update_pass(SimStruct* S) {
        MrTargetRecords* r = records(S);
        if (r == nullptr) return;
        auto* w = mr_target_plant<Work>(r);
        if (sfcn_is_major_time_step(S)) {
            const int32_t watched[2] = {kSamquistWatched, kSamquistDelayOut};
            for (int k = 0; k < 2; ++k) {
                const double v = r->block_io[watched[k]];
                // The eight bytes, not the values: a NaN that stays is no change, where == would
                // request a reset at every major step.
                // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
                if (std::memcmp(&v, &w->watched_copy[k], sizeof v) == 0) continue;
                w->watched_copy[k] = v;
                sfcn_request_solver_reset(S);
            }
        }
        if (major_hit(S, w->tid2)) w->delay_state = r->block_io[kSamquistPower];
        MrTargetPlant<Plant>::frame_update(S, r);
    }
    static void zero_crossings(SimStruct* S) {
        if (MrTargetRecords* r = records(S))
            mr_target_zero_crossings(r, S->statesInfo->contStates, S->statesInfo->nonsampledZCs);
    }
    static const MrTargetSimState& simstate() { return kSimState; }
    // The run-time parameters are not part of the SimState: the block's own go to its network
    // before the restore settles the simulators, so that a restored run, in whatever process,
    // solves with the values of the run that saved it.
    static void set_simstate(SimStruct* S, const mxArray* value) {
        MrTargetRecords* r = records(S);
        if (r != nullptr && mr_target_plant<Work>(r)->observer != nullptr)
            push_parameters(r, mr_target_plant<Work>(r));
        mr_target_set_simstate(S, value, kSimState);
    }

    static void forcing(SimStruct* S) {
        if (MrTargetRecords* r = records(S))
            mr_target_state_op(r, MrStateOp::Forcing, S->statesInfo->contStates, S->statesInfo->dX,
                               9);
    }
    // Whether the host's mass-matrix record has its arrays and room for the pattern's two
    // entries from `first` on; when not, the error status says so.
    static bool mass_record_given(SimStruct* S, bool pattern, int first) {
        const SsMassMatrix& m = S->massMatrix;
        if (m.pr == nullptr || (pattern && (m.ir == nullptr || m.jc == nullptr))) {
            sfcn_set_error_status(S, "Samquist: the host's record has no mass-matrix arrays");
            return false;
        }
        if (first >= 0 && m.nzmax >= 2 && first <= m.nzmax - 2) return true;
        sfcn_set_error_formatted(S,
                                 "Samquist: the host's mass-matrix record holds %d entries, the "
                                 "block writes entries %d and %d",
                                 m.nzmax, first, first + 1);
        return false;
    }
    // The two values of the constant pattern, at the block's entries of the host's array.
    static void mass_matrix(SimStruct* S) {
        MrTargetRecords* r = records(S);
        if (r == nullptr) return;
        auto* w = mr_target_plant<Work>(r);
        if (!mass_record_given(S, false, w->mass_index)) return;
        mr_target_state_op(r, MrStateOp::MassValues, S->statesInfo->contStates,
                           S->massMatrix.pr + w->mass_index, 2);
    }
    static void init_system_matrices(SimStruct* S) {
        SsMassMatrix& m = S->massMatrix;
        if (!mass_record_given(S, true, 0)) return;
        std::memcpy(m.ir, kSamquistMassRows, sizeof kSamquistMassRows);
        std::memcpy(m.jc, kSamquistMassColumns, sizeof kSamquistMassColumns);
        std::memcpy(m.pr, kSamquistMassStart, sizeof kSamquistMassStart);
    }
    // The unit delay returns to its initial output, then the frame's solver check.
    static void system_initialize(SimStruct* S) {
        if (MrTargetRecords* r = records(S))
            mr_target_plant<Work>(r)->delay_state =
                mr_target_plant<Work>(r)->parameters.delay_initial;
        mr_target_check_solver(S);
    }
    static void terminate(SimStruct* S) {
        MrTargetRecords* r = records(S);
        if (r == nullptr) return;
        // The observer goes with the group the frame releases.
        mr_target_plant<Work>(r)->observer = nullptr;
        if (const auto fn = MrTargetPlant<Plant>::frame().terminate) fn(S);
    }
};

const SfcnPortDecl kInputs[] = {{"1", 0}};
const SfcnPortDecl kOutputs[] = {{"deltaK", 0}, {"deltaK", 0}, {"A", 0}};
const SfcnRateDecl kRates[] = {{0.0, 0.0}, {0.0, 1.0}, {0.01, 0.0}, {INFINITY, 0.0}};
const SfcnZcDecl kZcSignals[] = {
    {"Thermal_Resistor.zc_1", 29}, {"Thermal_Mass.zc_1", 29}, {"Thermal_Mass1.zc_1", 29}};
const MrIdentifierTable& id_table() {
    static const MrIdentifierTable t(
        "Samquist", {"pQ3vN8sKd1Ya", "Wm7cR2tLx9Ub", "eH4jZ6oFq0Ns", "Tb1kV5yGw8Pc", "aX9dM3rJe7Lh",
                     "Kf2uS8nBt4Qo", "vC6gY0pHm1Zi", "Ro5eW9aDk3Uj", "nT8sF2xLc6Gv", "Yj0hQ4bNr7Me",
                     "dL3wK7vPz1Ia", "Ug9tC5mXs2Oy", "Hs6rB0eJf8Wn", "oZ1qG4kTd9Vb", "Fc7yN3uLh5Rx",
                     "kE2pA8wSj6Mt", "Qx5vD1nOg0Hu", "bM9fT6cKy3Zl", "Iw4sR7hPe2Ja", "rG0kX5qBv8Nd",
                     "Vn3mL9tWa1Yc", "tY6jE2oSf4Ki", "Ca8dH0uZr5Gp", "mP1xN7bVq3Ts", "Oh4gF6kCw9Le",
                     "yB2rJ8sMd0Ux", "Lk5tQ1vYn7Af"},
        {"fS9cW3eHp6Io", "Xd0zG5mRb2Kj", "sU7nO4aTl8Ew"});
    return t;
}

}  // namespace

void Samquist_outputs_before(MrTargetRecords* r, MrSamquistWorkData* w, double u, bool major,
                             bool delay_hit) {
    double* io = r->block_io;
    if (delay_hit) io[kSamquistDelayOut] = w->delay_state;
    io[kSamquistHeatIn] = io[kSamquistDelayOut];
    io[kSamquistHeatIn + 1] = io[kSamquistHeatIn + 2] = 0.0;
    if (major) {
        // A NaN on either side counts as a change.
        w->change_flag0 = io[kSamquistDelayOut] == w->last_held0 ? 0.0 : 1.0;
        w->last_held0 = io[kSamquistHeatIn];
    }
    io[kSamquistHeatIn] = w->last_held0;
    io[kSamquistHeatIn + 3] = w->change_flag0;
    io[kSamquistVoltageIn] = u;
    io[kSamquistVoltageIn + 1] = io[kSamquistVoltageIn + 2] = io[kSamquistVoltageIn + 3] = 0.0;
}

void Samquist_outputs_after(MrTargetRecords* r, double u) {
    r->block_io[kSamquistPower] = u * r->block_io[kSamquistCurrent];
}

const MrTargetModel& Samquist_target_model() { return model(); }
const MrTargetSimState& Samquist_simstate_layout() { return kSimState; }

SfcnFrame Samquist_module_frame() {
    SfcnFrame f{};
    f.model = "Samquist";
    f.module = "Samquist_msp";
    f.num_states = 9;
    f.inputs = kInputs;
    f.num_inputs = 1;
    f.outputs = kOutputs;
    f.num_outputs = 3;
    f.option_word = 0x68000822u;
    f.rates = kRates;
    f.num_rates = 4;
    f.zc_signals = kZcSignals;
    f.num_zc_signals = 3;
    f.id_table = id_table().entries();
    f.id_count = id_table().count();
    const uint32_t checksum[4] = {0x5a3c9e17u, 0x2b84d0f6u, 0x9c17e45au, 0x03f6b2c8u};
    for (int i = 0; i < 4; ++i) f.checksum[i] = checksum[i];
    f.mass_matrix_nzmax = 2;
    f.option302 = true;
    f.output_code142 = true;
    f.input_attr1_bits12_set = false;
    f.output_attr2_field = 3;
    f.mdlinfo_module_bits = 0;
    f.has_projection = false;
    f.has_process_parameters = true;
    f.has_mass_matrix = true;
    f.num_params = 2;  // the start temperatures of Thermal Mass1 and of the resistor
    MrTargetPlant<Plant>::install(f, model());
    SfcnMethods& m = f.methods;
    m.start = Plant::start;
    m.terminate = Plant::terminate;
    m.projection = nullptr;
    m.set_simstate = Plant::set_simstate;
    m.periodic_output_update = Plant::periodic;
    m.forcing_function = Plant::forcing;
    m.mass_matrix = Plant::mass_matrix;
    m.init_system_matrices = Plant::init_system_matrices;
    m.system_initialize = Plant::system_initialize;
    m.system_reset = Plant::system_initialize;
    return f;
}
