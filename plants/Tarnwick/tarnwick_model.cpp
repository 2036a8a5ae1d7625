// The Tarnwick module: its simulators, input filters, SimState layout and methods.
#include "plants/Tarnwick/tarnwick_model.h"

#include "bridge/mr_input_filter.h"
#include "bridge/mr_gateway.h"
#include "bridge/mr_target_plant.h"
#include "bridge/sfcn_ports.h"
#include "bridge/sfcn_services.h"
#include "plants/Tarnwick/tarnwick_mechanism.h"
#include "plants/Tarnwick/tarnwick_network.h"

namespace {

// One value shared by both gateways and by the start options in model().
constexpr double kNetworkIdentity = 8.0;

// The network's configuration lets the linear-solver kind follow the matrix's size and
// density, and clears the final flag word.
constexpr NeSolverConfig network_config() {
    // Starts from the template, so only the two fields set below differ from the defaults.
    NeSolverConfig c = ne_solver_config_template();
    c.linear_solver_choice = 0;
    c.carried_word_f = 0;
    return c;
}
const NeSolverConfig kConfig = network_config();
// A single item, passed with count 1 to each gateway.
const NeSimItem kItems[] = {{0, 0}};

// The options and configuration go unused; a null return means success, so the message is the only
// failure signal the gateway gets.
const char* build_mechanism(NeSolver** out, const NeSolverOptions*, const NeSolverConfig*) {
    Tarnwick_mechanism_create(out, nullptr, nullptr);
    return *out != nullptr ? nullptr : "The Tarnwick mechanism could not be built.";
}

// The two gateways differ only in the block they build and its builder, and both use kConfig,
// kNetworkIdentity and kItems.
const char* mechanism_gateway() {
    return mr_gateway_run(
        {kTarnwickMechanism, &kConfig, kNetworkIdentity, build_mechanism, kItems, 1});
}
const char* network_gateway() {
    return mr_gateway_run({kTarnwickNetwork, &kConfig, kNetworkIdentity,
                           mr_network_build<Tarnwick_network_system_create>, kItems, 1});
}

// Lease order: mechanism instance, mechanism output object, network instance, network
// output object.
const int32_t kStartsA[] = {0, 4};
// Each list's last entry repeats the number its simulator gives just before it (4, 6, 12, 29), and
// each list has one entry more than the count given after it.
const int32_t kStartsB[] = {0, 4, 6};
const int32_t kStartsC[] = {0, 4, 8, 12};
const int32_t kStartsD[] = {0, 4, 8, 12, 29};
// Offsets of plant-record fields as int32, telling the frame where each simulator's mode and int32
// areas lie.
constexpr int32_t plant_at(size_t offset) { return static_cast<int32_t>(offset); }
// Lease order sets the indices 0 to 3 that kFlow and restored() use; only the state-holding
// instances (true) name host states: the arm's two from 0, and the network's three from 5 along
// with the 13-double mode area.
const MrSimulatorDecl kSimulators[] = {
    {kTarnwickMechanism, 0, 0, mechanism_gateway, true, kTarnwickTorque, 4, kStartsA, 1,
     kTarnwickOutA, 2, true, kTarnwickArm, 2, 0, plant_at(offsetof(MrTarnwickWork, modes_a)), 0,
     plant_at(offsetof(MrTarnwickWork, ints_a))},
    {kTarnwickMechanism, 1, 0, mechanism_gateway, false, kTarnwickInputsB, 6, kStartsB, 2,
     kTarnwickQ, 2, false, 0, 0, 0, plant_at(offsetof(MrTarnwickWork, modes_b)), 0,
     plant_at(offsetof(MrTarnwickWork, ints_b))},
    {kTarnwickNetwork,
     0,
     0,
     network_gateway,
     true,
     kTarnwickVoltage,
     12,
     kStartsC,
     3,
     kTarnwickOutC,
     17,
     true,
     kTarnwickNetworkStates,
     3,
     13,
     plant_at(offsetof(MrTarnwickWork, modes_c)),
     1,
     plant_at(offsetof(MrTarnwickWork, ints_c)),
     1,
     0},
    {kTarnwickNetwork, 1, 0, network_gateway, false, kTarnwickVoltage, 29, kStartsD, 4,
     kTarnwickOutD, 5, false, 0, 0, 0, plant_at(offsetof(MrTarnwickWork, modes_d)), 0,
     plant_at(offsetof(MrTarnwickWork, ints_d))},
};
// After A: the mechanism output object's inputs (the torque, then A's outputs). After B: q to
// output port 0. After D: the current to output port 1 and the interface torque to the
// mechanism's input for the next pass.
const MrFlowStep kFlow[] = {
    {0, MrFlowFrom::BlockIo, 0, kTarnwickTorque, MrFlowTo::BlockIo, 0, kTarnwickInputsB, true},
    {0, MrFlowFrom::BlockIo, 0, kTarnwickOutA, MrFlowTo::BlockIo, 0, kTarnwickInputsB + 4, false},
    {0, MrFlowFrom::BlockIo, 0, kTarnwickOutA + 1, MrFlowTo::BlockIo, 0, kTarnwickInputsB + 5,
     false},
    {1, MrFlowFrom::BlockIo, 0, kTarnwickQ, MrFlowTo::OutputPort, 0, 0, false},
    {3, MrFlowFrom::BlockIo, 0, kTarnwickOutD, MrFlowTo::OutputPort, 1, 0, false},
    {3, MrFlowFrom::BlockIo, 0, kTarnwickOutD + 3, MrFlowTo::BlockIo, 0, kTarnwickTorque, true},
};

// Built on first use: the module's frame is made during static initialisation.
const MrTargetModel& model() {
    // Four simulators, six flow steps, 48 block I/O words and 8 host states; as a local static it
    // is built only when first asked for.
    static const MrTargetModel m = {"Tarnwick",
                                    "daessc",
                                    kSimulators,
                                    4,
                                    kFlow,
                                    6,
                                    kTarnwickBlockIo,
                                    kTarnwickStates,
                                    mr_start_options(kNetworkIdentity),
                                    nullptr};
    return m;
}

// --- SimState ---------------------------------------------------------------------------
#define PIECE(token, field, size) \
    { "mdlrefDW->rtdw." token, MrPieceFrom::Plant, plant_at(offsetof(MrTarnwickWork, field)), size }
// Piece order gives the indices used by the mapping's kTargets (piece 5 is modes_c); each size is
// its field's size, with kept14 split into four one-byte pieces.
const MrTargetPiece kPieces[] = {
    PIECE("Tq4hWm8bLx2c", kept0, 8),     PIECE("Rz7nKe1vPd5s", first_voltage, 8),
    PIECE("Gy3cTf9aNw6j", kept2, 8),     PIECE("Mb8sQu2hXe4k", first_rate, 8),
    PIECE("Lp5vDj0rYc7t", kept4, 16),    PIECE("Wn1gHa6zSe3q", modes_c, 104),
    PIECE("Fk9xBr4mUo2d", kept6, 16),    PIECE("Ce2tVy7pJl8w", modes_a, 8),
    PIECE("Ju6aZs3nGq1f", modes_b, 8),   PIECE("Nd0wEk5cRb9h", modes_d, 8),
    PIECE("Hs7mXg2tPv4e", ints_a, 4),    PIECE("Yb3qLn8dWf6r", ints_b, 4),
    PIECE("Ov4jCu1kTm7a", ints_c, 4),    PIECE("Ea8rFp6yQs2n", ints_d, 4),
    PIECE("Ui5lMz9bHc3x", kept14[0], 1), PIECE("Ig2dNv7sKw0p", kept14[1], 1),
    PIECE("Ax6fRt3qEj8m", kept14[2], 1), PIECE("Zc1hSo4gYu5v", kept14[3], 1),
};
#undef PIECE
// Each of the four paths appears twice, once with 0 and once with 3 in the last field.
const msp::bridge::SimStateDisallowedRow kDisallowed[] = {
    {"QuellanExecutionBlock", "Tarnwick/Solver Configuration/EVAL_KEY/STATE_2", 0},
    {"QuellanExecutionBlock", "Tarnwick/Solver Configuration/EVAL_KEY/OUTPUT_2_0", 0},
    {"QuellanExecutionBlock", "Tarnwick/Solver Configuration/EVAL_KEY/STATE_1", 0},
    {"QuellanExecutionBlock", "Tarnwick/Solver Configuration/EVAL_KEY/OUTPUT_1_0", 0},
    {"QuellanExecutionBlock", "Tarnwick/Solver Configuration/EVAL_KEY/OUTPUT_1_0", 3},
    {"QuellanExecutionBlock", "Tarnwick/Solver Configuration/EVAL_KEY/OUTPUT_2_0", 3},
    {"QuellanExecutionBlock", "Tarnwick/Solver Configuration/EVAL_KEY/STATE_1", 3},
    {"QuellanExecutionBlock", "Tarnwick/Solver Configuration/EVAL_KEY/STATE_2", 3},
};

// The first-pass flags are 0 or 1, the only values the block writes (any other reads as a
// filter already started), and the switch mode is 0 or 1.
const char* check_restored(const double*, const void* plant, const double*) {
    // Only the plant record is read; exact comparison is enough because the filters store only 0.0
    // or 1.0.
    const auto* w = static_cast<const MrTarnwickWork*>(plant);
    for (double flag : {w->first_voltage, w->first_rate})
        if (flag != 0.0 && flag != 1.0)
            return "Tarnwick: the SimState's first-pass flag of an input filter is neither 0 nor 1";
    // ints_c is the network instance's int32 area, which holds the switch mode.
    if (w->ints_c != 0 && w->ints_c != 1)
        return "Tarnwick: the SimState's switch mode is neither 0 nor 1";
    return nullptr;
}

// The network instance (lease index 2) linearises again at the restored point: the point of a
// block that ran on since is its own run's, not the saved one.
void restored(MrTargetRecords* r) { mr_target_restart_from_work(r, 2); }

// Lists the first 42 block I/O words, the 18 pieces, the 8 disallowed rows and the plant record's
// size.
const MrTargetSimState kSimState = {kTarnwickSaved,         kPieces,        18,      kDisallowed, 8,
                                    sizeof(MrTarnwickWork), check_restored, restored};

// --- Methods over the frame's --------------------------------------------------------------
struct Plant {
    using Work = MrTarnwickWork;
    // No plant-specific start-up; the filters start themselves through their first-pass flags.
    static void initialize(SimStruct*, Work*) {}
    static MrModelMappingInfo* mapping(MrTargetRecords* r, Work* w) {
        // The record lives in the plant work, so it stays valid as long as that memory does.
        return Tarnwick_mapping_init(r, &w->mapping);
    }
    // The mechanism first (q to port 0), then the filters from its rate, then the network
    // (the current to port 1, the torque for the mechanism's next pass).
    static void outputs(SimStruct* S, int tid) {
        // Both inputs are read before the task check, on every call.
        double u[2] = {*sfcn_get_input_port_signal(S, 0), *sfcn_get_input_port_signal(S, 1)};
        // These two task ids end the call without running any simulator.
        if (tid == -2 || tid == -5) return;
        MrTargetRecords* r = mr_target_set_up_records(S);
        double* x = mr_target_states(S);
        if (r == nullptr || x == nullptr) return;
        // Runs the first two simulators in lease order, then between_stretches, then the rest, so
        // the filters see the mechanism's fresh w in word 3.
        mr_target_outputs_split(r, x, 2, between_stretches, u);
    }
    // After the mechanism: the filters and the switch signal from the inputs u[0] and u[1].
    static void between_stretches(MrTargetRecords* r, double* x, void* inputs) {
        const double* u = static_cast<const double*>(inputs);
        Tarnwick_input_filters(u[0], x, mr_target_plant<Work>(r), r->block_io);
        // The network's third input takes the switch control in its first word and zeros in the
        // three words after it.
        double* sw = r->block_io + kTarnwickSwitch;
        sw[0] = u[1];
        sw[1] = sw[2] = sw[3] = 0.0;
    }
    static void zero_crossings(SimStruct* S) {
        MrTargetRecords* r = mr_target_set_up_records(S);
        if (r == nullptr || S->statesInfo == nullptr) return;
        // Does nothing when the records or the states info are missing.
        mr_target_zero_crossings(r, mr_target_states(S), S->statesInfo->nonsampledZCs);
    }
    static const MrTargetSimState& simstate() { return kSimState; }
    // The filters' three derivatives, then the mechanism's and the network's.
    static void derivatives(SimStruct* S) {
        // Only input 0 feeds a derivative; the switch control reaches the network through block
        // I/O.
        const double u0 = *sfcn_get_input_port_signal(S, 0);
        MrTargetRecords* r = mr_target_set_up_records(S);
        const double* x = mr_target_states(S);
        if (r == nullptr || x == nullptr || S->statesInfo->dX == nullptr) return;
        double* dx = S->statesInfo->dX;
        // The voltage filter is second order: its first state's derivative is its second state,
        // and the second state's derivative is the filter's acceleration toward u0.
        dx[kTarnwickFilteredVoltage] = x[kTarnwickFilteredVoltage + 1];
        dx[kTarnwickFilteredVoltage + 1] =
            mr_input_filter_acceleration(u0, x + kTarnwickFilteredVoltage);
        // Uses the w left in block I/O by the last outputs pass; for example, w = 2 and a filtered
        // value of 1.5 give 500.
        dx[kTarnwickFilteredRate] =
            Tarnwick_rate_derivative(r->block_io[kTarnwickW], x[kTarnwickFilteredRate]);
        // The filters' dx entries are already written when the network and mechanism add theirs.
        mr_target_derivatives(r, mr_target_states(S), dx);
    }
};

// Input 0 is in volts and input 1 is unitless; output 0 is in radians and output 1 in amperes.
const SfcnPortDecl kInputs[] = {{"V", 0}, {"1", 0}};
const SfcnPortDecl kOutputs[] = {{"rad", 0}, {"A", 0}};
// The one zero-crossing signal is block I/O word 29, which lies inside the network instance's
// outputs.
const SfcnZcDecl kZcSignals[] = {{"SPST_Switch.zc_1", 29}};
const MrIdentifierTable& id_table() {
    // Built once on first use; the frame takes its entries and count.
    static const MrIdentifierTable t(
        "Tarnwick", {"Kd8Wq2LmZr5T", "pX3nVb7cYh1G", "Ue6RfJ9sAk4N", "mT1qGz5wDx8C", "Hy4LpB0vNe7S",
                     "cR9kMu3tWj2F", "Ao7ZsX1gQe6P", "vN2hYd8rKl5M", "Jb5TcW4fUo9E", "sG0mRq6yHz3L",
                     "Ei3VxN7kBp1D", "wK8uFa2jSt6Q", "Lc1YoM9dGr4V", "tH6sEw3nPq0J", "Nz4BgK8xCv2R",
                     "fQ7jTy1mWa5U", "Ds2PhL6eZk9X", "rM5wAc0uJn3Y", "Gv9NqS4bTe7H", "kE3xRd8oLf1W",
                     "Yp6CmU2hVs4B", "bJ0tZg7qNw5K", "Sx4FkE9yRc2M", "hW1nDp5vGu8T", "Qa7LsB3jXm6Z",
                     "uF2eYo8kHd0C"},
        {"Mr5VtJ1wPn9S", "gK9cQx4zEa3L", "Wd3HbN6rUy7F"});
    return t;
}

}  // namespace

// A first-order lag with gain 1000 per second, so the filtered value approaches w with a time
// constant of 0.001 s.
double Tarnwick_rate_derivative(double w, double filtered) { return (w - filtered) * 1000.0; }

void Tarnwick_input_filters(double u0, double* x, MrTarnwickWork* work, double* io) {
    // The voltage filter's start-up and flag handling happen inside mr_input_filter.
    mr_input_filter(u0, x + kTarnwickFilteredVoltage, &work->first_voltage, io + kTarnwickVoltage);
    double* f = x + kTarnwickFilteredRate;
    // On the first pass the filtered rate jumps to w, so the derivative written below is 0; on
    // later passes f[0] is left to the integrator.
    if (work->first_rate == 0.0) {
        work->first_rate = 1.0;
        f[0] = io[kTarnwickW];
    }
    // Network input 1 gets the filtered rate and its derivative, followed by two zeros.
    io[kTarnwickVelocity] = f[0];
    io[kTarnwickVelocity + 1] = Tarnwick_rate_derivative(io[kTarnwickW], f[0]);
    io[kTarnwickVelocity + 2] = 0.0;
    io[kTarnwickVelocity + 3] = 0.0;
}

const MrTargetModel& Tarnwick_target_model() { return model(); }
const MrTargetSimState& Tarnwick_simstate_layout() { return kSimState; }

SfcnFrame Tarnwick_module_frame() {
    SfcnFrame f{};
    f.model = "Tarnwick";
    f.module = "Tarnwick_msp";
    f.num_states = kTarnwickStates;
    f.inputs = kInputs;
    f.num_inputs = 2;
    f.outputs = kOutputs;
    f.num_outputs = 2;
    f.option_word = 0x60000022u;
    f.zc_signals = kZcSignals;
    f.num_zc_signals = 1;
    f.id_table = id_table().entries();
    f.id_count = id_table().count();
    // Copied into f.checksum one word at a time.
    const uint32_t checksum[4] = {0x8a3f61d2u, 0x2e97c04bu, 0xd15b7a38u, 0x64c0e9f1u};
    for (int i = 0; i < 4; ++i) f.checksum[i] = checksum[i];
    f.option302 = true;
    f.output_code142 = true;
    f.input_attr1_bits12_set = false;
    f.output_attr2_field = 3;
    f.mdlinfo_module_bits = 0x01;
    f.has_projection = true;
    f.has_process_parameters = true;
    // install fills the frame from Plant and the model; derivatives is assigned afterwards, so
    // Plant::derivatives ends up in the frame whatever install put there.
    MrTargetPlant<Plant>::install(f, model());
    f.methods.derivatives = Plant::derivatives;
    return f;
}
