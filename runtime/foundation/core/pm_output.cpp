#include "runtime/foundation/core/pm_output.h"

#include <cstdio>

#include "host/c_locale.h"

// The size is honoured: an unbounded write would overrun a caller's fixed buffer.
int pm_vformat(char* buffer, size_t size, const char* format, va_list args) {
    const msp::host::CLocale c;
    return std::vsnprintf(buffer, size, format, args);
}

int pm_format(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int r = pm_vformat(buffer, size, format, args);
    va_end(args);
    return r;
}

// The second copy keeps its own name for callers that use it; it is the same formatter.
int pm_vformat_b(char* buffer, size_t size, const char* format, va_list args) {
    return pm_vformat(buffer, size, format, args);
}

int pm_format_b(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int r = pm_vformat_b(buffer, size, format, args);
    va_end(args);
    return r;
}

int pm_vprint(const char* format, va_list args) {
    const msp::host::CLocale c;
    return std::vprintf(format, args);
}

int pm_print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int r = pm_vprint(format, args);
    va_end(args);
    return r;
}

void pm_warning(const char* format, ...) {
    std::fputs("Warning: ", stdout);
    va_list args;
    va_start(args, format);
    pm_vprint(format, args);
    va_end(args);
    std::fputs("\n", stdout);
}

void pm_warning_text(const void*, const char* text) {
    std::fputs("Warning: ", stdout);
    std::printf("%s\n", text);
}
