/*
 * Reports failures to the host in two ways. The first points the root SimStruct's error status at
 * a text: either a static one, or one formatted into the root's message buffer (or a shared
 * fallback buffer when the root has none). The second builds a host "message" object from an
 * identifier and its arguments and hands it to the host's "error" or "warning" function. Setting
 * the root status clears the diagnostic-mode bit first; the block-level formatter writes into the
 * block's own record instead.
 */
#include "bridge/sfcn_errors.h"

#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "host/mx.h"
#include "runtime/foundation/core/pm_output.h"

namespace {

// Used when a record carries no message buffer of its own.
char g_fallback_buffer[1024];

// Both mdlInfo and its buffer must exist to use the root's own buffer; every other root shares the
// one static fallback, so their formatted texts overwrite each other.
char* root_buffer(SimStruct* root) {
    if (root->mdlInfo && root->mdlInfo->msgBuffer) return root->mdlInfo->msgBuffer;
    return g_fallback_buffer;
}

// The identifier is the first input, then each argument in order as a host string or double
// scalar; e.g. id with {"Plant", 3} gives three inputs. msg stays null if the host returns
// nothing.
mxArray* make_message(const char* id, std::initializer_list<SfcnMsgArg> args) {
    std::vector<mxArray*> in;
    in.push_back(mxCreateString_800(id));
    for (const auto& a : args)
        in.push_back(a.is_text ? mxCreateString_800(a.text) : mxCreateDoubleScalar_800(a.number));
    mxArray* msg = nullptr;
    mexCallHost_800(1, &msg, static_cast<int>(in.size()), in.data(), "message");
    return msg;
}

}  // namespace

void sfcn_clear_diag_mode(SimStruct* S) {
    SimStruct* root = ssGetRoot(S);
    if (root->mdlInfo)
        root->mdlInfo->statusBytes[kSsMiResetByte] &= static_cast<uint8_t>(~kSsMiDiagMode);
}

void sfcn_set_error_status(SimStruct* S, const char* text) {
    sfcn_clear_diag_mode(S);
    ssGetRoot(S)->errorStatus = text;
}

void sfcn_set_error_formatted(SimStruct* S, const char* fmt, ...) {
    SimStruct* root = ssGetRoot(S);
    char* buf = root_buffer(root);
    va_list ap;
    va_start(ap, fmt);
    pm_vformat(buf, 1024, fmt, ap);  // keeps at most 1023 characters and the zero
    va_end(ap);
    // The status points into the buffer, so its text holds only until the next formatted message
    // reuses that buffer.
    sfcn_set_error_status(S, buf);
}

void sfcn_set_block_error_formatted(SimStruct* S, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    pm_vformat(S->blockError.msgBuffer, sizeof S->blockError.msgBuffer, fmt, ap);
    va_end(ap);
    S->blockError.diagFlag = 0;
    // The status points at the block's own buffer, not the root's, so root-level messages do not
    // overwrite it.
    S->blockError.status = S->blockError.msgBuffer;
}

void sfcn_raise_error(const char* id, std::initializer_list<SfcnMsgArg> args) {
    mxArray* msg = make_message(id, args);
    mexCallHost_800(0, nullptr, 1, &msg, "error");
    // The host never returns from "error"; should a host do so, stop here all the same.
    std::abort();
}

void sfcn_raise_warning(const char* id, std::initializer_list<SfcnMsgArg> args) {
    mxArray* msg = make_message(id, args);
    mexCallHost_800(0, nullptr, 1, &msg, "warning");
}
