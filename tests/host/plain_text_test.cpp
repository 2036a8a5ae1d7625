// A module's message as msp-sim shows it: the host's links as their texts.
#include <gtest/gtest.h>

#include <string>

#include "host/driver/plain_text.h"

namespace {

TEST(PlainText, LinksBecomeTheirTexts) {
    const struct {
        const char* why;
        const char* text;
        const char* shown;
    } cases[] = {
        {"no link", "Step failed.\nAt time 0.5", "Step failed.\nAt time 0.5"},
        {"component",
         "Block path: <a href=\"host:open_and_hilite_system('M/Thermal Resistor')\">M/Thermal "
         "Resistor</a>\nnext",
         "Block path: M/Thermal Resistor\nnext"},
        // The equation's file is the link's text; its line follows the link.
        {"equation location",
         "is:\n<a href=\"host:opentoline('C:/lib/resistor', 61)\"> 'C:/lib/resistor'</a> (line 61)",
         "is:\n 'C:/lib/resistor' (line 61)"},
        {"two links on a line", "<a href=\"a\">x</a> and <a href=\"b\">y</a>", "x and y"},
        {"closing tag outside a link", "a </a> b", "a </a> b"},
        {"opening tag never closed", "cut <a href=\"host:opentol", "cut <a href=\"host:opentol"},
        {"blank lines at the end", "failed.\n\n\n", "failed."},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(msp::plain_text(c.text), c.shown) << c.why;
}

}  // namespace
