// Text formatting and the runtime's writes to standard output.
#pragma once
#include <cstdarg>
#include <cstddef>

// printf-style formatting bounded by size (the text is cut and zero-terminated when it
// does not fit); returns the length the full text would have, as vsnprintf does.
int pm_format(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int pm_vformat(char* buffer, size_t size, const char* format, va_list args);
int pm_format_b(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int pm_vformat_b(char* buffer, size_t size, const char* format, va_list args);

int pm_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
int pm_vprint(const char* format, va_list args);
// "Warning: ", the formatted text, "\n".
void pm_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "Warning: " and text followed by "\n"; the first argument is not used.
void pm_warning_text(const void* ignored, const char* text);
