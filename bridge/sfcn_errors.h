#pragma once
// Error reporting into the host: text error status and raised host messages.
#include <initializer_list>

#include "host/simstruct.h"

// One argument of a host message: a text or a number.
struct SfcnMsgArg {
    SfcnMsgArg(const char* t) : text(t ? t : ""), is_text(true) {}
    SfcnMsgArg(double v) : number(v) {}
    SfcnMsgArg(int v) : number(v) {}
    const char* text = nullptr;
    double number = 0.0;
    bool is_text = false;
};

// Sets the root's error status to a static text (clearing the diagnostic-mode bit first).
void sfcn_set_error_status(SimStruct* S, const char* text);
// Formats into the root's 1024-byte message buffer (at most 1023 characters and the
// zero) and points the root's error status at it.
void sfcn_set_error_formatted(SimStruct* S, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
// Same, into the block's own error record; clears the block's diagnostic flag.
void sfcn_set_block_error_formatted(SimStruct* S, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// "message" then "error": does not return.
[[noreturn]] void sfcn_raise_error(const char* id, std::initializer_list<SfcnMsgArg> args);
// "message" then "warning": returns.
void sfcn_raise_warning(const char* id, std::initializer_list<SfcnMsgArg> args);

// Diagnostic-mode bit of the root's model information.
void sfcn_clear_diag_mode(SimStruct* S);
