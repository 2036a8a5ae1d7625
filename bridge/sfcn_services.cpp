/*
 * Answers the host queries that module frames make and builds their identifier tables. A rate's
 * sample hit comes from the record's task mapping and the host's model info, a solver reset is
 * asked for by setting a bit in that info, and an error diagnostic either goes through the generic
 * callback or is stored on the block, depending on the root's mode bit. The identifier table is
 * filled into fixed arrays inside the object, and the small ne_ and plugin helpers return
 * constants or clear a handle.
 */
#include "bridge/sfcn_services.h"

#include <cstring>

#include "bridge/sfcn_callbacks.h"
#include "host/slmr.h"

bool sfcn_rate_has_hit(SimStruct* S, int r) {
    // A child record takes its count of rates from its parent, so r is checked against the rates
    // the owning record declared.
    const SimStruct* owner = S->parent ? S->parent : S;
    const int n = owner->sizes[kSizesSampleTimes];
    if (r < 0 || r >= n) return true;
    if (S->sampleTimeTaskIds == nullptr) return true;
    const int k = S->sampleTimeTaskIds[r];
    // The mapped task k is checked against the root's count of sample times, not the owner's. A k
    // at or past that count counts as a hit.
    if (k >= ssGetRoot(S)->sizes[kSizesSampleTimes]) return true;
    const SsModelInfo* info = S->mdlInfo;
    // Without model info there are no hit flags to read, so this returns false. The out-of-range
    // cases above still return true.
    if (info == nullptr) return false;
    // The hit array holds one flag per task of the host: a task past them is outside its range.
    if (k >= info->numTasks) return true;
    // Outside a major step there is never a hit, whatever the flags say.
    if (info->simStep != 1) return false;
    // A negative task index ends here and gives false.
    return info->sampleHits != nullptr && k >= 0 && info->sampleHits[k] != 0;
}

void sfcn_request_solver_reset(SimStruct* S) {
    // The OR keeps the other bits of the reset byte, and nothing happens when there is no model
    // info.
    if (S->mdlInfo) S->mdlInfo->statusBytes[kSsMiResetByte] |= kSsMiSolverReset;
}

unsigned char sfcn_plugin_event_guard() { return 0; }
int sfcn_plugin_events_disabled() { return 0; }
bool ne_status_is_unset(const void* status) { return status == nullptr; }

// The handle comes back so calls can chain. A null handle is returned with nothing written.
void** ne_handle_clear(void** handle) {
    if (handle) *handle = nullptr;
    return handle;
}

int ne_zero() { return 0; }

void sfcn_set_error_diagnostic(SimStruct* S, void* diagnostic) {
    SimStruct* root = ssGetRoot(S);
    // The mode bit is read from the root's model info, not the block's own. In that mode the
    // diagnostic goes only to the callback, and the block's error record is left as it was.
    if (root->mdlInfo && (root->mdlInfo->statusBytes[kSsMiResetByte] & kSsMiDiagMode)) {
        sfcn_gcb_call(S, kSsGcbDiagnostic, 0, diagnostic);
        return;
    }
    S->blockError.diagnostic = diagnostic;
    S->blockError.diagFlag = 1;
}

const char* sfcn_full_path_to_top(SimStruct* S, const char* path, int separator) {
    return slmrCreateFullPathToTop(S, path, separator);
}

MrIdentifierTable::MrIdentifierTable(const char* model, std::initializer_list<const char*> lead,
                                     std::initializer_list<const char*> tail) noexcept {
    static const char* const kRoutines[] = {"GetSimStateDisallowedBlocks",
                                            "extractBitFieldFromCellArrayWithOffset",
                                            "cacheBitFieldToCellArrayWithOffset",
                                            "restoreDataFromMxArrayWithOffset",
                                            "cacheDataToMxArrayWithOffset",
                                            "extractBitFieldFromMxArray",
                                            "cacheBitFieldToMxArray",
                                            "restoreDataFromMxArray",
                                            "cacheDataAsMxArray",
                                            "RegisterSimStateChecksum",
                                            "SetDWork",
                                            "GetDWork"};
    size_t used = 0;
    bool fits = true;
    // The parts joined in the text store; NULL once it is full.
    auto joined = [&](std::initializer_list<const char*> parts) -> const char* {
        // The count starts at 1 for the terminating NUL. For model "ab" and ".h", n = 1 + 2 + 2 =
        // 5 bytes.
        size_t n = 1;
        for (const char* p : parts) n += std::strlen(p);
        // Once one text fails, fits stays false so no later text takes space. Comparing against
        // kTextBytes - used cannot wrap, because used never passes kTextBytes.
        if (!fits || n > kTextBytes - used) {
            fits = false;
            return nullptr;
        }
        char* const at = texts_ + used;
        for (const char* p : parts) {
            const size_t np = std::strlen(p);
            std::memcpy(texts_ + used, p, np);
            used += np;
        }
        texts_[used++] = '\0';
        return at;
    };
    auto add = [&](const char* text, int32_t kind, int64_t word, bool model_text) {
        // A full table clears fits, so the check at the end drops the whole table rather than
        // keeping a cut one.
        if (count_ == kMaxEntries) fits = false;
        if (!fits) return;
        entries_[count_++] = {text, kind, 0, word, model_text ? model : nullptr};
    };
    bool first = true;
    for (const char* t : lead) {
        add(t, first ? 16 : 17, 0xFFFFFFFFLL, true);
        first = false;
    }
    add(model, 17, 0, false);
    for (const char* t : tail) add(t, 17, 0xFFFFFFFFLL, true);
    // This gives names such as "mr_<model>_SetDWork". When joined returns null, fits is already
    // false and add stores nothing.
    for (const char* r : kRoutines) add(joined({"mr_", model, "_", r}), 20, 0xFFFFFFFFLL, true);
    add(joined({model, ".h"}), 13, 0xFFFFFFFFLL, false);
    add(joined({model, ".cpp"}), 13, 0xFFFFFFFFLL, true);
    // A table that did not fit reports no entries at all, so a partial table is never seen.
    if (!fits) count_ = 0;
}
