#include "plants/Norvanth/norvanth_simstate.h"

#include "bridge/mr_simstate.h"
#include "bridge/sfcn_errors.h"

#include <cmath>
#include <cstdio>
#include <cstring>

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
const SimStateDWorkLayout kLayout = {
    {"rtb", "rtdw", "NULL->rtzce"}, sizeof(MrNorvanthSignals), kPieces, 8};

MrNorvanthInstance* instance_of(SimStruct* S) {
    return static_cast<MrNorvanthInstance*>(S->workMem.data);
}

// Values the model can run from. A generator state of 0 or 2^31 - 1 is a fixed point of the
// uniform generator (its polar loop would never end); a mode outside the model's leaves
// derivatives unwritten; a non-finite signal or noise value would be shown as an output; x
// leaves [xmin, xmax] at no major step, where a SimState is taken.
const char* check_restored(const MrNorvanthInstance& in, const MrNorvanthStates& x) {
    static char text[200];
    const MrNorvanthWork& w = in.work;
    for (const uint32_t s : {w.s1, w.s2}) {
        if (s < 1u || s > 2147483646u) {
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
    if (!(x.x >= p.xmin && x.x <= p.xmax)) {
        std::snprintf(text, sizeof text, "SimState state x = %g lies outside its limits [%g, %g]",
                      x.x, p.xmin, p.xmax);
        return text;
    }
    return nullptr;
}

}  // namespace

void mr_Norvanth_cacheDataAsMxArray(mxArray* s, size_t elem, int field, const void* src,
                                    size_t len) {
    simstate_cache_data(s, elem, field, src, len);
}
bool mr_Norvanth_restoreDataFromMxArray(void* dst, const mxArray* s, size_t elem, int field,
                                        size_t len) {
    return simstate_restore_data(dst, s, elem, field, len);
}
void mr_Norvanth_cacheBitFieldToMxArray(mxArray* s, size_t elem, int field, uint32_t value) {
    simstate_cache_bitfield(s, elem, field, value);
}
bool mr_Norvanth_extractBitFieldFromMxArray(uint32_t* out, const mxArray* s, size_t elem, int field,
                                            unsigned bits) {
    return simstate_extract_bitfield(out, s, elem, field, bits);
}
bool mr_Norvanth_cacheDataToMxArrayWithOffset(mxArray* s, size_t elem, int field, size_t index,
                                              const void* src, size_t len) {
    return simstate_cache_data_at(s, elem, field, index, src, len);
}
bool mr_Norvanth_restoreDataFromMxArrayWithOffset(void* dst, const mxArray* s, size_t elem,
                                                  int field, size_t index, size_t len) {
    return simstate_restore_data_at(dst, s, elem, field, index, len);
}
bool mr_Norvanth_cacheBitFieldToCellArrayWithOffset(mxArray* s, size_t elem, int field,
                                                    size_t index, uint32_t value) {
    return simstate_cache_bitfield_cell(s, elem, field, index, value);
}
bool mr_Norvanth_extractBitFieldFromCellArrayWithOffset(uint32_t* out, const mxArray* s,
                                                        size_t elem, int field, size_t index,
                                                        unsigned bits) {
    return simstate_extract_bitfield_cell(out, s, elem, field, index, bits);
}

mxArray* mr_Norvanth_GetDWork(const MrNorvanthInstance* inst) {
    return simstate_get_dwork(kLayout, &inst->signals, &inst->work);
}

const char* mr_Norvanth_SetDWork(MrNorvanthInstance* inst, const mxArray* value) {
    return simstate_set_dwork(kLayout, value, &inst->signals, &inst->work);
}

void mr_Norvanth_RegisterSimStateChecksum(SimStruct* S) {
    simstate_register_checksum(S, "Norvanth", kNorvanthSimStateChecksum);
}

// The module has no disallowed-state list: the field stays empty.
mxArray* mr_Norvanth_GetSimStateDisallowedBlocks() {
    return simstate_disallowed_blocks(nullptr, 0);
}

mxArray* mr_Norvanth_SfcnGetSimState(SimStruct* S) {
    const MrNorvanthInstance* inst = instance_of(S);
    if (inst == nullptr) {
        sfcn_set_error_status(S,
                              "Norvanth: SimState requested before the block has its work memory");
        return nullptr;
    }
    return simstate_build(S, mr_Norvanth_GetDWork(inst), mr_Norvanth_GetSimStateDisallowedBlocks());
}

// Checks the whole value before restoring anything, so a malformed SimState leaves the
// block as it was and reports why.
void mr_Norvanth_SfcnSetSimState(SimStruct* S, const mxArray* value) {
    MrNorvanthInstance* inst = instance_of(S);
    if (inst == nullptr) {
        sfcn_set_error_status(S,
                              "Norvanth: SimState restored before the block has its work memory");
        return;
    }
    const char* err = simstate_check(S, value);
    // Decoded into a copy first, so that values the model cannot run from change nothing.
    MrNorvanthInstance restored = *inst;
    if (err == nullptr) err = mr_Norvanth_SetDWork(&restored, mxGetFieldByNumber_800(value, 0, 1));
    MrNorvanthStates x{};
    if (err == nullptr) {
        std::memcpy(&x, mxGetData_800(mxGetFieldByNumber_800(value, 0, 0)), sizeof x);
        err = check_restored(restored, x);
    }
    if (err != nullptr) {
        sfcn_set_error_formatted(S, "Norvanth: %s", err);
        return;
    }
    inst->signals = restored.signals;
    inst->work = restored.work;
    simstate_apply(S, value);
}
