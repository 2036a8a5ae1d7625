#pragma once
// Shared by the target frame's sources, not part of its interface: the installed description
// (mr_target_install.cpp), the simulators' work areas in the records (mr_target_layout.cpp)
// and the steps of one pass, which the start takes too (mr_target.cpp).
#include <cstdint>
#include <cstring>
#include <vector>

#include "bridge/mr_target.h"
#include "bridge/sfcn_services.h"
#include "runtime/simulator/ne_simulator_calls.h"

namespace mr_target_detail {

// --- The work-memory layout -------------------------------------------------------------------
// Simulator k's real (mode) and int32 work areas and port starts; the records laid out over the
// work memory.
double* modes_of(MrTargetRecords* r, int32_t k);
int32_t* ints_of(MrTargetRecords* r, int32_t k);
int32_t* starts_of(MrTargetRecords* r, int32_t k);
void lay_out(MrTargetRecords* r, const MrTargetModel& m);

// --- The installed description ---------------------------------------------------------------
// Consecutive steps of one group: a single step, or `count` copies within the block I/O from
// consecutive elements to consecutive elements whose ranges do not overlap (one loop then does
// what the single copies do in turn). `kind` is worked out from the step when the run is made,
// so that a pass branches once on it instead of testing the step's ends and signal flag.
enum class FlowKind : uint8_t {
    Copy,         // plain copies within the block I/O (`count` of them)
    Signal,       // a signal copy within the block I/O: the value and three zeros
    ToOutput,     // a plain copy from the block I/O to an output port
    InputSignal,  // a signal copy from an input port to the block I/O
    Other,        // any other step through a port
};
struct FlowRun {
    MrFlowStep step;
    int32_t count;
    FlowKind kind;
};

// What the frame works out once for the installed description rather than at every call: the
// flow as runs with where each simulator's group of runs starts, and the simulators each pass
// calls. A block whose records follow another description, or an installation that could not
// have the room, walks the description instead.
struct Installed {
    const MrTargetModel* model = nullptr;  // the description mr_target_set_model installed
    // What the derived values were worked out from: a description changed in place after it
    // was installed is worked out afresh when a block sets up.
    const MrSimulatorDecl* simulators = nullptr;
    int32_t simulator_count = 0;
    const MrFlowStep* flow_steps = nullptr;
    int32_t flow_count = 0;
    bool complete = false;  // false: the passes walk the description
    // The flow's runs, grouped by `after` and in description order within a group.
    std::vector<FlowRun> flow;
    // Group of `after` a: runs [groups[a + 1], groups[a + 2]) (pointers into `flow`).
    std::vector<const FlowRun*> groups;
    // The simulators that hold states, that are updated and that have zero-crossing signals,
    // in description order.
    std::vector<int32_t> holders, updated, crossing;
};
extern Installed g_installed;

// Works out the derived values of a description (none for nullptr); whether they are those of
// this description as it stands.
void install(const MrTargetModel* m);
bool installed_as_is(const MrTargetModel& m);

// --- One pass ---------------------------------------------------------------------------------
// Forcing and MassValues are the state-derivative pass's other two operations: they fill the
// simulation data as it does.
enum class Pass {
    Outputs,
    Update,
    Derivatives,
    Forcing,
    MassValues,
    Projection,
    ZeroCrossings,
    Start
};
inline constexpr int kPassCount = 8;

// The instance operation each pass calls.
constexpr NeSimOp NeSimInstance::*pass_operation(Pass pass) {
    switch (pass) {
        case Pass::Outputs:
            return &NeSimInstance::op3_outputs;
        case Pass::Update:
            return &NeSimInstance::op4_update;
        case Pass::Derivatives:
            return &NeSimInstance::op7_derivatives;
        case Pass::Forcing:
            return &NeSimInstance::op8_explicit_derivatives;
        case Pass::MassValues:
            return &NeSimInstance::op6_mass_values;
        case Pass::Projection:
            return &NeSimInstance::op5_project;
        case Pass::ZeroCrossings:
            return &NeSimInstance::op9_zero_crossings;
        case Pass::Start:
            return &NeSimInstance::op16_start_vectors;
    }
    return nullptr;
}
// The same as ne_simulator_call's numbers, worked out at compile time: a pass reads its entry.
struct PassOperationTable {
    int32_t number[kPassCount];
    constexpr PassOperationTable() : number{} {
        for (int p = 0; p < kPassCount; ++p)
            number[p] = ne_simulator_operation_number(pass_operation(static_cast<Pass>(p)));
    }
};
inline constexpr PassOperationTable kPassOperations;
static_assert(static_cast<int>(Pass::Start) + 1 == kPassCount);
static_assert(
    [] {
        for (const int32_t number : kPassOperations.number)
            if (number < 0) return false;
        return true;
    }(),
    "every pass calls one of the handle's operations");

// Reports a failed operation unless the host already holds a failure.
void report(MrTargetRecords* r, MrSimSlot& slot);
// Whether simulator k was leased and got its simulation data and tree. After a failed start or a
// terminate the others are skipped, never called through.
inline bool ready(const MrSimSlot& slot) { return slot.ready; }

// The flag bytes of one pass from the host's step kind and bits, for a simulator that holds the
// host's states ([1]) and one that does not ([0]). Byte 7 stays 0, as bound.
struct PassFlags {
    uint8_t bytes[2][NE_SIM_DATA_FLAG_COUNT];
};
constexpr PassFlags pass_flags(bool major, uint8_t bits) {
    PassFlags p{};
    uint8_t* f = p.bytes[0];
    f[0] = static_cast<uint8_t>(major && (bits & kSsSimDataFlag0) != 0);
    f[1] = static_cast<uint8_t>(major);
    f[2] = static_cast<uint8_t>((bits & kSsSimDataBitA) != 0);
    f[3] = static_cast<uint8_t>((bits & kSsSimDataBitB) != 0);
    f[6] = static_cast<uint8_t>((bits & kSsSimDataBitE) != 0);
    for (int i = 0; i < NE_SIM_DATA_FLAG_COUNT; ++i) p.bytes[1][i] = f[i];
    // Bytes 4 and 5 are a state-holding simulator's alone.
    p.bytes[1][4] = static_cast<uint8_t>((bits & kSsSimDataBitC) != 0);
    p.bytes[1][5] = static_cast<uint8_t>((bits & kSsSimDataBitD) != 0);
    return p;
}
// Every pass's flags worked out at compile time, by pass_flag_index: a pass reads its pair.
inline constexpr uint8_t kPassFlagBits = kSsSimDataFlag0 | kSsSimDataBitA | kSsSimDataBitB |
                                         kSsSimDataBitC | kSsSimDataBitD | kSsSimDataBitE;
static_assert((kPassFlagBits & 0x82u) == 0, "bit 1 is the step kind's and bit 7 stays free");
constexpr unsigned pass_flag_index(bool major, uint8_t bits) {
    return (bits & kPassFlagBits) | (major ? 2u : 0u);
}
struct PassFlagTable {
    PassFlags entries[128];
    constexpr PassFlagTable() : entries{} {
        for (unsigned bits = 0; bits < 256; ++bits)
            for (const bool major : {false, true})
                entries[pass_flag_index(major, static_cast<uint8_t>(bits))] =
                    pass_flags(major, static_cast<uint8_t>(bits));
    }
};
inline constexpr PassFlagTable kPassFlags;

// The host's model record a block's times come from.
inline const SsModelInfo* time_info(SimStruct* S) {
    SimStruct* root = ssGetRoot(S);
    return root->mdlInfo != nullptr ? root->mdlInfo : S->mdlInfo;
}
// The task's time of a pass, looked up afresh (first pass, or the host moved its task times)
// and where it lies kept in the records.
double find_pass_time(MrTargetRecords* r, const SsModelInfo* info);
// The task's time of a pass: where the last pass found it while the host keeps its model
// record and task times. Inline: every pass starts here.
inline double pass_time(MrTargetRecords* r) {
    const SsModelInfo* info = time_info(r->S);
    if (info != nullptr && info == r->time_info && info->taskTimes == r->time_base)
        return *r->time_at;
    return find_pass_time(r, info);
}

// What every simulator's data gets alike in one pass: the task's time and the flag bytes.
// Nothing a simulator does changes them.
struct PassContext {
    double time;
    const uint8_t (*flags)[NE_SIM_DATA_FLAG_COUNT];
    explicit PassContext(MrTargetRecords* r) : time(pass_time(r)), flags(nullptr) {
        const SsModelInfo* info = r->S->mdlInfo;
        const bool major = info != nullptr && info->simStep == 1;
        const uint8_t bits = info != nullptr ? info->simDataBits : 0;
        flags = kPassFlags.entries[pass_flag_index(major, bits)].bytes;
    }
};

// Fills the rest of the simulation data for one call (step 1 of every pass). The frame made
// the record with the default accessors, which hand out its private items: it writes them in
// place rather than through an accessor call for each, and takes what does not change from call
// to call from the slot (bound at start). Inline, as are the steps after it: every pass runs
// them for each simulator.
inline void fill(MrTargetRecords* r, int32_t k, Pass pass, PassContext& c, double* states,
                 double* derivatives, double* zcs = nullptr) {
    MrSimSlot& slot = r->slots[k];
    NeSimDataPrivate* p = slot.data->priv;
    const uint64_t n = slot.state_count;
    const bool holds = slot.holds_states;
    p->time = NeSimView{1, &c.time};
    p->states = holds && states != nullptr ? NeSimView{n, states + slot.state_offset}
                                           : NeSimView{0, nullptr};
    static_assert(sizeof p->flag == sizeof c.flags[0]);
    std::memcpy(p->flag, c.flags[holds ? 1 : 0], sizeof p->flag);
    // Inputs that the simulator's own outputs overlap are copied, so that it never sees them
    // change under it within the call.
    if (slot.input_copy > 0)
        std::memcpy(r->input_scratch, slot.input_from,
                    sizeof(double) * static_cast<size_t>(slot.input_copy));
    switch (pass) {
        case Pass::Outputs:
            p->outputs = slot.outputs;
            p->result_flag = 0;
            break;
        case Pass::Start:
            p->outputs = NeSimView{0, nullptr};
            p->result_flag = 0;
            break;
        case Pass::Derivatives:
        case Pass::Forcing:
        case Pass::MassValues:
            p->derivatives =
                NeSimView{n, derivatives != nullptr ? derivatives + slot.state_offset : nullptr};
            break;
        case Pass::ZeroCrossings:
            p->zero_crossings =
                NeSimView{static_cast<uint64_t>(r->model->simulators[k].zc_count), zcs};
            break;
        default:
            break;
    }
}

// Steps 2 to 5 of a pass for a ready simulator: reset, call the pass's operation, report, state
// change. The pass is a template argument, so that its operation is a constant and the call
// reads it straight from the handle.
template <Pass pass>
inline void call(MrTargetRecords* r, int32_t k) {
    constexpr int32_t op = kPassOperations.number[static_cast<int>(pass)];
    MrSimSlot& slot = r->slots[k];
    slot.root = ne_diag_tree_reset(slot.tree);
    if (ne_simulator_call(slot.simulator, op, slot.data, slot.tree) != 0) report(r, slot);
    // A re-initialisation that changed the states at a major step asks the host for a reset.
    if constexpr (pass == Pass::Outputs)
        if (slot.data->priv->result_flag != 0 && sfcn_is_major_time_step(r->S))
            sfcn_request_solver_reset(r->S);
}

}  // namespace mr_target_detail
