// The model-reference target frame over a module's description.
#include "bridge/mr_target.h"

#include <cstring>
#include <new>
#include <vector>

#include "bridge/mr_target_instance.h"
#include "bridge/sfcn_callbacks.h"
#include "bridge/sfcn_errors.h"
#include "bridge/sfcn_ports.h"
#include "bridge/sfcn_services.h"
#include "host/slmr.h"
#include "runtime/foundation/core/ne_nonfinite.h"
#include "runtime/simulator/ne_simulator_calls.h"

namespace {

const MrTargetModel* g_model = nullptr;

// Whether a work area of count values lives in the block's records after the scratch (not in
// the plant's record, and more than the slot's one word).
bool in_block_records(int32_t count, int32_t at) { return at < 0 && count > 1; }

// What the work-memory layout depends on, gathered in one walk over the simulators.
struct Shape {
    int32_t widest_input = 0;
    int32_t most_ports = 0;
    int64_t reals = 0;  // values of the real areas of more than one value
    int64_t ints = 0;   // and of the int32 ones
};
Shape shape_of(const MrTargetModel& m) {
    Shape s;
    for (int32_t i = 0; i < m.simulator_count; ++i) {
        const MrSimulatorDecl& d = m.simulators[i];
        s.widest_input = d.input_width > s.widest_input ? d.input_width : s.widest_input;
        s.most_ports = d.port_count > s.most_ports ? d.port_count : s.most_ports;
        if (in_block_records(d.mode_count, d.mode_at)) s.reals += d.mode_count;
        if (in_block_records(d.int_count, d.int_at)) s.ints += d.int_count;
    }
    return s;
}

int64_t records_bytes(const MrTargetModel& m, const Shape& s) {
    return mr_target_work_size(m.simulator_count, m.block_io_size, s.widest_input, s.most_ports);
}

// Bytes of the work areas kept after the scratch (8-aligned): the real areas of more
// than one value, then the int32 ones.
int64_t area_bytes(const Shape& s) {
    return s.reals + s.ints == 0 ? 0 : 8 + 8 * s.reals + 4 * s.ints;
}

int64_t work_bytes(const MrTargetModel& m, const Shape& s) {
    const int64_t records = records_bytes(m, s);
    const int64_t areas = area_bytes(s);
    return areas == 0 ? records : (records + 7) / 8 * 8 + areas;
}

char* area_start(MrTargetRecords* r, const Shape& s) {
    return reinterpret_cast<char*>(r) + (records_bytes(*r->model, s) + 7) / 8 * 8;
}

// Simulator k's real (mode) work area: its slot's word, or its place after the scratch.
double* modes_of(MrTargetRecords* r, int32_t k) {
    const MrTargetModel& m = *r->model;
    const MrSimulatorDecl& d = m.simulators[k];
    if (d.mode_at >= 0)
        return reinterpret_cast<double*>(static_cast<char*>(mr_target_plant_work(r)) + d.mode_at);
    if (d.mode_count <= 1) return &r->slots[k].real_work;
    auto* p = reinterpret_cast<double*>(area_start(r, shape_of(m)));
    for (int32_t i = 0; i < k; ++i)
        if (in_block_records(m.simulators[i].mode_count, m.simulators[i].mode_at))
            p += m.simulators[i].mode_count;
    return p;
}

// Its int32 work area: its slot's word, or its place after all the real areas.
int32_t* ints_of(MrTargetRecords* r, int32_t k) {
    const MrTargetModel& m = *r->model;
    const MrSimulatorDecl& d = m.simulators[k];
    if (d.int_at >= 0)
        return reinterpret_cast<int32_t*>(static_cast<char*>(mr_target_plant_work(r)) + d.int_at);
    if (d.int_count <= 1) return &r->slots[k].int_work;
    const Shape s = shape_of(m);
    int64_t before = 0;
    for (int32_t i = 0; i < k; ++i)
        if (in_block_records(m.simulators[i].int_count, m.simulators[i].int_at))
            before += m.simulators[i].int_count;
    return reinterpret_cast<int32_t*>(reinterpret_cast<double*>(area_start(r, s)) + s.reals) +
           before;
}

// Lays the records out over the work memory.
void lay_out(MrTargetRecords* r, const MrTargetModel& m) {
    char* p = reinterpret_cast<char*>(r) + sizeof(MrTargetRecords);
    r->model = &m;
    r->simulator_count = m.simulator_count;
    r->slots = reinterpret_cast<MrSimSlot*>(p);
    p += sizeof(MrSimSlot) * m.simulator_count;
    r->block_io = reinterpret_cast<double*>(p);
    p += sizeof(double) * m.block_io_size;
    r->input_scratch = reinterpret_cast<double*>(p);
    p += sizeof(double) * shape_of(m).widest_input;
    r->start_scratch = reinterpret_cast<int32_t*>(p);
}

enum class Pass { Outputs, Update, Derivatives, Projection, ZeroCrossings, Start };

int32_t state_count(const MrTargetModel& m, const MrSimulatorDecl& d) {
    return d.state_count >= 0 ? d.state_count : m.num_states;
}

// Reports a failed operation unless the host already holds a failure.
void report(MrTargetRecords* r, MrSimSlot& slot) {
    SimStruct* root = ssGetRoot(r->S);
    if (!ne_status_is_unset(root->errorStatus)) return;
    const char* text = ne_diag_text_to_buffer(slot.root);
    sfcn_clear_diag_mode(r->S);
    root->errorStatus = text;
}

// A simulator that was leased and got its simulation data and tree. After a
// failed start or a terminate the others are skipped, never called through.
bool ready(const MrSimSlot& slot) {
    return slot.simulator != nullptr && slot.data != nullptr && slot.tree != nullptr;
}

// The views of simulator k's simulation data that stay the same for the life of the record:
// its work areas and the block's scratch lie at fixed places of the records, and nothing but
// the frame writes these views. Set once, when the record is made.
void bind(MrTargetRecords* r, int32_t k) {
    const MrSimulatorDecl& d = r->model->simulators[k];
    NeSimData* data = r->slots[k].data;
    *data->discrete_a(data) = NeSimIntView{static_cast<uint64_t>(d.int_count), ints_of(r, k)};
    *data->discrete_b(data) = NeSimView{static_cast<uint64_t>(d.mode_count), modes_of(r, k)};
    static_assert(NE_SIM_DATA_FLAG_COUNT == 8);
    *data->flag[7](data) = 0;
    *data->inputs(data) = NeSimView{static_cast<uint64_t>(d.input_width), r->input_scratch};
    *data->input_offsets(data) =
        NeSimIntView{static_cast<uint64_t>(d.port_count + 1), r->start_scratch};
    *data->sample_hits(data) = NeSimIntView{0, nullptr};
    *data->aux_values(data) = NeSimView{0, nullptr};
}

// What every simulator's data gets alike in one pass: the task's time and the flag bytes from
// the host's step kind and bits, for a simulator that holds the host's states ([1]) and one
// that does not ([0]). Byte 7 stays 0, as bound. Nothing a simulator does changes them.
struct PassContext {
    double time;
    uint8_t flags[2][NE_SIM_DATA_FLAG_COUNT];
    explicit PassContext(MrTargetRecords* r) : time(mr_target_time(r->S, r->task_id)), flags{} {
        const SsModelInfo* info = r->S->mdlInfo;
        const bool major = info != nullptr && info->simStep == 1;
        const uint8_t bits = info != nullptr ? info->simDataBits : 0;
        // Bytes 4 and 5 are a state-holding simulator's alone.
        uint8_t* f = flags[0];
        f[0] = static_cast<uint8_t>(major && (bits & kSsSimDataFlag0) != 0);
        f[1] = static_cast<uint8_t>(major);
        f[2] = static_cast<uint8_t>((bits & kSsSimDataBitA) != 0);
        f[3] = static_cast<uint8_t>((bits & kSsSimDataBitB) != 0);
        f[6] = static_cast<uint8_t>((bits & kSsSimDataBitE) != 0);
        std::memcpy(flags[1], flags[0], sizeof flags[0]);
        flags[1][4] = static_cast<uint8_t>((bits & kSsSimDataBitC) != 0);
        flags[1][5] = static_cast<uint8_t>((bits & kSsSimDataBitD) != 0);
    }
};

// A simulator's port starts into the block's scratch: the few a simulator has are copied
// without a library call (this runs at every call).
inline void copy_starts(int32_t* dst, const int32_t* src, int32_t n) {
    switch (n) {
        case 4:
            dst[3] = src[3];
            [[fallthrough]];
        case 3:
            dst[2] = src[2];
            [[fallthrough]];
        case 2:
            dst[1] = src[1];
            [[fallthrough]];
        case 1:
            dst[0] = src[0];
            break;
        default:
            std::memcpy(dst, src, sizeof(int32_t) * static_cast<size_t>(n));
    }
}

// Fills the rest of the simulation data for one call (step 1 of every pass). The frame made
// the record with the default accessors, which hand out its private items: it writes them in
// place rather than through an accessor call for each.
void fill(MrTargetRecords* r, int32_t k, Pass pass, PassContext& c, double* states,
          double* derivatives, double* zcs = nullptr) {
    const MrSimulatorDecl& d = r->model->simulators[k];
    NeSimDataPrivate* p = r->slots[k].data->priv;

    p->time = NeSimView{1, &c.time};
    const auto n = static_cast<uint64_t>(state_count(*r->model, d));
    p->states = d.holds_states && states != nullptr ? NeSimView{n, states + d.state_offset}
                                                    : NeSimView{0, nullptr};
    static_assert(sizeof p->flag == sizeof c.flags[0]);
    std::memcpy(p->flag, c.flags[d.holds_states ? 1 : 0], sizeof p->flag);
    // The inputs are copied so that a simulator never sees its own outputs change
    // under it within the call.
    if (d.input_width > 0)
        std::memcpy(r->input_scratch, r->block_io + d.input_offset,
                    sizeof(double) * static_cast<size_t>(d.input_width));
    copy_starts(r->start_scratch, d.port_starts, d.port_count + 1);
    if (pass == Pass::Outputs || pass == Pass::Start) {
        p->outputs =
            d.output_offset >= 0 && pass == Pass::Outputs
                ? NeSimView{static_cast<uint64_t>(d.output_width), r->block_io + d.output_offset}
                : NeSimView{0, nullptr};
        p->result_flag = 0;
    }
    if (pass == Pass::Derivatives)
        p->derivatives =
            NeSimView{n, derivatives != nullptr ? derivatives + d.state_offset : nullptr};
    if (pass == Pass::ZeroCrossings)
        p->zero_crossings = NeSimView{static_cast<uint64_t>(d.zc_count), zcs};
}

// Steps 2 to 5 of a pass: reset, call, report, state change.
void call(MrTargetRecords* r, int32_t k, int32_t op, Pass pass) {
    MrSimSlot& slot = r->slots[k];
    if (!ready(slot)) return;
    slot.root = ne_diag_tree_reset(slot.tree);
    if (ne_simulator_call(slot.simulator, op, slot.data, slot.tree) != 0) report(r, slot);
    if (pass == Pass::Outputs && r->S->mdlInfo != nullptr && r->S->mdlInfo->simStep == 1 &&
        ne_sim_data_result(slot.data) != 0)
        sfcn_request_solver_reset(r->S);
}

inline void run_step(MrTargetRecords* r, const MrFlowStep& f) {
    if (f.from == MrFlowFrom::BlockIo && f.to == MrFlowTo::BlockIo) {
        // The common copy within the block I/O, without the port look-ups.
        double* dst = r->block_io + f.to_index;
        dst[0] = r->block_io[f.from_index];
        if (f.as_signal) dst[1] = dst[2] = dst[3] = 0.0;
        return;
    }
    double v = 0.0;
    if (f.from == MrFlowFrom::BlockIo) {
        v = r->block_io[f.from_index];
    } else {
        const auto* in = static_cast<const double*>(r->S->inputs[f.from_port].signal);
        v = in != nullptr ? in[f.from_index] : 0.0;
    }
    double* dst = f.to == MrFlowTo::BlockIo
                      ? r->block_io + f.to_index
                      : static_cast<double*>(r->S->outputs[f.to_port].signal) + f.to_index;
    dst[0] = v;
    if (f.as_signal) dst[1] = dst[2] = dst[3] = 0.0;
}

bool flow_ordered(const MrTargetModel& m) {
    for (int32_t i = 1; i < m.flow_count; ++i)
        if (m.flow[i].after < m.flow[i - 1].after) return false;
    return true;
}

// Consecutive steps of one group: a single step, or `count` copies within the block I/O from
// consecutive elements to consecutive elements whose ranges do not overlap (one loop then does
// what the single copies do in turn).
struct FlowRun {
    MrFlowStep step;
    int32_t count;
};

inline void run_run(MrTargetRecords* r, const FlowRun& f) {
    if (f.count == 1) {
        run_step(r, f.step);
        return;
    }
    // The run's ranges do not overlap (see group_flow).
    std::memcpy(r->block_io + f.step.to_index, r->block_io + f.step.from_index,
                sizeof(double) * static_cast<size_t>(f.count));
}

bool plain_copy(const MrFlowStep& f) {
    return f.from == MrFlowFrom::BlockIo && f.to == MrFlowTo::BlockIo && !f.as_signal;
}

// What the frame works out once for the installed description rather than at every call: the
// offset of the plant's record (its passes ask for it at every call), the simulators each
// pass calls, and, for a flow ordered by simulator, the flow as runs with where each
// simulator's group of runs starts.
struct Installed {
    const MrTargetModel* model = nullptr;
    // What the derived values were worked out from: a description changed in place after it
    // was installed is worked out afresh when a block sets up.
    const MrSimulatorDecl* simulators = nullptr;
    int32_t simulator_count = 0;
    const MrFlowStep* flow_steps = nullptr;
    int32_t flow_count = 0;
    int32_t block_io_size = 0;
    int64_t plant_offset = 0;
    bool grouped = false;  // false: the outputs pass walks the description's steps
    std::vector<FlowRun> flow;
    std::vector<int32_t> groups;  // group of `after` a: runs [groups[a + 1], groups[a + 2])
    // The simulators that hold states, that are updated and that have zero-crossing signals,
    // in description order; `listed` is false when the room could not be had.
    bool listed = false;
    std::vector<int32_t> holders, updated, crossing;
};
// Constant-initialised: a module installs its description during static initialisation.
constinit Installed g_installed;

// Runs of an ordered flow whose steps name simulators of the description; false when the
// flow is not ordered, names others (the description check refuses it then) or the room
// cannot be had.
bool group_flow(const MrTargetModel& m) {
    if (!flow_ordered(m)) return false;
    for (int32_t i = 0; i < m.flow_count; ++i)
        if (m.flow[i].after < -1 || m.flow[i].after >= m.simulator_count) return false;
    try {
        g_installed.flow.reserve(static_cast<size_t>(m.flow_count > 0 ? m.flow_count : 0));
        g_installed.groups.assign(static_cast<size_t>(m.simulator_count) + 2, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int32_t i = 0; i < m.flow_count; ++i) {
        const MrFlowStep& f = m.flow[i];
        if (!g_installed.flow.empty()) {
            FlowRun& last = g_installed.flow.back();
            const MrFlowStep& s = last.step;
            const int64_t n = last.count;
            const bool apart =
                s.to_index + n + 1 <= s.from_index || s.from_index + n + 1 <= s.to_index;
            if (plain_copy(s) && plain_copy(f) && f.after == s.after &&
                f.from_index == s.from_index + n && f.to_index == s.to_index + n && apart) {
                ++last.count;
                continue;
            }
        }
        g_installed.flow.push_back({f, 1});
    }
    // groups[j]: the first run of a group at or after simulator j - 1.
    size_t i = 0;
    for (size_t j = 0; j < g_installed.groups.size(); ++j) {
        const int32_t a = static_cast<int32_t>(j) - 1;
        while (i < g_installed.flow.size() && g_installed.flow[i].step.after < a) ++i;
        g_installed.groups[j] = static_cast<int32_t>(i);
    }
    return true;
}

// The lists of the simulators each pass calls.
bool list_simulators(const MrTargetModel& m) {
    try {
        for (int32_t k = 0; k < m.simulator_count; ++k) {
            const MrSimulatorDecl& d = m.simulators[k];
            if (d.holds_states) g_installed.holders.push_back(k);
            if (d.updated) g_installed.updated.push_back(k);
            if (d.zc_count > 0) g_installed.crossing.push_back(k);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void install(const MrTargetModel* m) {
    g_installed.model = m;
    g_installed.grouped = false;
    g_installed.listed = false;
    g_installed.flow.clear();
    g_installed.groups.clear();
    g_installed.holders.clear();
    g_installed.updated.clear();
    g_installed.crossing.clear();
    if (m == nullptr) return;
    g_installed.simulators = m->simulators;
    g_installed.simulator_count = m->simulator_count;
    g_installed.flow_steps = m->flow;
    g_installed.flow_count = m->flow_count;
    g_installed.block_io_size = m->block_io_size;
    g_installed.plant_offset = (mr_target_work_size_of(*m) + 7) / 8 * 8;
    g_installed.grouped = group_flow(*m);
    g_installed.listed = list_simulators(*m);
}

bool installed_as_is(const MrTargetModel& m) {
    return &m == g_installed.model && m.simulators == g_installed.simulators &&
           m.simulator_count == g_installed.simulator_count && m.flow == g_installed.flow_steps &&
           m.flow_count == g_installed.flow_count && m.block_io_size == g_installed.block_io_size;
}

bool grouped(const MrTargetRecords* r) {
    return r->model == g_installed.model && g_installed.grouped;
}

// Calls fn(k) for each ready simulator k of the records' description that `wanted` picks, in
// order: from the installed list (`listed`, made with the same choice) or by a walk.
template <typename Wanted, typename Fn>
void for_each_simulator(MrTargetRecords* r, const std::vector<int32_t>& listed, Wanted wanted,
                        Fn fn) {
    if (r->model == g_installed.model && g_installed.listed) {
        for (const int32_t k : listed)
            if (ready(r->slots[k])) fn(k);
        return;
    }
    const MrTargetModel& m = *r->model;
    for (int32_t k = 0; k < m.simulator_count; ++k)
        if (wanted(m.simulators[k]) && ready(r->slots[k])) fn(k);
}

bool holds_states(const MrSimulatorDecl& d) { return d.holds_states; }

// The runs of the installed description that run after simulator `after`.
void run_group(MrTargetRecords* r, int32_t after) {
    const FlowRun* runs = g_installed.flow.data();
    const int32_t* g = g_installed.groups.data() + after + 1;
    for (int32_t i = g[0]; i < g[1]; ++i) run_run(r, runs[i]);
}

// The steps that run after simulator `after`, in description order. When the steps are
// ordered by `after`, *next is where the scan resumes (the previous group's end) and the scan
// stops at the group's end; otherwise (next == nullptr) every step is looked at.
void run_flow(MrTargetRecords* r, int32_t after, int32_t* next = nullptr) {
    const MrTargetModel& m = *r->model;
    if (next == nullptr) {
        for (int32_t i = 0; i < m.flow_count; ++i)
            if (m.flow[i].after == after) run_step(r, m.flow[i]);
        return;
    }
    int32_t i = *next;
    for (; i < m.flow_count && m.flow[i].after <= after; ++i)
        if (m.flow[i].after == after) run_step(r, m.flow[i]);
    *next = i;
}

// Lease by path, kind and index; on a miss run the gateway and lease again. A
// gateway that registered nothing leaves its failure text in *failure. While another
// block of this thread holds simulators of the path, a miss means its group could not be
// copied: the gateway would register a new group in its place and free those simulators
// under the other block, so the simulator stays absent instead.
NeSimInstance* lease(const MrSimulatorDecl& d, const char** failure) {
    NeSimInstance* s = ne_simulator_lease(d.block_path, d.kind, d.index);
    if (ne_simulator_is_missing(s) && ne_simulator_is_leased(d.block_path)) {
        *failure = "the simulators of another block on this path could not be copied.";
        return s;
    }
    if (ne_simulator_is_missing(s) && d.gateway != nullptr) {
        *failure = d.gateway();
        s = ne_simulator_lease(d.block_path, d.kind, d.index);
    }
    return s;
}

}  // namespace

int64_t mr_target_work_size_of(const MrTargetModel& m) { return work_bytes(m, shape_of(m)); }

double* mr_target_slot_modes(MrTargetRecords* r, int32_t k) { return modes_of(r, k); }

int32_t* mr_target_slot_ints(MrTargetRecords* r, int32_t k) { return ints_of(r, k); }

void mr_target_set_model(const MrTargetModel* model) {
    g_model = model;
    install(model);
}

int64_t mr_target_plant_offset(const MrTargetModel& model) {
    if (&model == g_installed.model) return g_installed.plant_offset;
    return (mr_target_work_size_of(model) + 7) / 8 * 8;
}
const MrTargetModel* mr_target_model() { return g_model; }

MrTargetRecords* mr_target_records(SimStruct* S) {
    if (g_model != nullptr && g_model->file_scope_records != nullptr)
        return static_cast<MrTargetRecords*>(g_model->file_scope_records);
    auto* r = static_cast<MrTargetRecords*>(S->workMem.data);
    if (r == nullptr)
        sfcn_set_error_status(S, "The block has no work memory for its network records.");
    return r;
}

double mr_target_time(SimStruct* S, int32_t task_id) {
    SimStruct* root = ssGetRoot(S);
    const SsModelInfo* info = root->mdlInfo != nullptr ? root->mdlInfo : S->mdlInfo;
    if (info == nullptr || info->taskTimes == nullptr || info->numTasks <= 0) return 0.0;
    const int32_t mapped = root->sizes[kSizesSampleTimes];
    if (task_id < 0 || task_id >= mapped || root->sampleTimeTaskIds == nullptr)
        return info->taskTimes[0];
    const int pos = root->sampleTimeTaskIds[task_id];
    return pos >= 0 && pos < info->numTasks ? info->taskTimes[pos] : info->taskTimes[0];
}

const char* mr_target_model_check(const MrTargetModel& m) {
    auto inside = [&](int64_t first, int64_t count) {
        return first >= 0 && count >= 0 && first + count <= m.block_io_size;
    };
    for (int32_t k = 0; k < m.simulator_count; ++k) {
        const MrSimulatorDecl& d = m.simulators[k];
        if (!inside(d.input_offset, d.input_width) || d.port_count < 0 ||
            d.port_starts == nullptr || d.port_starts[d.port_count] != d.input_width)
            return "a simulator's inputs lie outside the block I/O";
        for (int32_t i = 0; i < d.port_count; ++i)
            if (d.port_starts[i] < 0 || d.port_starts[i] > d.port_starts[i + 1])
                return "a simulator's port starts are out of order";
        if (d.output_offset >= 0 && !inside(d.output_offset, d.output_width))
            return "a simulator's outputs lie outside the block I/O";
        if (d.mode_count < 0 || d.int_count < 0 || d.zc_count < 0)
            return "a simulator's work areas or zero-crossing signals have negative sizes";
    }
    for (int32_t i = 0; i < m.flow_count; ++i) {
        const MrFlowStep& f = m.flow[i];
        if (f.after < -1 || f.after >= m.simulator_count ||
            (f.from == MrFlowFrom::BlockIo && !inside(f.from_index, 1)) ||
            (f.to == MrFlowTo::BlockIo && !inside(f.to_index, f.as_signal ? 4 : 1)))
            return "a signal-flow step leaves the block I/O";
    }
    return nullptr;
}

void mr_target_initialize(SimStruct* S, MrTargetRecords* r, int32_t task_id) {
    const MrTargetModel& m = *g_model;
    if (const char* fault = mr_target_model_check(m)) {
        // A description the frame cannot follow runs nothing rather than
        // reading or writing past the records.
        sfcn_set_error_formatted(S, "The network description of model '%s' is invalid: %s.",
                                 m.model, fault);
        r->model = nullptr;
        return;
    }
    if (!installed_as_is(m)) install(&m);
    ne_nonfinite_init(8);
    std::memset(r, 0, static_cast<size_t>(mr_target_work_size_of(m)));
    lay_out(r, m);
    r->S = S;
    r->task_id = task_id;
    slmrRunPluginEvent(S, m.model, "START_OF_SIM_MODEL_MODELREF_ACCEL_EVENT");
}

void mr_target_start(MrTargetRecords* r, double* states, double* start_a, double* start_b) {
    const MrTargetModel& m = *r->model;
    PassContext c(r);
    for (int32_t k = 0; k < m.simulator_count; ++k) {
        const MrSimulatorDecl& d = m.simulators[k];
        MrSimSlot& slot = r->slots[k];
        const char* failure = nullptr;
        slot.simulator = lease(d, &failure);
        slot.data = ne_sim_data_create();
        slot.tree = ne_diag_tree_create_default();
        if (slot.tree == nullptr || slot.data == nullptr) {
            sfcn_set_error_status(r->S, "Out of memory while starting the network simulators.");
            continue;
        }
        bind(r, k);
        slot.root = ne_diag_tree_reset(slot.tree);
        if (ne_simulator_is_missing(slot.simulator)) {
            // The gateway registered nothing under the path: the simulator is absent.
            if (ne_status_is_unset(ssGetRoot(r->S)->errorStatus))
                sfcn_set_error_formatted(r->S, "No simulator could be built for '%s'%s%s",
                                         d.block_path, failure != nullptr ? ": " : ".",
                                         failure != nullptr ? failure : "");
            continue;
        }
        if (ne_simulator_initialize(slot.simulator, &m.start_options, slot.tree) != 0)
            report(r, slot);
        if (d.holds_states && state_count(m, d) > 0 && ready(slot)) {
            fill(r, k, Pass::Start, c, states, nullptr);
            const auto n = static_cast<uint64_t>(state_count(m, d));
            *slot.data->start_vector_a(slot.data) =
                NeSimView{n, start_a != nullptr ? start_a + d.state_offset : nullptr};
            *slot.data->start_vector_b(slot.data) =
                NeSimView{n, start_b != nullptr ? start_b + d.state_offset : nullptr};
            call(r, k, 15, Pass::Start);
        }
    }
}

void mr_target_outputs(MrTargetRecords* r, double* states) {
    mr_target_outputs_of(r, states, 0, r->model->simulator_count);
}

void mr_target_outputs_of(MrTargetRecords* r, double* states, int32_t first, int32_t end) {
    const MrTargetModel& m = *r->model;
    PassContext c(r);
    if (end > m.simulator_count) end = m.simulator_count;
    if (first < 0) first = 0;
    if (grouped(r)) {
        if (first == 0) run_group(r, -1);
        for (int32_t k = first; k < end; ++k) {
            if (ready(r->slots[k])) {
                fill(r, k, Pass::Outputs, c, states, nullptr);
                call(r, k, 2, Pass::Outputs);
            }
            run_group(r, k);
        }
        return;
    }
    int32_t cursor = 0;
    // The cursor walks an ordered listing from its start; a later stretch scans it whole.
    int32_t* next = first == 0 && flow_ordered(m) ? &cursor : nullptr;
    if (first == 0) run_flow(r, -1, next);
    for (int32_t k = first; k < end; ++k) {
        if (ready(r->slots[k])) {
            fill(r, k, Pass::Outputs, c, states, nullptr);
            call(r, k, 2, Pass::Outputs);
        }
        run_flow(r, k, next);
    }
}

void mr_target_update(MrTargetRecords* r, double* states) {
    PassContext c(r);
    for_each_simulator(
        r, g_installed.updated, [](const MrSimulatorDecl& d) { return d.updated; },
        [&](int32_t k) {
            fill(r, k, Pass::Update, c, states, nullptr);
            call(r, k, 3, Pass::Update);
        });
}

void mr_target_derivatives(MrTargetRecords* r, double* states, double* derivatives) {
    PassContext c(r);
    for_each_simulator(r, g_installed.holders, holds_states, [&](int32_t k) {
        fill(r, k, Pass::Derivatives, c, states, derivatives);
        call(r, k, 6, Pass::Derivatives);
    });
}

void mr_target_state_op(MrTargetRecords* r, MrStateOp op, double* states, double* out,
                        uint64_t count) {
    PassContext c(r);
    for_each_simulator(r, g_installed.holders, holds_states, [&](int32_t k) {
        NeSimDataPrivate* p = r->slots[k].data->priv;
        fill(r, k, Pass::Derivatives, c, states, nullptr);
        const NeSimView view{count, out};
        switch (op) {
            case MrStateOp::Forcing:
                p->derivatives = view;
                call(r, k, 7, Pass::Derivatives);
                break;
            case MrStateOp::MassValues:
                p->mass_values = view;
                call(r, k, 5, Pass::Derivatives);
                break;
        }
    });
}

void mr_target_projection(MrTargetRecords* r, double* states) {
    PassContext c(r);
    for_each_simulator(r, g_installed.holders, holds_states, [&](int32_t k) {
        fill(r, k, Pass::Projection, c, states, nullptr);
        call(r, k, 4, Pass::Projection);
    });
}

void mr_target_zero_crossings(MrTargetRecords* r, double* states, double* signals) {
    if (signals == nullptr) return;
    PassContext c(r);
    for_each_simulator(
        r, g_installed.crossing, [](const MrSimulatorDecl& d) { return d.zc_count > 0; },
        [&](int32_t k) {
            fill(r, k, Pass::ZeroCrossings, c, states, nullptr,
                 signals + r->model->simulators[k].zc_offset);
            call(r, k, 8, Pass::ZeroCrossings);
        });
}

void mr_target_terminate(MrTargetRecords* r) {
    const MrTargetModel& m = *r->model;
    for (int32_t k = 0; k < m.simulator_count; ++k) {
        MrSimSlot& slot = r->slots[k];
        ne_diag_tree_destroy(slot.tree);
        ne_sim_data_destroy(slot.data);
        // Only a lease this block holds is given back: a second terminate, or a simulator
        // that was never leased, must not take another block's simulators away.
        if (slot.simulator != nullptr)
            ne_simulator_release_lease(m.simulators[k].block_path, slot.simulator);
        ne_simulator_registry_drop();
        slot = MrSimSlot{};
    }
    slmrRunPluginEvent(r->S, m.model, "SIMSTATUS_TERMINATING_MODELREF_ACCEL_EVENT");
}

void mr_target_check_solver(SimStruct* S) {
    const MrTargetModel& m = *g_model;
    const char* name =
        S->mdlInfo != nullptr && S->mdlInfo->solverName != nullptr ? S->mdlInfo->solverName : "";
    if (std::strcmp(m.built_with, name) == 0) return;
    char* text = ne_inconsistent_solver_message(m.built_with, name);
    sfcn_clear_diag_mode(S);
    ssGetRoot(S)->errorStatus = text;
}

namespace {

// The records of a block whose run-time set-up ran; NULL otherwise.
MrTargetRecords* set_up_records(SimStruct* S) {
    MrTargetRecords* r = mr_target_records(S);
    return r != nullptr && r->model != nullptr ? r : nullptr;
}

double* cont_states(SimStruct* S) {
    return S->statesInfo != nullptr ? S->statesInfo->contStates : nullptr;
}

void setup_runtime(SimStruct* S) {
    MrTargetRecords* r = mr_target_records(S);
    if (r == nullptr) return;
    uint64_t code95 = 0;
    sfcn_gcb_call(S, kSsGcbSystemRanWord, 0, &code95);
    int code96 = 0;
    sfcn_gcb_call(S, kSsGcbSystemTid, 0, &code96);
    const int tid = slmrGetTopTidFromMdlRefChildTid(S, 0, 0);
    mr_target_initialize(S, r, tid);
    // The mapping record, when the module has one, is the plant's to hand over (code 64).
    r->system_ran_word = code95;
    r->system_tid = code96 == -2 ? 0 : code96;
}

void start(SimStruct* S) {
    MrTargetRecords* r = set_up_records(S);
    if (r == nullptr) return;
    SsStatesAux* aux = S->statesInfo != nullptr ? S->statesInfo->aux : nullptr;
    mr_target_start(r, cont_states(S), aux != nullptr ? aux->startA : nullptr,
                    aux != nullptr ? aux->startB : nullptr);
}

void outputs(SimStruct* S, int tid) {
    for (int p = 0; p < sfcn_frame().num_inputs; ++p) sfcn_get_input_port_signal(S, p);
    if (tid == -2 || tid == -5) return;
    if (MrTargetRecords* r = set_up_records(S)) mr_target_outputs(r, cont_states(S));
}

void update(SimStruct* S, int tid) {
    if (tid == -2) return;
    if (MrTargetRecords* r = set_up_records(S)) mr_target_update(r, cont_states(S));
}

void derivatives(SimStruct* S) {
    if (MrTargetRecords* r = set_up_records(S))
        mr_target_derivatives(r, cont_states(S), S->statesInfo->dX);
}

void projection(SimStruct* S) {
    if (MrTargetRecords* r = set_up_records(S)) mr_target_projection(r, cont_states(S));
}

void terminate(SimStruct* S) {
    if (MrTargetRecords* r = set_up_records(S)) mr_target_terminate(r);
}

void periodic(SimStruct* S, int tid) {
    if (tid != 0) return;
    if (MrTargetRecords* r = set_up_records(S)) {
        mr_target_outputs(r, cont_states(S));
        mr_target_update(r, cont_states(S));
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
    m.system_initialize = mr_target_check_solver;
    m.system_reset = mr_target_check_solver;
    m.periodic_output_update = periodic;
}
