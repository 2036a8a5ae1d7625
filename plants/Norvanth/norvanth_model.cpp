/*
 * Wraps the equations with the host's major-step and rate-hit queries for one block instance.
 * mr_Norvanth_Initialize zeroes the model, signals and work, records the task ids and fills the
 * mapping record. System initialise or reset then seeds the states and noise through
 * norvanth::init. At a major step Outputs clamps x and latches the pending noise when the
 * taskMap[1] rate hits, and Update frees a held x and draws the next noise, so each latched value
 * was drawn one hit earlier.
 */
#include "plants/Norvanth/norvanth_model.h"

#include <cstring>

#include "runtime/foundation/core/ne_nonfinite.h"
#include "bridge/mr_mapping.h"
#include "bridge/sfcn_services.h"
#include "host/slmr.h"

namespace {

// Process-wide static part of the mapping record: x, dx and w, dw as two [2, 1] elements.
const MrMapStateEntry kMapStates[2] = {
    mr_map_continuous(0, 0, "", "", 0),
    mr_map_continuous(1, 2, "", "", 0),
};
const MrMapDims kMapDims[1] = {{2, kMrMapColumn2}};
constexpr uint32_t kMappingChecksum[4] = {0x5d1c37a2u, 0x0b94e6f1u, 0x7f20c48du, 0x3ae5912cu};
// These flags are process-wide, so every instance's init_data_map zeroes the same three.
int32_t g_context_flags[3];
MrStaticMap g_static_map =
    mr_static_map(kMapStates, 2, kMapDims, kMrMapContinuous, kMappingChecksum, g_context_flags);

// dataAddresses point into the host's state array, two doubles each, so the mapping stays valid
// only while that array stays in place.
void init_data_map(MrNorvanthModel* m, double* states, uint64_t system_ran_word, int system_tid) {
    m->mapping.version = kMrMappingVersion;
    m->mapping.staticMap = &g_static_map;
    g_static_map.logging = &g_static_map.loggingPart;
    m->dataAddresses[0] = &states[0];  // x, dx
    m->dataAddresses[1] = &states[2];  // w, dw
    m->mapping.dataAddresses = m->dataAddresses;
    m->varDims[0] = nullptr;
    m->mapping.varDims = m->varDims;
    m->mapping.path = nullptr;
    m->mapping.fullPath = nullptr;
    m->logPointers[0] = m->logPointers[1] = nullptr;
    m->mapping.logPointers = m->logPointers;
    m->mapping.logging = &m->instanceLogging;
    m->mapping.children = nullptr;
    m->mapping.numChildren = 0;
    std::memcpy(&m->systemRan[0], &system_ran_word, sizeof system_ran_word);
    m->systemRan[1] = m->systemRan[2] = nullptr;
    m->systemTids[0] = system_tid;
    // This reads taskMap[0], so the caller must fill taskMap before this call.
    m->systemTids[1] = m->systemTids[2] = m->taskMap[0];
    for (int32_t& f : g_context_flags) f = 0;
    m->instanceLogging = {m->systemRan, m->systemTids, m->taskMap};
}

}  // namespace

void mr_Norvanth_Initialize(SimStruct* S, MrNorvanthHeldSignal* held1, MrNorvanthHeldSignal* held2,
                            int t0, int t1, int t2, MrNorvanthModel* model,
                            MrNorvanthSignals* signals, MrNorvanthWork* work, double* states,
                            uint64_t system_ran_word, int system_tid) {
    ne_nonfinite_init(8);
    // The model is zeroed first because the frame takes a non-null S as proof that set-up ran, and
    // init_data_map reads the taskMap set next.
    std::memset(static_cast<void*>(model), 0, sizeof *model);
    model->taskMap[0] = t0;
    model->taskMap[1] = t1;
    model->taskMap[2] = t2;
    model->S = S;
    if (sfcn_plugin_event_guard() == 0) {
        slmrRunPluginEvent(S, "Norvanth", "START_OF_SIM_MODEL_MODELREF_ACCEL_EVENT");
    }
    std::memset(static_cast<void*>(signals), 0, sizeof *signals);
    // This leaves s1 and s2 at 0, and the frame refuses to update from them until system
    // initialise seeds them.
    std::memset(static_cast<void*>(work), 0, sizeof *work);
    init_data_map(model, states, system_ran_word, system_tid);
    // The host gets 8-byte held-signal descriptors that point straight at the latched noise
    // values.
    if (held1) *held1 = {8, &signals->held1, 0};
    if (held2) *held2 = {8, &signals->held2, 0};
}

void mr_Norvanth_Init(MrNorvanthWork* work, double* states) { norvanth::init(work, states); }

void mr_Norvanth_Reset(MrNorvanthWork* work, double* states) { norvanth::init(work, states); }

void mr_Norvanth_Outputs(MrNorvanthModel* model, const double* u, double* y1, double* y2,
                         MrNorvanthSignals* signals, MrNorvanthWork* work, double* states) {
    SimStruct* S = model->S;
    const bool major = sfcn_is_major_time_step(S);
    // Clamping before integrator_inputs makes a and e follow the limited x. A clamp from the free
    // mode asks the solver to restart.
    if (major && norvanth::saturate(work, states)) sfcn_request_solver_reset(S);
    const double e = norvanth::integrator_inputs(*u, states, signals);
    if (major && sfcn_rate_has_hit(ssGetRoot(S), model->taskMap[1])) {
        signals->held1 = work->next1;
        signals->held2 = work->next2;
    }
    norvanth::outputs(states, e, signals, y1, y2);
}

void mr_Norvanth_Update(MrNorvanthModel* model, MrNorvanthSignals* signals, MrNorvanthWork* work) {
    SimStruct* S = model->S;
    if (norvanth::leave_saturation(signals, work)) sfcn_request_solver_reset(S);
    if (sfcn_is_major_time_step(S) && sfcn_rate_has_hit(ssGetRoot(S), model->taskMap[1])) {
        norvanth::draw_noise(work);
    }
}

void mr_Norvanth_Derivatives(MrNorvanthSignals* signals, MrNorvanthWork* work, double* states,
                             double* xdot) {
    norvanth::derivatives(signals, work, states, xdot);
}

void mr_Norvanth_ZeroCrossings(MrNorvanthSignals* signals, MrNorvanthWork* work, double* states,
                               double* z) {
    norvanth::zero_crossings(signals, work, states, z);
}

void mr_Norvanth_Terminate(MrNorvanthModel* model) {
    if (sfcn_plugin_event_guard() == 0) {
        slmrRunPluginEvent(model->S, "Norvanth", "SIMSTATUS_TERMINATING_MODELREF_ACCEL_EVENT");
    }
}
