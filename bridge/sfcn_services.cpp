#include "bridge/sfcn_services.h"

#include "bridge/sfcn_callbacks.h"
#include "host/slmr.h"

bool sfcn_rate_has_hit(SimStruct* S, int r) {
    const SimStruct* owner = S->parent ? S->parent : S;
    const int n = owner->sizes[kSizesSampleTimes];
    if (r < 0 || r >= n) return true;
    if (S->sampleTimeTaskIds == nullptr) return true;
    const int k = S->sampleTimeTaskIds[r];
    if (k >= ssGetRoot(S)->sizes[kSizesSampleTimes]) return true;
    if (S->mdlInfo == nullptr || S->mdlInfo->simStep != 1) return false;
    return S->mdlInfo->sampleHits != nullptr && k >= 0 && S->mdlInfo->sampleHits[k] != 0;
}

void sfcn_request_solver_reset(SimStruct* S) {
    if (S->mdlInfo) S->mdlInfo->statusBytes[kSsMiResetByte] |= kSsMiSolverReset;
}

unsigned char sfcn_plugin_event_guard() { return 0; }
int sfcn_plugin_events_disabled() { return 0; }
bool ne_status_is_unset(const void* status) { return status == nullptr; }

void** ne_handle_clear(void** handle) {
    if (handle) *handle = nullptr;
    return handle;
}

int ne_zero() { return 0; }

void sfcn_set_error_diagnostic(SimStruct* S, void* diagnostic) {
    SimStruct* root = ssGetRoot(S);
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

MrIdentifierTable::MrIdentifierTable(const char* model, std::vector<std::string> lead,
                                     std::vector<std::string> tail)
    : model_(model) {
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
    struct Spec {
        int kind;
        int64_t word;
        bool model_text;
    };
    std::vector<Spec> specs;
    for (size_t i = 0; i < lead.size(); ++i) {
        texts_.push_back(lead[i]);
        specs.push_back({i == 0 ? 16 : 17, 0xFFFFFFFFLL, true});
    }
    texts_.push_back(model_);
    specs.push_back({17, 0, false});
    for (auto& t : tail) {
        texts_.push_back(t);
        specs.push_back({17, 0xFFFFFFFFLL, true});
    }
    for (const char* r : kRoutines) {
        texts_.push_back("mr_" + model_ + "_" + r);
        specs.push_back({20, 0xFFFFFFFFLL, true});
    }
    texts_.push_back(model_ + ".h");
    specs.push_back({13, 0xFFFFFFFFLL, false});
    texts_.push_back(model_ + ".cpp");
    specs.push_back({13, 0xFFFFFFFFLL, true});
    // Texts are complete now: take their addresses.
    for (size_t i = 0; i < texts_.size(); ++i)
        entries_.push_back({texts_[i].c_str(), specs[i].kind, 0, specs[i].word,
                            specs[i].model_text ? model_.c_str() : nullptr});
}
