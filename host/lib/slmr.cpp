// Model-reference target services: the module registers methods and data into its record.
#include <cstdarg>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "host/mx.h"
#include "host/slmr.h"

int slmrInitializeIOPortDataVectors(SimStruct* S, int nInputs, int nOutputs) {
    if (!S) return 0;
    S->registered.ioInputs = nInputs;
    S->registered.ioOutputs = nOutputs;
    return 1;
}

void slmrRegisterSystemInitializeMethod(SimStruct* S, SsSysMethod fn) {
    if (S) S->registered.systemInitialize = fn;
}

void slmrRegisterSystemResetMethod(SimStruct* S, SsSysMethod fn) {
    if (S) S->registered.systemReset = fn;
}

void slmrRegisterPeriodicOutputUpdateMethod(SimStruct* S, SsPeriodicMethod fn) {
    if (S) S->registered.periodicOutputUpdate = fn;
}

void slmrModelRefRegisterSimStateChecksum(SimStruct* S, const char*, const uint32_t* words) {
    if (!S || !words) return;
    std::memcpy(S->registered.checksum, words, sizeof S->registered.checksum);
    S->registered.checksumSet = 1;
}

int slmrGetTopTidFromMdlRefChildTid(SimStruct*, int childTid, int) {
    // Top-model tasks are the block's own rates: identity.
    return childTid;
}

void* slmrCreateDiagnostic(SimStruct*, const char* id, ...) {
    // The stand-in keeps the id only; diagnostics live until the process ends.
    static std::deque<std::string> ids;
    static std::deque<SlmrDiagnostic> diags;
    static std::mutex adding;  // blocks on several threads may ask at once
    const std::lock_guard<std::mutex> lock(adding);
    ids.emplace_back(id ? id : "");
    diags.push_back(SlmrDiagnostic{ids.back().c_str()});
    return &diags.back();
}

const char* slmrCreateFullPathToTop(SimStruct* S, const char* path, int separator) {
    thread_local std::string full;
    full.clear();
    if (S && S->path) {
        full = S->path;
        if (path && *path) full += separator ? "|" : "/";
    }
    if (path) full += path;
    // The text stays valid until this thread's next call, which reuses the buffer.
    return full.c_str();  // NOLINT(clang-analyzer-cplusplus.InnerPointer)
}

void slmrRunPluginEvent(SimStruct*, const char* model, const char* event) {
    msp::host::remember(msp::host::plugin_events(),
                        std::string(model ? model : "") + ":" + (event ? event : ""));
}

void ssFxpSetU32BitRegionCompliant(SimStruct* S, int value) {
    if (S) S->registered.fxpU32Compliant = value;
}
