// Text renderer of diagnostic trees.

#include "runtime/engine/ne_diag_renderer.h"

#include <cstring>

namespace {

constexpr size_t kDotsPerLevel = 3;

// A node that was started but never set renders as an empty line.
const char* text_of(const NeDiagNode* node) {
    const char* t = ne_diag_node_text(node);
    return t != nullptr ? t : "";
}

// Counts the bytes for the node's line and all lines below it: dots, text and newline. A root "ab"
// with one child "c" needs 3 + 5 = 8.
size_t measure(const NeDiagNode* node, size_t depth) {
    size_t need = kDotsPerLevel * depth + std::strlen(text_of(node)) + 1;
    const uint64_t n = ne_diag_node_child_count(node);
    for (uint64_t i = 0; i < n; ++i) need += measure(ne_diag_node_child(node, i), depth + 1);
    return need;
}

// Writes lines depth-first in child order and returns the position after the last one; no
// terminating zero is written here.
char* write(const NeDiagNode* node, size_t depth, char* out) {
    std::memset(out, '.', kDotsPerLevel * depth);
    out += kDotsPerLevel * depth;
    const char* t = text_of(node);
    const size_t len = std::strlen(t);
    std::memcpy(out, t, len);  // NOLINT(bugprone-not-null-terminated-result): a line, not a text
    out += len;
    *out++ = '\n';
    const uint64_t n = ne_diag_node_child_count(node);
    for (uint64_t i = 0; i < n; ++i) out = write(ne_diag_node_child(node, i), depth + 1, out);
    return out;
}

const char* renderer_render(NeDiagRenderer* self, const NeDiagNode* node) {
    NeDiagRendererPrivate* p = self->priv;
    // The previous output is released first, so text returned by an earlier render is invalid once
    // render is called again.
    pm_release(p->allocator, p->output);
    p->output = nullptr;
    if (node == nullptr) return nullptr;
    const size_t total = measure(node, 0);
    // One byte beyond the measured total is allocated; when memory runs out, render returns NULL.
    p->output = pm_alloc<char>(p->allocator, total + 1);
    if (p->output != nullptr) write(node, 0, p->output);
    return p->output;
}

// Releases the output, then the private part and the renderer, reading the allocator before its
// holder is freed.
void renderer_release(NeDiagRenderer* self) {
    NeDiagRendererPrivate* p = self->priv;
    PmAllocator* a = p->allocator;
    pm_release(a, p->output);
    a->release(a, p);
    a->release(a, self);
}

}  // namespace

NeDiagRenderer* ne_diag_renderer_create(PmAllocator* allocator) {
    auto* r = pm_alloc<NeDiagRenderer>(allocator, 1);
    auto* p = pm_alloc<NeDiagRendererPrivate>(allocator, 1);
    if (r == nullptr || p == nullptr) {
        pm_release(allocator, p);
        pm_release(allocator, r);
        return nullptr;
    }
    p->allocator = allocator;
    r->priv = p;
    r->render = renderer_render;
    r->release = renderer_release;
    return r;
}
