// Texts as the driver's messages show them: escaped, quoted, and cut to a bound after escaping.
#include "host/driver/escaped_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/driver/host_block.h"
#include "tests/host/terminal_safe.h"

namespace {

using msp::cut_when_long;
using msp::escaped_text;
using msp::quote_cut;
using msp::quote_name;
using msp::quote_path;
using msp_test::terminal_safe;

// The text a shown one stands for: its escapes read back.
std::string unescaped(const std::string& shown) {
    std::string out;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            out += shown[i];
        } else if (shown[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else if (shown[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += shown[++i];
        }
    }
    return out;
}

// Control bytes and bytes that are no UTF-8 character are escaped; UTF-8 text is not. The C1
// controls, UTF-8 encoded, act as controls on some terminals: escaped too.
TEST(EscapedText, EscapesWhatIsNoPrintableCharacter) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"plain", "plain"},
        {"tab\tcr\r", "tab\\x09cr\\x0d"},
        {"binary \x9b\xff\x80", "binary \\x9b\\xff\\x80"},
        {"C1 \xc2\x9b[31m", "C1 \\xc2\\x9b[31m"},
        {"no-break space \xc2\xa0, \xe2\x82\xac, \xf0\x9f\x98\x80",
         "no-break space \xc2\xa0, \xe2\x82\xac, \xf0\x9f\x98\x80"},
        {"overlong \xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf",
         "overlong \\xc0\\xaf \\xe0\\x80\\xaf \\xf0\\x80\\x80\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"past U+10FFFF \xf4\x90\x80\x80", "past U+10FFFF \\xf4\\x90\\x80\\x80"},
        {"cut short \xe2\x82", "cut short \\xe2\\x82"},
        {"lead then ASCII \xe2\x61", "lead then ASCII \\xe2a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escaped_text(c.text), c.shown) << c.shown;
        EXPECT_EQ(unescaped(escaped_text(c.text)), c.text) << c.shown;
    }
}

// A module's own message keeps its lines, tabs, backslashes and quotes: only what could act on
// the terminal is escaped.
TEST(EscapedText, ModuleMessagesKeepTheirLines) {
    EXPECT_EQ(msp::terminal_text(
                  "'Samquist/Thermal Resistor'\n...\tC:\\x \"y\"\r\x1b[31m\xff \xe2\x82\xac"),
              "'Samquist/Thermal Resistor'\n...\tC:\\x \"y\"\\x0d\\x1b[31m\\xff \xe2\x82\xac");
    EXPECT_TRUE(terminal_safe(msp::terminal_text("a\x1b]0;title\x07\xc2\x9b\n"), true));
    // A module's raised error: its identifier as its text, its arguments as echoed tokens.
    EXPECT_EQ(msp::host_error_message(msp::host::HostError("Mod:id\x1b[2J", {"name\x1b"})),
              "Mod:id\\x1b[2J: name\\x1b");
}

// Each quoting escapes its own quote; the unquoted form neither, but still the backslash, so that
// an escape always reads back as what it stands for.
TEST(EscapedText, EachFormEscapesItsOwnQuote) {
    const std::string text = "it's \"x\" \\ \x1b";
    EXPECT_EQ(quote_cut(text), "\"it's \\\"x\\\" \\\\ \\x1b\"");
    EXPECT_EQ(quote_path(text), "\"it's \\\"x\\\" \\\\ \\x1b\"");
    EXPECT_EQ(quote_name(text), "'it\\'s \"x\" \\\\ \\x1b'");
    EXPECT_EQ(cut_when_long(text), "it's \"x\" \\\\ \\x1b");
}

// The bound holds for the escaped text: a token of control bytes is cut at a quarter of the bytes
// of a printable one, and the cut falls between escapes and characters, never within one.
TEST(EscapedText, CutAppliesToTheEscapedText) {
    const std::string esc16 = [] {
        std::string s;
        for (int i = 0; i < 16; ++i) s += "\\x1b";
        return s;
    }();
    const struct {
        const char* why;
        std::string text, shown;
    } cases[] = {
        {"escapes filling the bound", std::string(16, '\x1b'), "\"" + esc16 + "\""},
        {"one escape past it", std::string(17, '\x1b'), "\"" + esc16 + "...\" (17 bytes)"},
        {"long run of escapes", std::string(64, '\x1b') + "tail",
         "\"" + esc16 + "...\" (68 bytes)"},
        {"escape that would cross the bound", "a" + std::string(20, '\x1b'),
         "\"a" + esc16.substr(4) + "...\" (21 bytes)"},
        {"character that would cross the bound", std::string(63, 'a') + "\xc3\xa9",
         "\"" + std::string(63, 'a') + "...\" (65 bytes)"},
        {"printable text at the bound", std::string(64, 'a'), "\"" + std::string(64, 'a') + "\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_cut(c.text), c.shown) << c.why;
    // Names and texts set in whole: the path bound, after escaping.
    const std::string name(300, '\x07');
    EXPECT_EQ(quote_name(name), quote_path(name));
    EXPECT_EQ(quote_path(name).find("...\" (300 bytes)"), 1 + 256 * 4);
    EXPECT_EQ(cut_when_long(std::string(300, '\x07'), 64), quote_cut(name, 64));
    std::string bells;
    for (int i = 0; i < 16; ++i) bells += "\\x07";
    EXPECT_EQ(cut_when_long(std::string(16, '\x07'), 64), bells);
}

// Whatever the bytes, each form shows a text a terminal shows as characters, within its bound,
// and reading its escapes back gives the text, or where cut, its start.
TEST(EscapedText, AnyBytesShowSafelyAndReadBack) {
    std::mt19937 gen(20240611);
    std::uniform_int_distribution<int> len(0, 200), byte(0, 255), kind(0, 3);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int n = len(gen);
        for (int i = 0; i < n; ++i) {
            // Mostly arbitrary bytes, with well-formed characters among them.
            switch (kind(gen)) {
                case 0:
                    text += "\xc3\xa9";
                    break;
                case 1:
                    text += "\xe2\x82\xac";
                    break;
                default:
                    text += static_cast<char>(byte(gen));
            }
        }
        for (const size_t shown : {size_t{0}, size_t{1}, size_t{5}, msp::kShownToken}) {
            const std::string q = quote_cut(text, shown);
            ASSERT_TRUE(terminal_safe(q, false)) << q;
            const size_t close = q.rfind('"');
            std::string inner = q.substr(1, close - 1);
            const bool cut = inner.ends_with("...") && q.ends_with(" bytes)");
            if (cut) inner.resize(inner.size() - 3);
            ASSERT_LE(inner.size(), shown) << q;
            const std::string back = unescaped(inner);
            if (cut) {
                EXPECT_EQ(text.compare(0, back.size(), back), 0) << q;
                EXPECT_TRUE(q.ends_with("...\" (" + std::to_string(text.size()) + " bytes)")) << q;
            } else {
                EXPECT_EQ(back, text) << q;
            }
        }
        EXPECT_TRUE(terminal_safe(cut_when_long(text, 64), false));
        EXPECT_TRUE(terminal_safe(quote_name(text), false));
    }
}

}  // namespace
