#include "plants/Norvanth/norvanth_simstate.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "bridge/mr_simstate.h"
#include "bridge/sfcn_errors.h"
#include "plants/Norvanth/norvanth_model.h"
#include "plants/Norvanth/norvanth_noise.h"
#include "runtime/foundation/core/pm_output.h"

using namespace msp::bridge;

const uint32_t kNorvanthSimStateChecksum[4] = {0x9e3c51a7u, 0x2f06d48bu, 0x6ab1e093u, 0xc4527f18u};

namespace {

const SimStatePiece kPieces[8] = {
    {"mdlrefDW->rtdw.qz4Hn0Wc", offsetof(MrNorvanthWork, next1), 8},
    {"mdlrefDW->rtdw.Lk8sPe2R", offsetof(MrNorvanthWork, next2), 8},
    {"mdlrefDW->rtdw.bT1mYv7G", offsetof(MrNorvanthWork, s1), 4},
    {"mdlrefDW->rtdw.Xw5dQj3N", offsetof(MrNorvanthWork, s2), 4},
    {"mdlrefDW->rtdw.Fr9uAc6K", offsetof(MrNorvanthWork, mode), 4},
    {"mdlrefDW->rtdw.hM2oZi8S", offsetof(MrNorvanthWork, mode2), 4},
    {"mdlrefDW->rtdw.Vy6eUg1P", offsetof(MrNorvanthWork, flag1), 1},
    {"mdlrefDW->rtdw.nD3kWb5T", offsetof(MrNorvanthWork, flag2), 1},
};

// Values the model can run from. A generator state of 0 or 2^31 - 1 is a fixed point of the
// uniform generator (its polar loop would never end); a mode outside the model's leaves
// derivatives unwritten; a non-finite signal or noise value would be shown as an output; x
// leaves [xmin, xmax] at no major step, where a SimState is taken.
const char* check_restored(const void* instance, const void* states) {
    static char text[200];
    const auto& in = *static_cast<const MrNorvanthInstance*>(instance);
    MrNorvanthStates x{};
    std::memcpy(&x, states, sizeof x);
    const MrNorvanthWork& w = in.work;
    for (const uint32_t s : {w.s1, w.s2}) {
        if (!Norvanth_state_in_range(s)) {
            std::snprintf(text, sizeof text,
                          "SimState noise generator state %u lies outside [1, 2147483646]", s);
            return text;
        }
    }
    if (w.mode < 0 || w.mode > 2 || w.mode2 != 0) {
        std::snprintf(text, sizeof text,
                      "SimState integrator modes %d and %d are not modes of the model", w.mode,
                      w.mode2);
        return text;
    }
    const struct {
        const char* name;
        double value;
    } finite[] = {{"held noise 1", in.signals.held1}, {"held noise 2", in.signals.held2},
                  {"signal a", in.signals.a},         {"signal b", in.signals.b},
                  {"next noise 1", w.next1},          {"next noise 2", w.next2}};
    for (const auto& f : finite) {
        if (!std::isfinite(f.value)) {
            std::snprintf(text, sizeof text, "SimState %s holds the non-finite value %g", f.name,
                          f.value);
            return text;
        }
    }
    const MrNorvanthParams& p = Norvanth_params;
    // Through pm_format: snprintf would write these finite values in the host's locale (with a
    // decimal comma, say); the texts above hold whole numbers and non-finite values alone.
    if (!(x.x >= p.xmin && x.x <= p.xmax)) {
        pm_format(text, sizeof text, "SimState state x = %g lies outside its limits [%g, %g]", x.x,
                  p.xmin, p.xmax);
        return text;
    }
    return nullptr;
}

// The module has no disallowed-state list: the field stays empty.
const SimStateModule kSimState = {
    "Norvanth",
    {{"rtb", "rtdw", "NULL->rtzce"}, sizeof(MrNorvanthSignals), kPieces, 8},
    sizeof(MrNorvanthInstance),
    offsetof(MrNorvanthInstance, signals),
    offsetof(MrNorvanthInstance, work),
    sizeof(MrNorvanthWork),
    nullptr,
    0,
    check_restored,
};

// Whether run-time set-up and system initialise have run: set-up zeroes the instance, system
// initialise gives the states, modes and noise their start values (seeded generators).
bool initialised(const MrNorvanthInstance& inst) {
    return inst.model.S != nullptr && Norvanth_noise_seeded(inst.work);
}

}  // namespace

mxArray* mr_Norvanth_SfcnGetSimState(SimStruct* S) {
    // Before both the generators hold 0, a value no restore takes.
    const auto* inst = static_cast<const MrNorvanthInstance*>(S->workMem.data);
    if (inst != nullptr && !initialised(*inst)) {
        sfcn_set_error_status(S, "Norvanth: SimState requested before system initialise");
        return nullptr;
    }
    return simstate_get(S, kSimState);
}

void mr_Norvanth_SfcnSetSimState(SimStruct* S, const mxArray* value) {
    // A restore before both would be undone by them while the host took it as done.
    const auto* inst = static_cast<const MrNorvanthInstance*>(S->workMem.data);
    if (inst != nullptr && !initialised(*inst)) {
        sfcn_set_error_status(S, "Norvanth: SimState restored before system initialise");
        return;
    }
    simstate_set(S, kSimState, value);
}
