// Message formatting under the tree's buffer limit, and the variadic entry
// points that start or fill nodes.

#include <cstdio>
#include <cstring>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_message_table.h"

namespace {

// Length of the truncation notice, measured once per process.
size_t truncation_notice_length() {
    static const size_t length = std::strlen(ne_message_table[NE_MSG_TRUNCATED]);
    return length;
}

}  // namespace

char* ne_diag_format_text(NeDiagTree* tree, const char* format, va_list args) {
    NeDiagTreePrivate* p = tree->priv;
    const size_t limit = p->buffer_limit;
    const size_t notice = truncation_notice_length();
    char* buf = p->buffer;
    const int written = std::vsnprintf(buf, limit, format != nullptr ? format : "", args);
    size_t length = written < 0 ? 0 : static_cast<size_t>(written);
    if (written < 0) buf[0] = '\0';
    // A text that reaches the limit keeps its head and ends with the notice.
    if (length >= limit - 1) {
        length = limit - 1;
        std::memcpy(buf + (length - notice), ne_message_table[NE_MSG_TRUNCATED], notice);
        buf[length] = '\0';
    }
    char* copy = pm_alloc<char>(p->allocator, length + 1);
    if (copy != nullptr) std::memcpy(copy, buf, length);
    return copy;
}

const char* ne_diag_add(NeDiagTree* tree, int32_t id, const char* format, ...) {
    NeDiagNode* node = tree->new_node(tree);
    va_list args;
    va_start(args, format);
    tree->set_node(tree, node, id, format, args);
    va_end(args);
    return format;
}

const char* ne_diag_set_node(NeDiagTree* tree, NeDiagNode* node, int32_t id, const char* format,
                             ...) {
    va_list args;
    va_start(args, format);
    tree->set_node(tree, node, id, format, args);
    va_end(args);
    return format;
}

const char* ne_diag_set_node_text(NeDiagTree* tree, NeDiagNode* node, int32_t id, const char* key,
                                  ...) {
    va_list args;
    va_start(args, key);
    tree->set_node_preformatted(tree, node, id, key, args);
    va_end(args);
    return key;
}
