#pragma once
// State snapshots for SimState save and restore. Each layer (solver record,
// network system, delay buffer) saves its words into one snapshot and hands
// the next layer's snapshot down as the inner one. Snapshots live on the
// process heap rather than an allocator record: they outlive the simulators
// that took them.

#include <cstddef>
#include <cstdint>

// One pointer-sized word; layers store doubles and pointers alike.
union NeSnapshotWord {
    void* pointer;
    double real;
    uint64_t word;
};
static_assert(sizeof(NeSnapshotWord) == 8);

struct NeSnapshot {
    NeSnapshotWord* pointers;  // pointer_count zeroed words; NULL when the count is 0
    int32_t* ints;             // int_count zeroed ints; NULL when the count is 0
    uint64_t pointer_count;
    uint64_t int_count;
    NeSnapshot* inner;  // the next layer's snapshot, owned; NULL when none
};
static_assert(offsetof(NeSnapshot, pointer_count) == 16 && offsetof(NeSnapshot, inner) == 32);

// The counts of a snapshot to be made.
struct NeSnapshotSizes {
    uint64_t pointer_count;
    uint64_t int_count;
};

NeSnapshotSizes* ne_snapshot_sizes_init(NeSnapshotSizes* sizes);
// Zero-filled arrays of the given counts and no inner snapshot; NULL (nothing
// left allocated) when the heap cannot supply them.
NeSnapshot* ne_snapshot_create(const NeSnapshotSizes* sizes);
NeSnapshot* ne_snapshot_create_empty(void);
// Frees the inner snapshots first, then the arrays and the record. NULL is allowed.
void ne_snapshot_free(NeSnapshot* snapshot);
