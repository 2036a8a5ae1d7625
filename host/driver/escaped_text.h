#pragma once
// A text as the driver's output quotes it, on one line and free of control bytes.
#include <string>
#include <string_view>

namespace msp {

// The text with a backslash or double quote escaped by a backslash, a line break as \n and
// every other control byte (and DEL) as \xNN: what a module or a damaged file hands over must
// not reach the user's terminal as control sequences, and the text reads back unambiguously.
std::string escaped_text(std::string_view text);

}  // namespace msp
