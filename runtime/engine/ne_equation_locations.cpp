// Hyperlinked equation-location lists.

#include "runtime/engine/ne_equation_locations.h"

#include <cstdio>

#include "runtime/engine/ne_message_table.h"

namespace {

// Appends into a bounded buffer, keeping room for the terminating zero.
class BoundedWriter {
public:
    // capacity is the whole size of data, so at most capacity - 1 characters are kept and the last
    // slot is left for the zero.
    BoundedWriter(char* data, size_t capacity) : data_(data), capacity_(capacity) {}

    // Separators written here are the only newlines: added texts have theirs blanked.
    void text(const char* s) {
        for (; s != nullptr && *s != '\0'; ++s) put(*s == '\n' ? ' ' : *s);
    }
    // Writes every character unchanged, newlines included, so the separators and link markup go
    // through here; unlike text it has no null check, so s must not be null.
    void raw(const char* s) {
        for (; *s != '\0'; ++s) put(*s);
    }
    // The quotes go through raw and the content through text, so a newline inside s becomes a
    // space and cannot break the quoted value.
    void quoted(const char* s) {
        raw("'");
        text(s);
        raw("'");
    }
    // Call once after all writing; put never lets pos_ reach capacity_, so the zero always fits.
    void finish() { data_[pos_] = '\0'; }

private:
    void put(char c) {
        // Characters beyond the room are dropped silently: with capacity 4, writing "abcde" stores
        // "abc" and finish puts the zero at index 3.
        if (pos_ + 1 < capacity_) data_[pos_++] = c;
    }
    char* data_;
    size_t capacity_;
    size_t pos_ = 0;
};

// Each entry is the heading line, then either a link to the end line plus a line caption, or the
// quoted path and a no-line-info message, and then a closing newline.
void write_location(BoundedWriter& w, const NeLocationRecord& loc) {
    w.text(ne_message_table[NE_MSG_EQUATION_LOCATION]);
    w.raw("\n");
    if (loc.protected_flag == 0) {
        // The end line is a 64-bit word printed as a 32-bit int.
        char line[16];
        std::snprintf(line, sizeof line, "%d", static_cast<int>(loc.end_line));
        char line_text[32];
        // The message table entry is the format, taking the decimal line text as its one argument;
        // snprintf cuts the result to 31 characters.
        std::snprintf(line_text, sizeof line_text, ne_message_table[NE_MSG_LINE], line);
        w.raw("<a href=\"host:opentoline(");
        w.quoted(loc.file_path);
        w.raw(", ");
        w.text(line);
        w.raw(")\"> ");
        w.quoted(loc.file_path);
        w.raw("</a> (");
        w.text(line_text);
        w.raw(")");
    } else {
        w.quoted(loc.file_path);
        w.text(ne_message_table[NE_MSG_NO_LINE_INFO]);
    }
    w.raw("\n");
}

}  // namespace

void ne_format_equation_locations(PmCharVector* buffer, const NeEquationRecord* equations,
                                  const NeLocationRecord* locations,
                                  const int32_t indices[NE_EQUATION_LOCATION_SLOTS]) {
    // A zero count leaves no room even for the terminator, so nothing is written at all.
    if (buffer->count == 0 || buffer->data == nullptr) return;
    BoundedWriter w(buffer->data, buffer->count);
    // A system without an equation table has nothing to list.
    for (int slot = 0; slot < NE_EQUATION_LOCATION_SLOTS && equations != nullptr; ++slot) {
        const int32_t i = indices[slot];
        // A negative index marks an unused slot.
        if (i < 0) continue;
        const NeEquationRecord& eq = equations[i];
        if (eq.block_path == nullptr || eq.block_path[0] == '\0') continue;
        w.raw("\n<a href=\"host:das_dv_hyperlink('DAS', 'mdl', ");
        w.quoted(eq.block_path);
        w.raw(")\">");
        w.quoted(eq.block_path);
        w.raw("</a>\n");
        // An equation's locations are a contiguous run of location_count records starting at
        // first_location: first_location 7 and count 2 write records 7 and 8.
        for (uint64_t k = 0; locations != nullptr && k < eq.location_count; ++k)
            write_location(w, locations[eq.first_location + k]);
    }
    // This runs even when every slot was skipped, so the text is then empty rather than left as it
    // was.
    w.finish();
}
