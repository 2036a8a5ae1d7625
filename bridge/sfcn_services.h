#pragma once
// Small host queries and helpers shared by every module frame.
#include <cstddef>
#include <initializer_list>

#include "host/simstruct.h"
#include "host/slmr.h"

// Simulation-step word == 1 (inline: the plants ask at every call).
inline bool sfcn_is_major_time_step(SimStruct* S) {
    return S->mdlInfo != nullptr && S->mdlInfo->simStep == 1;
}
// Whether task r of the record has a sample hit now: always outside the mapped task range,
// else in a major step with the host's hit flag of its index set.
bool sfcn_rate_has_hit(SimStruct* S, int r);
void sfcn_request_solver_reset(SimStruct* S);  // reset-request bit 0 of the reset byte
unsigned char sfcn_plugin_event_guard();       // 0: plug-in events are always sent
int sfcn_plugin_events_disabled();             // 0
bool ne_status_is_unset(const void* status);   // no failure reported yet in this pass
void** ne_handle_clear(void** handle);         // stores NULL, returns the handle
int ne_zero();

// Model-reference target library wrappers. The message arguments go to the host as given.
template <class... Args>
void* sfcn_create_diagnostic(SimStruct* S, const char* id, Args... args) {
    return slmrCreateDiagnostic(S, id, args...);
}
void sfcn_set_error_diagnostic(SimStruct* S, void* diagnostic);
const char* sfcn_full_path_to_top(SimStruct* S, const char* path, int separator);

// Builds a module's identifier table in the common order: the leading opaque tokens
// (the first of kind 16, the others kind 17), the model name (kind 17, word 0, no model
// text), the trailing tokens (kind 17), the twelve SimState routine names (kind 20) and
// the model's header and source file names (kind 13; the header without model text).
// Made without the heap: a module makes its table while it loads, inside the loader, where a
// failed allocation could only end the process. The model name and the tokens are the
// caller's literals; a table that does not fit has no entries (and its registration fails).
class MrIdentifierTable {
public:
    MrIdentifierTable(const char* model, std::initializer_list<const char*> lead_tokens,
                      std::initializer_list<const char*> tail_tokens) noexcept;
    const SsIdentifierEntry* entries() const { return entries_; }
    int count() const { return count_; }
    MrIdentifierTable(const MrIdentifierTable&) = delete;
    MrIdentifierTable& operator=(const MrIdentifierTable&) = delete;

private:
    static constexpr int kMaxEntries = 64;
    static constexpr size_t kTextBytes = 1024;  // the routine and file names made from the model's
    SsIdentifierEntry entries_[kMaxEntries];
    char texts_[kTextBytes];
    int count_ = 0;
};
