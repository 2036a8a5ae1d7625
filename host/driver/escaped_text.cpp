#include "host/driver/escaped_text.h"

namespace msp {

std::string escaped_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string quote_cut(const std::string& text, size_t shown) {
    // A longer token is damage or a wrong file, and repeating it whole would bury the message.
    if (text.size() <= shown) return "\"" + escaped_text(text) + "\"";
    return "\"" + escaped_text(std::string_view(text).substr(0, shown)) + "...\" (" +
           std::to_string(text.size()) + " bytes)";
}

std::string quote_path(const std::string& path) { return quote_cut(path, kShownPath); }

std::string quote_name(const std::string& name) {
    return name.size() <= kShownPath ? "'" + escaped_text(name) + "'" : quote_path(name);
}

std::string cut_when_long(const std::string& text) {
    return text.size() <= kShownPath ? text : quote_path(text);
}

}  // namespace msp
