#pragma once
// A text as the driver's output quotes it, on one line and free of control bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace msp {

// The text with a backslash or double quote escaped by a backslash, a line break as \n and
// every other control byte (and DEL) as \xNN: what a module or a damaged file hands over must
// not reach the user's terminal as control sequences, and the text reads back unambiguously.
std::string escaped_text(std::string_view text);

// How much of a text a message shows before it cuts it: a token (a number, an option, an
// input's text), or a path, which may hold several names of up to 255 bytes each.
inline constexpr size_t kShownToken = 64;
inline constexpr size_t kShownPath = 1024;

// A text quoted for a message, cut to a readable length: "first part..." (N bytes) when long.
std::string quote_cut(const std::string& text, size_t shown = kShownToken);
// A file's path quoted for a message: "path", cut as quote_cut cuts it past kShownPath.
std::string quote_path(const std::string& path);
// A module's path (or an argument) as the single-quoted messages show it: 'path', cut as
// quote_cut cuts it past kShownPath.
std::string quote_name(const std::string& name);
// A text handed over whole into a message (an argument of a module's error, which may echo a
// name it was given): as it stands up to kShownPath bytes, else cut as quote_cut cuts it.
std::string cut_when_long(const std::string& text);

}  // namespace msp
