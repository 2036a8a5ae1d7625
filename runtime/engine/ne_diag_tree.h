#pragma once
// Diagnostic tree: fallible operations open a node before calling fallible
// sub-operations, so that the sub-operations' reports become its children,
// and set the node with their own message when they fail.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_diag_node.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/ne_ptr_stack.h"

// Working buffer of every tree and the formatting limit within it.
inline constexpr uint64_t NE_DIAG_BUFFER_SIZE = 65536;
inline constexpr uint64_t NE_DIAG_TEXT_LIMIT = 16384;

struct NeDiagTreePrivate {
    NeDiagNode* top;           // node started while none was open; NULL when none
    NeDiagNode* default_node;  // carries message 1
    NeDiagNode root_view;      // fields of the latest set top-level node, or of the default node
    NePtrStack* open;          // started, not yet set or discarded; innermost on top
    uint64_t buffer_limit;     // NE_DIAG_TEXT_LIMIT
    char* buffer;              // NE_DIAG_BUFFER_SIZE bytes
    PmAllocator* allocator;
    // One discarded empty node kept for the next new node, so that an attempt that opens
    // a node and discards it on success allocates nothing from the second time on.
    NeDiagNode* spare;
    // Nothing was started or attached since the tree was made or last reset: the root view
    // shows the default node, no node is open and none is held, so a reset has nothing to do.
    bool clean;
};

struct NeDiagTree {
    NeDiagTreePrivate* priv;
    NeDiagNode* (*new_node)(NeDiagTree* self);
    const char* (*set_node)(NeDiagTree* self, NeDiagNode* node, int32_t id, const char* format,
                            va_list args);
    const char* (*set_node_preformatted)(NeDiagTree* self, NeDiagNode* node, int32_t id,
                                         const char* key, va_list args);
    void (*discard_node)(NeDiagTree* self, NeDiagNode* node);
    void (*attach_tree)(NeDiagTree* self, NeDiagTree* other);
    NeDiagNode* (*reset)(NeDiagTree* self);  // returns the root view
    void (*destroy)(NeDiagTree* self);
};

static_assert(offsetof(NeDiagTree, new_node) == 8, "tree operation 1 is new_node");
static_assert(offsetof(NeDiagTree, destroy) == 56);

// New tree whose root view shows the default node; NULL when out of memory.
NeDiagTree* ne_diag_tree_create(PmAllocator* allocator);
// The reset operation ne_diag_tree_create installs.
NeDiagNode* ne_diag_tree_installed_reset(NeDiagTree* self);

// Formats a message under the tree's limit: a text of limit - 1 characters or
// more becomes its head followed by message 0. Returns a copy allocated through
// the tree's allocator (NULL when out of memory).
char* ne_diag_format_text(NeDiagTree* tree, const char* format, va_list args);

// Variadic entry points. Each returns its format (or key) argument, which
// callers return as their failure text.
const char* ne_diag_add(NeDiagTree* tree, int32_t id, const char* format, ...);
const char* ne_diag_set_node(NeDiagTree* tree, NeDiagNode* node, int32_t id, const char* format,
                             ...);
const char* ne_diag_set_node_text(NeDiagTree* tree, NeDiagNode* node, int32_t id, const char* key,
                                  ...);

// Literal nodes keep their key and text unformatted and unbounded. Both return
// the stored copy of the key (the caller's key when memory ran out), or, for
// ne_diag_set_node_literal only, NULL when the node was not the innermost open
// node (nothing changes then).
const char* ne_diag_set_node_literal(NeDiagTree* tree, NeDiagNode* node, int32_t id,
                                     const char* key, const char* text);
const char* ne_diag_add_literal(NeDiagTree* tree, int32_t id, const char* key, const char* text);
