// Diagnostic node: creation, destruction and accessors.

#include "runtime/engine/ne_diag_node.h"

namespace {

// Releases the node's private part, key and text, then destroys every child recursively, the child
// stack and the node; the allocator is read before its holder is released.
void node_destroy(NeDiagNode* self) {
    PmAllocator* a = self->priv->allocator;
    a->release(a, self->priv);
    pm_release(a, self->key);
    pm_release(a, self->text);
    NePtrStack* kids = self->children;
    const uint64_t n = kids->count(kids);
    for (uint64_t i = 0; i < n; ++i) {
        auto* child = static_cast<NeDiagNode*>(kids->at(kids, i));
        child->destroy(child);
    }
    kids->destroy(kids);
    a->release(a, self);
}

}  // namespace

// Key, text and id are not assigned here; a fresh node has them empty only through the allocator's
// zero-filled blocks.
NeDiagNode* ne_diagnostic_node_create(PmAllocator* allocator) {
    auto* node = pm_alloc<NeDiagNode>(allocator, 1);
    auto* priv = pm_alloc<NeDiagNodePrivate>(allocator, 1);
    NePtrStack* kids = ne_ptr_stack_create(allocator);
    // When any part fails, the parts that were made are given back and no node is returned.
    if (node == nullptr || priv == nullptr || kids == nullptr) {
        if (kids != nullptr) kids->destroy(kids);
        pm_release(allocator, priv);
        pm_release(allocator, node);
        return nullptr;
    }
    priv->allocator = allocator;
    node->priv = priv;
    node->children = kids;
    node->destroy = node_destroy;
    return node;
}

const char* ne_diag_node_key(const NeDiagNode* node) { return node->key; }
const char* ne_diag_node_text(const NeDiagNode* node) { return node->text; }
int32_t ne_diag_node_id(const NeDiagNode* node) { return node->id; }

// A node without a child stack counts as having no children.
uint64_t ne_diag_node_child_count(const NeDiagNode* node) {
    return node->children == nullptr ? 0 : node->children->count(node->children);
}

NeDiagNode* ne_diag_node_child(const NeDiagNode* node, uint64_t i) {
    return static_cast<NeDiagNode*>(node->children->at(node->children, i));
}
