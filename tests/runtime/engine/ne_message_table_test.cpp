#include "runtime/engine/ne_message_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(MessageTable, TextsOtherCodeDependsOn) {
    EXPECT_EQ(std::strlen(ne_message(0)), 59u);
    EXPECT_EQ(std::string(ne_message(0)),
              std::string(ne_message(56)) + "\n");  // the notice, with and without newline
    EXPECT_STREQ(ne_message(2), "%s");
    EXPECT_STREQ(ne_message(57),
                 "Event iteration failed to converge within the iteration limit (100).");
    EXPECT_STREQ(ne_foundation_message_table[0], "Failure in depcols (out of memory).");
    EXPECT_STREQ(ne_foundation_message_table[1], "Sparse matrix inverse failed.");
    // Entries 65 to 72 repeat 11 to 18 word for word.
    for (int k = 11; k <= 18; ++k) EXPECT_STREQ(ne_message(k), ne_message(k + 54)) << k;
    // Every entry is a valid string; the reserved ones are empty.
    for (size_t k = 0; k < NE_MESSAGE_COUNT; ++k) {
        ASSERT_NE(ne_message(k), nullptr) << k;
        EXPECT_EQ(ne_message(k)[0] == '\0', k >= 19 && k <= 23) << k;
    }
}

}  // namespace
