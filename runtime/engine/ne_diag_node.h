#pragma once
// One reported message of a diagnostic tree, with the messages reported
// beneath it as children.

#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/ne_ptr_stack.h"

struct NeDiagNodePrivate {
    PmAllocator* allocator;
};

struct NeDiagNode {
    NeDiagNodePrivate* priv;
    char* key;             // copy of the format, or a literal node's key; NULL until set
    char* text;            // formatted text; NULL until set
    int32_t id;            // message id (the runtime passes 0)
    NePtrStack* children;  // child nodes in the order they were started
    void (*destroy)(NeDiagNode* self);
};

static_assert(offsetof(NeDiagNode, key) == 8 && offsetof(NeDiagNode, text) == 16 &&
              offsetof(NeDiagNode, id) == 24 && offsetof(NeDiagNode, children) == 32 &&
              offsetof(NeDiagNode, destroy) == 40);

// Fresh node: no key, no text, id 0, no children. NULL when out of memory.
NeDiagNode* ne_diagnostic_node_create(PmAllocator* allocator);

// Accessors the renderer walks the tree with.
const char* ne_diag_node_key(const NeDiagNode* node);
const char* ne_diag_node_text(const NeDiagNode* node);
int32_t ne_diag_node_id(const NeDiagNode* node);
uint64_t ne_diag_node_child_count(const NeDiagNode* node);
NeDiagNode* ne_diag_node_child(const NeDiagNode* node, uint64_t i);
