#include "host/driver/plain_text.h"

namespace msp {

std::string plain_text(std::string_view text) {
    constexpr std::string_view kOpen = "<a href=\"", kOpenEnd = "\">", kClose = "</a>";
    std::string out;
    out.reserve(text.size());
    // Links whose opening tag was dropped and whose closing tag is still to come: a "</a>"
    // outside a link is text.
    int open = 0;
    size_t i = 0;
    while (i < text.size()) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with(kOpen)) {
            const size_t end = rest.find(kOpenEnd, kOpen.size());
            if (end != std::string_view::npos) {
                i += end + kOpenEnd.size();
                ++open;
                continue;
            }
        } else if (open > 0 && rest.starts_with(kClose)) {
            i += kClose.size();
            --open;
            continue;
        }
        out += text[i++];
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace msp
