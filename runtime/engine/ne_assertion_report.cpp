// Assertion reports.

#include "runtime/engine/ne_assertion_report.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/foundation/core/pm_output.h"

namespace {

// Every buffer here holds at most kSize - 1 characters and a terminating zero, and the header
// callback gets kSize as its limit too.
constexpr size_t kSize = NE_ASSERTION_TEXT_SIZE;
constexpr const char* kProtected = "(location information is protected)";
constexpr const char* kItem = "\n    o ";

// A fixed buffer whose additions go at the current end and are cut at its end.
class TextBuffer {
public:
    // The string is sized once and never grows. length_ marks the end and data_[length_] is kept
    // zero, so c_str() is terminated after every call.
    TextBuffer() : data_(kSize, '\0') {}
    void append(const char* s) {
        const size_t n = std::strlen(s);
        // Room is counted up to the last byte, which stays for the zero: with length_ 16380, room
        // is 3, so a 10-character s adds only its first 3.
        const size_t room = kSize - 1 - length_;
        const size_t take = n < room ? n : room;
        std::memcpy(&data_[length_], s, take);
        length_ += take;
        data_[length_] = '\0';
    }
    template <class... A>
    void format(const char* fmt, A... args) {
        length_ = 0;
        const int n = std::snprintf(&data_[0], kSize, fmt, args...);
        // snprintf returns the length the full text would have had, so a 20000-character result is
        // recorded as 16383, the part actually written; a negative result leaves the buffer empty.
        length_ = n < 0 ? 0 : (static_cast<size_t>(n) < kSize ? static_cast<size_t>(n) : kSize - 1);
        data_[length_] = '\0';
    }
    const char* c_str() const { return data_.data(); }

private:
    std::string data_;
    size_t length_ = 0;
};

const char* or_empty(const char* s) { return s != nullptr ? s : ""; }

// Line and column numbers are printed as unsigned 32-bit numbers.
unsigned number(uint64_t v) { return static_cast<uint32_t>(v); }

// The link target opens the file at the start line and column, while the visible text gives both
// the start and the end positions.
void location_link(TextBuffer& out, const NeLocationRecord& loc) {
    char n[4][25];
    const uint64_t v[4] = {loc.start_line, loc.start_column, loc.end_line, loc.end_column};
    // Only the low 32 bits are printed, so 4294967301 shows as 5; 25 bytes hold the at most 10
    // digits.
    for (int k = 0; k < 4; ++k) std::snprintf(n[k], sizeof n[k], "%u", number(v[k]));
    TextBuffer text;
    text.format("In between line: %s, column: %s and line: %s, column: %s in file: %s", n[0], n[1],
                n[2], n[3], or_empty(loc.file_path));
    TextBuffer link;
    link.format("<a href=\"host:opentoline('%s', %u, %u)\">%s</a>", or_empty(loc.file_path),
                number(loc.start_line), number(loc.start_column), text.c_str());
    out.append(link.c_str());
}

void locations_text(TextBuffer& out, const NeAssertionRecord& a,
                    const NeLocationRecord* locations) {
    // Without a location table nothing can be shown: the locations count as protected.
    if (a.location_count == 0 || locations == nullptr) {
        out.append(kItem);
        out.append(kProtected);
        return;
    }
    for (uint64_t j = 0; j < a.location_count; ++j) {
        // An assertion's locations are a contiguous run of location_count records in the shared
        // table, starting at first_location.
        const NeLocationRecord& loc = locations[a.first_location + j];
        out.append(kItem);
        if (loc.protected_flag != 0)
            out.append(kProtected);
        else
            location_link(out, loc);
    }
}

// Replaces out's contents on each call, so one buffer can serve every assertion; the prefix
// sentence appears only for a non-empty prefix.
void message_text(TextBuffer& out, const NeAssertionRecord& a, const NeLocationRecord* locations) {
    TextBuffer block;
    block.format("<a href=\"host:open_and_hilite_system('%s')\">%s</a>", or_empty(a.block_path),
                 or_empty(a.block_path));
    TextBuffer locs;
    locations_text(locs, a, locations);
    if (a.message_prefix != nullptr && a.message_prefix[0] != '\0')
        out.format("%s The assertion comes from:\nBlock path: %s\nAssert location: %s\n",
                   a.message_prefix, block.c_str(), locs.c_str());
    else
        out.format("The assertion comes from:\nBlock path: %s\nAssert location: %s\n",
                   block.c_str(), locs.c_str());
}

// Out of line: its buffers' frame would otherwise be set up at every step.
[[gnu::noinline]] int32_t report_failed(const PmIntVector* status,
                                        const NeAssertionRecord* assertions,
                                        const NeLocationRecord* locations, double time,
                                        NeAssertionHeaderFn header, PmBoolVector* reported_once,
                                        NeDiagTree* tree) {
    // Used when no assertion table is given: its zero fields make each entry an error with an
    // empty block path and protected locations.
    static const NeAssertionRecord kUnknown{};
    NeDiagNode* summary = nullptr;
    bool error = false;
    std::string head(kSize, '\0');
    TextBuffer message;
    for (size_t i = 0; i < status->count; ++i) {
        if (status->data[i] != 0) {
            // A holding assertion clears its flag, so if it triggers again later its warning
            // prints again.
            if (reported_once != nullptr) reported_once->data[i] = 0;
            continue;
        }
        const NeAssertionRecord& a = assertions != nullptr ? assertions[i] : kUnknown;
        message_text(message, a, locations);
        if (a.warning == 0) {
            // The summary is started before the first error and left open, so every error node
            // started after it becomes its child.
            if (!error && tree != nullptr) summary = tree->new_node(tree);
            error = true;
            if (tree != nullptr) {
                NeDiagNode* node = tree->new_node(tree);
                // Setting the child closes it, so the summary is the innermost open node again for
                // the next error.
                ne_diag_set_node_text(tree, node, 0, or_empty(a.message_id), message.c_str());
            }
            continue;
        }
        if (reported_once != nullptr) {
            // Flag 1 means this warning was printed and its assertion has not held since.
            if (reported_once->data[i] == 1) continue;
            reported_once->data[i] = 1;
        }
        header(&head[0], kSize, time);
        pm_warning("%s %s", head.c_str(), message.c_str());
    }
    // Only warnings were triggered, and they never make the report fail.
    if (!error) return 1;
    if (tree != nullptr) {
        header(&head[0], kSize, time);
        TextBuffer summary_text;
        summary_text.format("%s See causes for specific information.", head.c_str());
        // Setting the summary last closes it after all its children were added.
        ne_diag_set_node_text(tree, summary, 0, "%s %s", summary_text.c_str());
    }
    return 0;
}

}  // namespace

// The time is rendered into a 100-byte local buffer first, and the finished sentence is then cut
// to size.
void ne_assertion_header_time(char* buffer, size_t size, double time) {
    char t[100];
    pm_format(t, sizeof t, "%f", time);
    std::snprintf(buffer, size, "At time %s, one or more assertions are triggered.", t);
}

void ne_assertion_header_parameters(char* buffer, size_t size, double) {
    std::snprintf(buffer, size, "%s",
                  "At parameter initialization, one or more assertions are triggered.");
}

int32_t ne_assertion_report(const PmIntVector* status, const NeAssertionRecord* assertions,
                            const NeLocationRecord* locations, double time,
                            NeAssertionHeaderFn header, PmBoolVector* reported_once,
                            NeDiagTree* tree) {
    // No entries means success without touching the flags or the tree.
    if (status == nullptr || status->count == 0) return 1;
    // A missing flag vector, or one shorter than the status vector, is not used.
    if (reported_once != nullptr && reported_once->count < status->count) reported_once = nullptr;
    // Every assertion holding is the case of every step: nothing to format, no buffers.
    bool all_hold = true;
    // Stops at the first triggered entry; all_hold stays true only when every entry is nonzero.
    for (size_t i = 0; i < status->count && all_hold; ++i) all_hold = status->data[i] != 0;
    if (all_hold) {
        if (reported_once != nullptr) std::memset(reported_once->data, 0, status->count);
        return 1;
    }
    return report_failed(status, assertions, locations, time, header, reported_once, tree);
}

int32_t ne_assertion_report_parameters(const PmIntVector* status,
                                       const NeAssertionRecord* assertions,
                                       const NeLocationRecord* locations, double time,
                                       NeDiagTree* tree) {
    // Parameter checks pass no flags, so each of their warnings prints on every call.
    return ne_assertion_report(status, assertions, locations, time, ne_assertion_header_parameters,
                               nullptr, tree);
}

int32_t ne_assertion_report_runtime(const PmIntVector* status, const NeAssertionRecord* assertions,
                                    const NeLocationRecord* locations, double time,
                                    PmBoolVector* reported_once, NeDiagTree* tree) {
    // Only this variant passes flags, so a warning that stays triggered over many steps prints
    // once.
    return ne_assertion_report(status, assertions, locations, time, ne_assertion_header_time,
                               reported_once, tree);
}

int32_t ne_assertion_report_initial(const PmIntVector* status, const NeAssertionRecord* assertions,
                                    const NeLocationRecord* locations, double time,
                                    NeDiagTree* tree) {
    return ne_assertion_report(status, assertions, locations, time, ne_assertion_header_time,
                               nullptr, tree);
}
