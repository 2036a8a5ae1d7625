#pragma once
// A module's message as msp-sim shows it on a terminal.
#include <string>
#include <string_view>

namespace msp {

// The text with each host hyperlink (<a href="...">text</a>) given as its text alone, and
// without the line breaks and blanks at its end: the modules write their messages for the
// host, which turns the links into commands; a terminal would show the markup.
std::string plain_text(std::string_view text);

}  // namespace msp
