// The per-call path of the target frame: one pass over the simulators it concerns (the
// simulation data filled, each simulator called, failures reported) with the signal flow
// between them. Set-up is in mr_target_setup.cpp, the host's methods in mr_target_methods.cpp.
#include "bridge/mr_target.h"

#include <cstring>
#include <vector>

#include "bridge/mr_target_internal.h"
#include "bridge/sfcn_errors.h"
#include "bridge/sfcn_services.h"
#include "runtime/simulator/ne_simulator_calls.h"

using namespace mr_target_detail;

namespace mr_target_detail {

// Reports a failed operation unless the host already holds a failure.
void report(MrTargetRecords* r, MrSimSlot& slot) {
    SimStruct* root = ssGetRoot(r->S);
    if (!ne_status_is_unset(root->errorStatus)) return;
    const char* text = ne_diag_text_to_buffer(slot.root);
    sfcn_clear_diag_mode(r->S);
    root->errorStatus = text;
}

}  // namespace mr_target_detail

namespace {

// The value a step reads from input port `port` (0 when the host gives the port no signal).
inline double input_value(MrTargetRecords* r, int32_t port, int32_t index) {
    const auto* in = static_cast<const double*>(r->S->inputs[port].signal);
    return in != nullptr ? in[index] : 0.0;
}

inline void put(double* dst, double v, bool as_signal) {
    dst[0] = v;
    if (as_signal) dst[1] = dst[2] = dst[3] = 0.0;
}

inline void run_step(MrTargetRecords* r, const MrFlowStep& f) {
    const double v = f.from == MrFlowFrom::BlockIo ? r->block_io[f.from_index]
                                                   : input_value(r, f.from_port, f.from_index);
    double* dst = f.to == MrFlowTo::BlockIo
                      ? r->block_io + f.to_index
                      : static_cast<double*>(r->S->outputs[f.to_port].signal) + f.to_index;
    put(dst, v, f.as_signal);
}

inline void run_run(MrTargetRecords* r, const FlowRun& f) {
    double* io = r->block_io;
    const MrFlowStep& s = f.step;
    switch (f.kind) {
        case FlowKind::Copy:
            if (f.count == 1)
                io[s.to_index] = io[s.from_index];
            else  // the run's ranges do not overlap (see group_flow)
                std::memcpy(io + s.to_index, io + s.from_index,
                            sizeof(double) * static_cast<size_t>(f.count));
            return;
        case FlowKind::Signal:
            put(io + s.to_index, io[s.from_index], true);
            return;
        case FlowKind::ToOutput:
            static_cast<double*>(r->S->outputs[s.to_port].signal)[s.to_index] = io[s.from_index];
            return;
        case FlowKind::InputSignal:
            put(io + s.to_index, input_value(r, s.from_port, s.from_index), true);
            return;
        case FlowKind::Other:
            run_step(r, s);
            return;
    }
    __builtin_unreachable();  // kind_of gives every run one of the kinds above
}

// Whether the records' description is the installed one, with its flow runs and lists.
bool installed(const MrTargetRecords* r) {
    return r->model == g_installed.model && g_installed.complete;
}

// Calls fn(k) for each ready simulator k of the records' description that `wanted` picks, in
// order: from the installed list (`listed`, made with the same choice) or by a walk.
template <typename Wanted, typename Fn>
void for_each_simulator(MrTargetRecords* r, const std::vector<int32_t>& listed, Wanted wanted,
                        Fn fn) {
    if (installed(r)) {
        for (const int32_t k : listed)
            if (ready(r->slots[k])) fn(k);
        return;
    }
    const MrTargetModel& m = *r->model;
    for (int32_t k = 0; k < m.simulator_count; ++k)
        if (wanted(m.simulators[k]) && ready(r->slots[k])) fn(k);
}

bool holds_states(const MrSimulatorDecl& d) { return d.holds_states; }

// The runs of the installed description that run after simulator `after` (groups: the
// installed group starts, read once per pass).
inline void run_group(MrTargetRecords* r, const FlowRun* const* groups, int32_t after) {
    const FlowRun* const* g = groups + after + 1;
    for (const FlowRun* f = g[0]; f != g[1]; ++f) run_run(r, *f);
}

// The steps of the records' description that run after simulator `after`, in description
// order.
void run_flow(MrTargetRecords* r, int32_t after) {
    const MrTargetModel& m = *r->model;
    for (int32_t i = 0; i < m.flow_count; ++i)
        if (m.flow[i].after == after) run_step(r, m.flow[i]);
}

}  // namespace

namespace {

// Where the current time of the block's task lies (the first task time when the mapping
// fails); nullptr when the host has no task times (time 0).
const double* time_source(SimStruct* S, const SsModelInfo* info, int32_t task_id) {
    if (info == nullptr || info->taskTimes == nullptr || info->numTasks <= 0) return nullptr;
    SimStruct* root = ssGetRoot(S);
    const int32_t mapped = root->sizes[kSizesSampleTimes];
    if (task_id < 0 || task_id >= mapped || root->sampleTimeTaskIds == nullptr)
        return info->taskTimes;
    const int pos = root->sampleTimeTaskIds[task_id];
    return pos >= 0 && pos < info->numTasks ? info->taskTimes + pos : info->taskTimes;
}

}  // namespace

double mr_target_time(SimStruct* S, int32_t task_id) {
    const double* t = time_source(S, time_info(S), task_id);
    return t != nullptr ? *t : 0.0;
}

double mr_target_detail::find_pass_time(MrTargetRecords* r, const SsModelInfo* info) {
    const double* t = time_source(r->S, info, r->task_id);
    if (t == nullptr || info == nullptr) {
        r->time_info = nullptr;
        r->time_base = r->time_at = nullptr;
        return 0.0;
    }
    r->time_info = info;
    r->time_base = info->taskTimes;
    r->time_at = t;
    return *t;
}

void mr_target_outputs(MrTargetRecords* r, double* states) {
    mr_target_outputs_of(r, states, 0, r->model->simulator_count);
}

namespace {

// Simulators [first, end) of an outputs pass with their flow steps (those before the first
// simulator when first is 0).
inline void outputs_stretch(MrTargetRecords* r, PassContext& c, double* states, int32_t first,
                            int32_t end) {
    const MrTargetModel& m = *r->model;
    if (end > m.simulator_count) end = m.simulator_count;
    if (first < 0) first = 0;
    if (installed(r)) {
        const FlowRun* const* groups = g_installed.groups.data();
        if (first == 0) run_group(r, groups, -1);
        for (int32_t k = first; k < end; ++k) {
            if (ready(r->slots[k])) {
                fill(r, k, Pass::Outputs, c, states, nullptr);
                call<Pass::Outputs>(r, k);
            }
            run_group(r, groups, k);
        }
        return;
    }
    if (first == 0) run_flow(r, -1);
    for (int32_t k = first; k < end; ++k) {
        if (ready(r->slots[k])) {
            fill(r, k, Pass::Outputs, c, states, nullptr);
            call<Pass::Outputs>(r, k);
        }
        run_flow(r, k);
    }
}

}  // namespace

void mr_target_outputs_of(MrTargetRecords* r, double* states, int32_t first, int32_t end) {
    PassContext c(r);
    outputs_stretch(r, c, states, first, end);
}

void mr_target_outputs_split(MrTargetRecords* r, double* states, int32_t split,
                             MrOutputsStep between, void* context) {
    PassContext c(r);
    outputs_stretch(r, c, states, 0, split);
    between(r, states, context);
    outputs_stretch(r, c, states, split, r->model->simulator_count);
}

void mr_target_update(MrTargetRecords* r, double* states) {
    PassContext c(r);
    for_each_simulator(
        r, g_installed.updated, [](const MrSimulatorDecl& d) { return d.updated; },
        [&](int32_t k) {
            fill(r, k, Pass::Update, c, states, nullptr);
            call<Pass::Update>(r, k);
        });
}

void mr_target_derivatives(MrTargetRecords* r, double* states, double* derivatives) {
    PassContext c(r);
    for_each_simulator(r, g_installed.holders, holds_states, [&](int32_t k) {
        fill(r, k, Pass::Derivatives, c, states, derivatives);
        call<Pass::Derivatives>(r, k);
    });
}

namespace {

// The forcing function's or the mass matrix's values of the state-holding simulators, into the
// view that `into` names.
template <Pass pass, NeSimView NeSimDataPrivate::*into>
void state_pass(MrTargetRecords* r, double* states, NeSimView view) {
    PassContext c(r);
    for_each_simulator(r, g_installed.holders, holds_states, [&](int32_t k) {
        fill(r, k, pass, c, states, nullptr);
        r->slots[k].data->priv->*into = view;
        call<pass>(r, k);
    });
}

}  // namespace

void mr_target_state_op(MrTargetRecords* r, MrStateOp op, double* states, double* out,
                        uint64_t count) {
    const NeSimView view{count, out};
    switch (op) {
        case MrStateOp::Forcing:
            state_pass<Pass::Forcing, &NeSimDataPrivate::derivatives>(r, states, view);
            break;
        case MrStateOp::MassValues:
            state_pass<Pass::MassValues, &NeSimDataPrivate::mass_values>(r, states, view);
            break;
    }
}

void mr_target_projection(MrTargetRecords* r, double* states) {
    PassContext c(r);
    for_each_simulator(r, g_installed.holders, holds_states, [&](int32_t k) {
        fill(r, k, Pass::Projection, c, states, nullptr);
        call<Pass::Projection>(r, k);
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
            call<Pass::ZeroCrossings>(r, k);
        });
}
