// State snapshots on the process heap.

#include "runtime/engine/ne_snapshot.h"

#include <cstdlib>

NeSnapshotSizes* ne_snapshot_sizes_init(NeSnapshotSizes* sizes) {
    sizes->pointer_count = 0;
    sizes->int_count = 0;
    return sizes;
}

NeSnapshot* ne_snapshot_create(const NeSnapshotSizes* sizes) {
    auto* s = static_cast<NeSnapshot*>(std::calloc(1, sizeof(NeSnapshot)));
    if (s == nullptr) return nullptr;
    if (sizes->pointer_count != 0)
        s->pointers =
            static_cast<NeSnapshotWord*>(std::calloc(sizes->pointer_count, sizeof(NeSnapshotWord)));
    if (sizes->int_count != 0)
        s->ints = static_cast<int32_t*>(std::calloc(sizes->int_count, sizeof(int32_t)));
    // A snapshot whose arrays are shorter than its counts must never be handed out.
    if ((sizes->pointer_count != 0 && s->pointers == nullptr) ||
        (sizes->int_count != 0 && s->ints == nullptr)) {
        std::free(s->pointers);
        std::free(s->ints);
        std::free(s);
        return nullptr;
    }
    s->pointer_count = sizes->pointer_count;
    s->int_count = sizes->int_count;
    return s;
}

NeSnapshot* ne_snapshot_create_empty(void) {
    NeSnapshotSizes sizes;
    return ne_snapshot_create(ne_snapshot_sizes_init(&sizes));
}

void ne_snapshot_free(NeSnapshot* snapshot) {
    // Iterative, so a deep chain of layers cannot exhaust the stack.
    while (snapshot != nullptr) {
        NeSnapshot* inner = snapshot->inner;
        std::free(snapshot->pointers);
        std::free(snapshot->ints);
        std::free(snapshot);
        snapshot = inner;
    }
}
