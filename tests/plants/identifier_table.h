#pragma once
// A module's identifier table as the host receives it, checked against the common layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/driver/host_block.h"

namespace plant_test {

// The identifier table's common layout: the module's tokens (the first of kind 16, the others
// 17) with the model name before the last three (word 0, no model text), the twelve SimState
// routine names (kind 20) and the model's header and source (kind 13, the header without model
// text); every other entry has the word 2^32 - 1 and the model text.
inline void expect_identifier_table(const msp::Registration& r, const std::string& model,
                                    size_t tokens) {
    ASSERT_EQ(r.id_table.size(), tokens + 15);
    EXPECT_EQ(r.id_table_model, model);
    const size_t name = tokens - 3, header = tokens + 13;
    std::vector<std::string> seen;
    for (size_t i = 0; i < r.id_table.size(); ++i) {
        SCOPED_TRACE(i);
        const msp::IdentifierEntry& e = r.id_table[i];
        const int kind = i == 0 ? 16 : i <= tokens ? 17 : i < header ? 20 : 13;
        EXPECT_EQ(e.kind, kind);
        EXPECT_EQ(e.word, i == name ? 0 : 0xFFFFFFFFLL);
        EXPECT_EQ(e.model, i == name || i == header ? "" : model);
        if (i <= tokens && i != name) seen.push_back(e.text);
    }
    EXPECT_EQ(r.id_table[name].text, model);
    EXPECT_EQ(r.id_table[tokens + 1].text, "mr_" + model + "_GetSimStateDisallowedBlocks");
    EXPECT_EQ(r.id_table[tokens + 12].text, "mr_" + model + "_GetDWork");
    EXPECT_EQ(r.id_table[header].text, model + ".h");
    EXPECT_EQ(r.id_table[header + 1].text, model + ".cpp");
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "tokens repeat";
}

}  // namespace plant_test
