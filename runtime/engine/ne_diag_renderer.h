#pragma once
// Renders a diagnostic node and its descendants as indented text: one line per
// node, three '.' characters per depth level.

#include <cstddef>

#include "runtime/engine/ne_diag_node.h"
#include "runtime/foundation/core/pm_allocator.h"

struct NeDiagRendererPrivate {
    PmAllocator* allocator;
    char* output;  // NULL until the first render
};

struct NeDiagRenderer {
    NeDiagRendererPrivate* priv;
    // The text stays owned by the renderer until the next render or release.
    const char* (*render)(NeDiagRenderer* self, const NeDiagNode* node);
    void (*release)(NeDiagRenderer* self);
};

static_assert(offsetof(NeDiagRenderer, render) == 8 && offsetof(NeDiagRenderer, release) == 16);

// NULL when out of memory.
NeDiagRenderer* ne_diag_renderer_create(PmAllocator* allocator);
