#include "host/driver/escaped_text.h"

namespace msp {

namespace {

// The length of the well-formed UTF-8 character of two bytes or more that starts at text[i]
// (no overlong form, no surrogate, nothing past U+10FFFF, no C1 control), else 0.
size_t utf8_character(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char b0 = byte(0);
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xbf;  // the range of the second byte
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        n = 2;
        if (b0 == 0xc2) lo = 0xa0;  // U+0080 to U+009F are the C1 controls
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        n = 3;
        if (b0 == 0xe0) lo = 0xa0;  // overlong below
        if (b0 == 0xed) hi = 0x9f;  // the surrogates above
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        n = 4;
        if (b0 == 0xf0) lo = 0x90;  // overlong below
        if (b0 == 0xf4) hi = 0x8f;  // past U+10FFFF above
    } else {
        return 0;
    }
    if (text.size() - i < n || byte(1) < lo || byte(1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xbf) return 0;
    return n;
}

// Appends the text escaped, a character or escape at a time, while the output stays within
// `limit` bytes; gives how many of the text's bytes went in. With `lines`, line breaks, tabs and
// backslashes stand as they are (a module's own message of several lines).
size_t escape_into(std::string_view text, char quote, size_t limit, std::string& out,
                   bool lines = false) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        char piece[4];
        size_t len = 1;
        if (lines && (c == '\n' || c == '\t' || c == '\\')) {
            piece[0] = text[i];
        } else if (c == '\\' || (quote != 0 && c == static_cast<unsigned char>(quote))) {
            piece[0] = '\\';
            piece[1] = text[i];
            len = 2;
        } else if (c == '\n') {
            piece[0] = '\\';
            piece[1] = 'n';
            len = 2;
        } else if (c >= 0x20 && c < 0x7f) {
            piece[0] = text[i];
        } else if (const size_t n = c >= 0x80 ? utf8_character(text, i) : 0; n > 0) {
            if (out.size() + n > limit) break;
            out.append(text.substr(i, n));
            i += n;
            continue;
        } else {
            constexpr char kHex[] = "0123456789abcdef";
            piece[0] = '\\';
            piece[1] = 'x';
            piece[2] = kHex[c >> 4];
            piece[3] = kHex[c & 15];
            len = 4;
        }
        if (out.size() + len > limit) break;
        out.append(piece, len);
        ++i;
    }
    return i;
}

}  // namespace

std::string escaped_text(std::string_view text, char quote) {
    std::string out;
    out.reserve(text.size());
    escape_into(text, quote, std::string::npos, out);
    return out;
}

std::string terminal_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    escape_into(text, 0, std::string::npos, out, true);
    return out;
}

std::string quote_cut(const std::string& text, size_t shown) {
    // A longer token is damage or a wrong file, and repeating it whole would bury the message.
    std::string out = "\"";
    const size_t used = escape_into(text, '"', shown + 1, out);
    if (used == text.size()) return out + "\"";
    return out + "...\" (" + std::to_string(text.size()) + " bytes)";
}

std::string quote_path(const std::string& path) { return quote_cut(path, kShownPath); }

std::string quote_name(const std::string& name) {
    std::string out = "'";
    if (escape_into(name, '\'', kShownPath + 1, out) == name.size()) return out + "'";
    return quote_path(name);
}

std::string cut_when_long(const std::string& text, size_t shown) {
    std::string out;
    if (escape_into(text, 0, shown, out) == text.size()) return out;
    return quote_cut(text, shown);
}

}  // namespace msp
