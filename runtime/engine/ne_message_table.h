#pragma once
// The runtime's fixed message texts, addressed by number.

#include <cstddef>

// Number of entries of the engine's message table.
inline constexpr std::size_t NE_MESSAGE_COUNT = 73;

// Process-wide constant table: ne_message_table[k] is message k.
using NeMessageTable = const char* const[NE_MESSAGE_COUNT];
extern NeMessageTable ne_message_table;

// Foundation texts, kept apart from the engine's table.
inline constexpr std::size_t NE_FOUNDATION_MESSAGE_COUNT = 2;
extern const char* const ne_foundation_message_table[NE_FOUNDATION_MESSAGE_COUNT];

// Message k of the table (k < NE_MESSAGE_COUNT).
const char* ne_message(std::size_t k);

// Numbers the code refers to by name.
enum NeMessageId : int {
    NE_MSG_TRUNCATED = 0,
    NE_MSG_EMPTY_TREE = 1,
    NE_MSG_PREFORMATTED = 2,
    NE_MSG_EQUATION_LOCATION = 8,
    NE_MSG_LINE = 9,
    NE_MSG_NO_LINE_INFO = 10,
};
