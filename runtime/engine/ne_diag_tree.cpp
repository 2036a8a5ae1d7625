// Diagnostic tree: node bookkeeping (open nodes, top-level node, root view).

#include "runtime/engine/ne_diag_tree.h"

#include <cstring>

#include "runtime/engine/ne_message_table.h"

namespace {

char* copy_text(PmAllocator* a, const char* s) {
    if (s == nullptr) return nullptr;
    const size_t n = std::strlen(s);
    char* copy = pm_alloc<char>(a, n + 1);
    // The block comes zero-filled: the copy ends in the terminating zero.
    if (copy != nullptr) std::memcpy(copy, s, n);  // NOLINT(bugprone-not-null-terminated-result)
    return copy;
}

bool is_innermost(const NeDiagTreePrivate* p, const NeDiagNode* node) {
    return node != nullptr && p->open->top(p->open) == node;
}

void show_default(NeDiagTreePrivate* p) { p->root_view = *p->default_node; }

// Pops the innermost node once it holds its message; a top-level node becomes
// what the root view shows.
void close_node(NeDiagTreePrivate* p, NeDiagNode* node) {
    p->open->pop(p->open);
    if (node == p->top) p->root_view = *node;
}

void store(NeDiagNode* node, int32_t id, char* key, char* text) {
    PmAllocator* a = node->priv->allocator;
    pm_release(a, node->key);
    pm_release(a, node->text);
    node->id = id;
    node->key = key;
    node->text = text;
}

void remove_child(NeDiagNode* parent, NeDiagNode* child) {
    NePtrStackState* s = parent->children->state;
    for (uint64_t i = s->count; i-- > 0;) {
        if (s->items[i] != child) continue;
        std::memmove(s->items + i, s->items + i + 1, (s->count - i - 1) * sizeof(void*));
        --s->count;
        return;
    }
}

void empty_open(NeDiagTreePrivate* p) {
    while (p->open->count(p->open) != 0) p->open->pop(p->open);
}

NeDiagNode* tree_new_node(NeDiagTree* self) {
    NeDiagTreePrivate* p = self->priv;
    p->clean = false;
    NeDiagNode* node = p->spare != nullptr ? p->spare : ne_diagnostic_node_create(p->allocator);
    p->spare = nullptr;
    if (node == nullptr) return nullptr;
    auto* parent = static_cast<NeDiagNode*>(p->open->top(p->open));
    if (parent != nullptr) {
        if (parent->children->push(parent->children, node) == UINT64_MAX) {
            node->destroy(node);
            return nullptr;
        }
    } else {
        if (p->top != nullptr) p->top->destroy(p->top);
        p->top = node;
        // The destroyed node may have been on show; fall back to the default.
        show_default(p);
    }
    if (p->open->push(p->open, node) == UINT64_MAX) {
        if (parent != nullptr)
            remove_child(parent, node);
        else
            p->top = nullptr;
        node->destroy(node);
        return nullptr;
    }
    return node;
}

const char* tree_set_node(NeDiagTree* self, NeDiagNode* node, int32_t id, const char* format,
                          va_list args) {
    NeDiagTreePrivate* p = self->priv;
    if (!is_innermost(p, node)) return format;
    char* text = ne_diag_format_text(self, format, args);
    store(node, id, copy_text(p->allocator, format), text);
    close_node(p, node);
    return format;
}

const char* tree_set_node_preformatted(NeDiagTree* self, NeDiagNode* node, int32_t id,
                                       const char* key, va_list args) {
    NeDiagTreePrivate* p = self->priv;
    if (!is_innermost(p, node)) return key;
    char* text = ne_diag_format_text(self, ne_message_table[NE_MSG_PREFORMATTED], args);
    store(node, id, copy_text(p->allocator, key), text);
    close_node(p, node);
    return key;
}

void tree_discard_node(NeDiagTree* self, NeDiagNode* node) {
    NeDiagTreePrivate* p = self->priv;
    // Only the innermost open node can be discarded; anything else is ignored.
    if (!is_innermost(p, node)) return;
    p->open->pop(p->open);
    auto* parent = static_cast<NeDiagNode*>(p->open->top(p->open));
    if (parent != nullptr)
        remove_child(parent, node);
    else if (node == p->top)
        p->top = nullptr;
    if (p->spare == nullptr && node->key == nullptr && node->text == nullptr &&
        ne_diag_node_child_count(node) == 0) {
        p->spare = node;
        return;
    }
    node->destroy(node);
}

void tree_attach_tree(NeDiagTree* self, NeDiagTree* other) {
    if (other == nullptr || other == self) return;
    NeDiagTreePrivate* p = self->priv;
    NeDiagTreePrivate* o = other->priv;
    NeDiagNode* moved = o->top;
    if (moved == nullptr) return;
    p->clean = false;
    auto* parent = static_cast<NeDiagNode*>(p->open->top(p->open));
    if (parent != nullptr) {
        if (parent->children->push(parent->children, moved) == UINT64_MAX) return;
    } else {
        // Nothing else refers to the replaced top-level node.
        if (p->top != nullptr) p->top->destroy(p->top);
        p->top = moved;
        p->root_view = *moved;
    }
    o->top = nullptr;
    empty_open(o);
    show_default(o);
}

// Empties the tree: its top-level node goes, no node stays open, the default shows again.
// Kept out of line so that the reset of a clean tree stays a test and a return.
[[gnu::noinline]] NeDiagNode* empty_tree(NeDiagTreePrivate* p) {
    if (p->top != nullptr) p->top->destroy(p->top);
    p->top = nullptr;
    empty_open(p);
    show_default(p);
    p->clean = true;
    return &p->root_view;
}

void tree_destroy(NeDiagTree* self) {
    NeDiagTreePrivate* p = self->priv;
    PmAllocator* a = p->allocator;
    p->open->destroy(p->open);
    if (p->spare != nullptr) p->spare->destroy(p->spare);
    if (p->top != nullptr) p->top->destroy(p->top);
    p->default_node->destroy(p->default_node);
    a->release(a, p->buffer);
    a->release(a, p);
    a->release(a, self);
}

}  // namespace

// Runs before every simulator call: a tree nothing was reported into since is left as it is.
NeDiagNode* ne_diag_tree_installed_reset(NeDiagTree* self) {
    NeDiagTreePrivate* p = self->priv;
    return p->clean ? &p->root_view : empty_tree(p);
}

NeDiagTree* ne_diag_tree_create(PmAllocator* allocator) {
    auto* tree = pm_alloc<NeDiagTree>(allocator, 1);
    auto* p = pm_alloc<NeDiagTreePrivate>(allocator, 1);
    NePtrStack* open = ne_ptr_stack_create(allocator);
    char* buffer = pm_alloc<char>(allocator, NE_DIAG_BUFFER_SIZE);
    NeDiagNode* def = ne_diagnostic_node_create(allocator);
    const char* empty_tree = ne_message_table[NE_MSG_EMPTY_TREE];
    char* key = def != nullptr ? copy_text(allocator, empty_tree) : nullptr;
    char* text = def != nullptr ? copy_text(allocator, empty_tree) : nullptr;
    if (tree == nullptr || p == nullptr || open == nullptr || buffer == nullptr || key == nullptr ||
        text == nullptr) {
        pm_release(allocator, text);
        pm_release(allocator, key);
        if (def != nullptr) def->destroy(def);
        pm_release(allocator, buffer);
        if (open != nullptr) open->destroy(open);
        pm_release(allocator, p);
        pm_release(allocator, tree);
        return nullptr;
    }
    store(def, 0, key, text);
    p->default_node = def;
    p->open = open;
    p->buffer_limit = NE_DIAG_TEXT_LIMIT;
    p->buffer = buffer;
    p->allocator = allocator;
    show_default(p);
    p->clean = true;
    tree->priv = p;
    tree->new_node = tree_new_node;
    tree->set_node = tree_set_node;
    tree->set_node_preformatted = tree_set_node_preformatted;
    tree->discard_node = tree_discard_node;
    tree->attach_tree = tree_attach_tree;
    tree->reset = ne_diag_tree_installed_reset;
    tree->destroy = tree_destroy;
    return tree;
}

const char* ne_diag_set_node_literal(NeDiagTree* tree, NeDiagNode* node, int32_t id,
                                     const char* key, const char* text) {
    NeDiagTreePrivate* p = tree->priv;
    if (!is_innermost(p, node)) return nullptr;
    // A NULL key would read as success to the caller; store an empty one instead.
    char* k = copy_text(p->allocator, key != nullptr ? key : "");
    char* t = copy_text(p->allocator, text != nullptr ? text : "");
    store(node, id, k, t);
    close_node(p, node);
    // Out of memory the copy is missing; the caller's key still reads as a failure.
    return k != nullptr ? k : (key != nullptr ? key : "");
}

const char* ne_diag_add_literal(NeDiagTree* tree, int32_t id, const char* key, const char* text) {
    NeDiagNode* node = tree->new_node(tree);
    // No node could be started (out of memory): the report is lost, but the
    // caller must still see a failure text, never NULL.
    if (node == nullptr) return key != nullptr ? key : "";
    return ne_diag_set_node_literal(tree, node, id, key, text);
}
