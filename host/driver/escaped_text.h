#pragma once
// A text as the driver's output quotes it, on one line and free of control bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace msp {

// The text with a backslash (and the quote that encloses it, if any) escaped by a backslash, a
// line break as \n, and as \xNN every other control byte, DEL, and each byte that is no part of
// a well-formed UTF-8 character or that encodes one of the C1 controls (U+0080 to U+009F): what
// a module, a damaged file or a binary table hands over must not reach the user's terminal as
// control sequences, and the text reads back unambiguously. UTF-8 text (a file name in any
// script) stays as it is.
std::string escaped_text(std::string_view text, char quote = '"');

// A module's own message as it stands, line breaks, tabs, backslashes and quotes kept, but with
// every other byte that escaped_text escapes as \xNN: it may repeat a name it was given.
std::string terminal_text(std::string_view text);

// How much of a text a message shows, escaped, before it cuts it: a token (a number, an option,
// an input's text), or a path, which may hold several names of up to 255 bytes each.
inline constexpr size_t kShownToken = 64;
inline constexpr size_t kShownPath = 1024;

// A text quoted for a message: "text", or where its escaped form is longer than `shown` bytes,
// "first part..." (N bytes), the part cut between characters and escapes, N the text's own size.
std::string quote_cut(const std::string& text, size_t shown = kShownToken);
// A file's path quoted for a message: "path", cut as quote_cut cuts it past kShownPath.
std::string quote_path(const std::string& path);
// A module's path (or an argument) as the single-quoted messages show it: 'path', cut as
// quote_cut cuts it past kShownPath.
std::string quote_name(const std::string& name);
// A text set into a message as it stands, unquoted (an argument of a module's error, which may
// echo a name it was given, or a folder's path): escaped up to `shown` bytes, else quoted and
// cut as quote_cut cuts it.
std::string cut_when_long(const std::string& text, size_t shown = kShownPath);

}  // namespace msp
