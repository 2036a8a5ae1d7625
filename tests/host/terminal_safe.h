#pragma once
// Whether a terminal shows a text as the characters it holds, for the tests of messages.
#include <cstddef>
#include <cstdint>
#include <string>

namespace msp_test {

// No C0 control (but the line break, where allowed), no DEL, and well-formed UTF-8 whose
// characters are no C1 controls: decoded character by character, apart from the escaping's own
// reading of the bytes.
inline bool terminal_safe(const std::string& text, bool line_breaks) {
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if ((b < 0x20 && !(line_breaks && b == '\n')) || b == 0x7f) return false;
            ++i;
            continue;
        }
        const size_t n = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 0;
        if (n == 0 || b >= 0xf8 || i + n > text.size()) return false;
        uint32_t cp = b & (0x7f >> n);
        for (size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xc0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3f);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || cp <= 0x9f)
            return false;
        i += n;
    }
    return true;
}

}  // namespace msp_test
