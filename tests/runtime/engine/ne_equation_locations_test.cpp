/*
 * Exercises ne_format_equation_locations, which fills a PmCharVector from an index array of
 * NE_EQUATION_LOCATION_SLOTS entries, each naming an entry of the equation table. Each selected
 * equation that has a block path writes a hyperlink header for its block. Then, for each of its
 * location_count locations starting at first_location in the location table, it writes an
 * "Equation location is:" line and a file link with a line number, or only the quoted file name
 * when the location is protected. Negative indices and blockless equations are skipped without
 * ending the list, output follows index order, and newlines in paths print as blanks.
 */
#include "runtime/engine/ne_equation_locations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The equation's locations are table entries first through first + count - 1.
NeEquationRecord equation(const char* block, uint64_t count, uint64_t first) {
    NeEquationRecord e{};
    e.block_path = block;
    e.location_count = count;
    e.first_location = first;
    return e;
}

NeLocationRecord location(const char* file, uint64_t end_line, int32_t protected_flag) {
    NeLocationRecord l{};
    l.file_path = file;
    l.start_line = 1;
    l.end_line = end_line;
    l.protected_flag = protected_flag;
    return l;
}

const NeEquationRecord kEquations[] = {
    equation("m/R1", 2, 1),    // two locations, from index 1 of the table
    equation("", 1, 0),        // no owning block: skipped
    equation("m/C\n1", 0, 0),  // a block without locations
    equation("m/L", 1, 3),
};
const NeLocationRecord kLocations[] = {
    location("unused.ssc", 99, 0), location("a.ssc", 12, 0),
    location("b\nc.ssc", 40, 1),             // protected; its newline becomes a blank
    location("big.ssc", 0x100000005ull, 0),  // a 64-bit line prints as its 32-bit value
};

// The string holds one '#' past the capacity the vector reports, so a write beyond it would show.
// Reading back through c_str stops at the first terminator, except at capacity 0, where the whole
// untouched buffer is returned.
std::string format(std::vector<int32_t> idx, size_t capacity) {
    std::string buf(capacity + 1, '#');
    PmCharVector v{capacity, buf.data()};
    ne_format_equation_locations(&v, kEquations, kLocations, idx.data());
    return capacity == 0 ? buf : std::string(buf.c_str());
}

const std::string kR1 =
    "\n<a href=\"host:das_dv_hyperlink('DAS', 'mdl', 'm/R1')\">'m/R1'</a>\n"
    "Equation location is:\n"
    "<a href=\"host:opentoline('a.ssc', 12)\"> 'a.ssc'</a> (line 12)\n"
    "Equation location is:\n"
    "'b c.ssc'(no line number info)\n";
const std::string kC1 = "\n<a href=\"host:das_dv_hyperlink('DAS', 'mdl', 'm/C 1')\">'m/C 1'</a>\n";
const std::string kL =
    "\n<a href=\"host:das_dv_hyperlink('DAS', 'mdl', 'm/L')\">'m/L'</a>\n"
    "Equation location is:\n"
    "<a href=\"host:opentoline('big.ssc', 5)\"> 'big.ssc'</a> (line 5)\n";

TEST(EquationLocations, Lists) {
    struct Case {
        std::vector<int32_t> indices;
        size_t capacity;
        std::string expected;
    };
    const std::string all = kR1 + kC1 + kL;
    // Truncation keeps capacity - 1 characters and a terminator: capacity 10 gives the first 9
    // characters, and capacity 1 leaves room only for the terminator.
    const Case cases[] = {
        {{-1, 0, 1, 2, -1}, 16384, kR1 + kC1},
        {{3, -5, 0, -1, 2}, 16384, kL + kR1 + kC1},
        {{-1, -1, -1, -1, -1}, 16384, ""},
        {{1, 1, 1, 1, 1}, 16384, ""},
        {{0, 2, 3, -1, -1}, all.size() + 1, all},  // exactly fits
        {{0, 2, 3, -1, -1}, all.size(), all.substr(0, all.size() - 1)},
        {{0, -1, -1, -1, -1}, 10, kR1.substr(0, 9)},
        {{0, -1, -1, -1, -1}, 1, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(format(c.indices, c.capacity), c.expected) << c.capacity;
}

// A failure report over a system without tables lists what there is, and nothing else.
TEST(EquationLocations, MissingTablesAreNotRead) {
    std::string buf(64, '#');
    PmCharVector v{buf.size(), buf.data()};
    const int32_t idx[NE_EQUATION_LOCATION_SLOTS] = {0, 1, 2, 3, -1};
    // With no equation table the result is empty, so a terminator is still written over the first
    // '#'.
    ne_format_equation_locations(&v, nullptr, kLocations, idx);
    EXPECT_EQ(std::string(buf.c_str()), "");
    std::string list(16384, '#');
    PmCharVector w{list.size(), list.data()};
    const int32_t two[NE_EQUATION_LOCATION_SLOTS] = {0, 2, -1, -1, -1};
    // Without a location table each equation still prints its header, but no location lines
    // follow.
    ne_format_equation_locations(&w, kEquations, nullptr, two);
    EXPECT_EQ(std::string(list.c_str()),
              "\n<a href=\"host:das_dv_hyperlink('DAS', 'mdl', 'm/R1')\">'m/R1'</a>\n" + kC1);
}

TEST(EquationLocations, ZeroCapacityWritesNothing) {
    EXPECT_EQ(format({0, -1, -1, -1, -1}, 0), "#");
}

}  // namespace
