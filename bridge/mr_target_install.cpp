// The module's description: its installation, what the frame works out from it once rather
// than at every call (the flow as runs grouped by simulator, the simulators each pass calls),
// and its check.
#include <new>
#include <vector>

#include "bridge/mr_target_instance.h"
#include "bridge/mr_target_internal.h"

namespace mr_target_detail {

// Constant-initialised: a module installs its description during static initialisation.
constinit Installed g_installed;

}  // namespace mr_target_detail

using namespace mr_target_detail;

namespace {

FlowKind kind_of(const MrFlowStep& f) {
    const bool from_io = f.from == MrFlowFrom::BlockIo;
    const bool to_io = f.to == MrFlowTo::BlockIo;
    if (from_io && to_io) return f.as_signal ? FlowKind::Signal : FlowKind::Copy;
    if (from_io && !f.as_signal) return FlowKind::ToOutput;
    if (to_io && f.as_signal) return FlowKind::InputSignal;
    return FlowKind::Other;
}

// The flow as runs grouped by the simulator they run after, each group in description order
// however the description interleaves them; false when a step names a simulator the
// description does not have (the description check refuses it then) or the room cannot be had.
bool group_flow(const MrTargetModel& m) {
    if (m.simulator_count < 0) return false;
    for (int32_t i = 0; i < m.flow_count; ++i)
        if (m.flow[i].after < -1 || m.flow[i].after >= m.simulator_count) return false;
    try {
        g_installed.flow.reserve(static_cast<size_t>(m.flow_count > 0 ? m.flow_count : 0));
        g_installed.groups.assign(static_cast<size_t>(m.simulator_count) + 2, nullptr);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Group `slot` holds the steps after simulator slot - 1 (slot 0: before the first). The
    // flow's room was reserved for every step, so its runs stay where the group starts point.
    const auto here = [] { return g_installed.flow.data() + g_installed.flow.size(); };
    for (size_t slot = 0; slot <= static_cast<size_t>(m.simulator_count); ++slot) {
        const auto a = static_cast<int32_t>(slot) - 1;
        g_installed.groups[slot] = here();
        for (int32_t i = 0; i < m.flow_count; ++i) {
            const MrFlowStep& f = m.flow[i];
            if (f.after != a) continue;
            const FlowKind kind = kind_of(f);
            if (!g_installed.flow.empty()) {
                FlowRun& last = g_installed.flow.back();
                const MrFlowStep& s = last.step;
                const int64_t n = last.count;
                const bool apart =
                    s.to_index + n + 1 <= s.from_index || s.from_index + n + 1 <= s.to_index;
                if (last.kind == FlowKind::Copy && kind == FlowKind::Copy && f.after == s.after &&
                    f.from_index == s.from_index + n && f.to_index == s.to_index + n && apart) {
                    ++last.count;
                    continue;
                }
            }
            g_installed.flow.push_back({f, 1, kind});
        }
    }
    g_installed.groups.back() = here();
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

}  // namespace

namespace mr_target_detail {

void install(const MrTargetModel* m) {
    g_installed.model = m;
    g_installed.complete = false;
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
    g_installed.complete = group_flow(*m) && list_simulators(*m);
}

bool installed_as_is(const MrTargetModel& m) {
    return &m == g_installed.model && m.simulators == g_installed.simulators &&
           m.simulator_count == g_installed.simulator_count && m.flow == g_installed.flow_steps &&
           m.flow_count == g_installed.flow_count;
}

}  // namespace mr_target_detail

void mr_target_set_model(const MrTargetModel* model) { install(model); }

int64_t mr_target_plant_offset(const MrTargetModel& model) {
    return (mr_target_work_size_of(model) + 7) / 8 * 8;
}
const MrTargetModel* mr_target_model() { return g_installed.model; }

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
