#pragma once
// The simulator registry of one thread: simulator groups by block path, each
// wrapped in an entry that leases copy-on-lease: leasing an item that is already
// leased clones the group first, so two block instances on one thread never
// share a simulator. It takes no lock of its own: every use through the simulator calls
// holds the registries' use lock (ne_registry_use_lock), also a lease given back to it from
// another thread.

#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_vector.h"
#include "runtime/simulator/ne_sim_group.h"

struct NeSimEntry;

// The groups of an entry: the registered one first, every clone added at the tail.
struct NeSimHistoryNode {
    NeSimGroup* group;
    NeSimHistoryNode* next;
};

struct NeSimEntryPrivate {
    PmBoolVector* leased_instances;  // one flag per simulation instance
    PmBoolVector* leased_items;      // one per output object
    PmBoolVector* leased_observers;  // one per observer
    NeSimHistoryNode* head;
    NeSimHistoryNode* tail;  // leases come from here
};

struct NeSimEntry {
    NeSimGroup* (*get)(NeSimEntry* self);  // the registered group
    // Kind 0 or 1; NULL for another kind, an index out of range or a failed clone.
    NeSimInstance* (*lease)(NeSimEntry* self, int32_t kind, uint64_t index);
    NeSimObserver* (*lease_observer)(NeSimEntry* self, uint64_t index);
    int32_t (*is_cloned)(NeSimEntry* self);  // 1 once a clone was made
    void (*destroy)(NeSimEntry* self);       // releases every group of the history
    NeSimEntryPrivate* priv;
};

struct NeSimRegistryNode {
    char* name;  // private copy of the block path
    NeSimEntry* entry;
    NeSimRegistryNode* next;
};

// The cell that holds the head of the node list.
struct NeSimRegistryCell {
    NeSimRegistryNode* head;
};

struct NeSimRegistry {
    // Takes over the group's reference (released at once when it cannot be added).
    // An existing name gets a new entry in place. 0 on success, 1 on failure.
    int32_t (*add)(NeSimRegistry* self, const char* name, NeSimGroup* group);
    void (*remove)(NeSimRegistry* self, const char* name);
    // Every name that begins with the prefix; an empty prefix removes all.
    void (*remove_prefix)(NeSimRegistry* self, const char* prefix);
    NeSimGroup* (*get)(NeSimRegistry* self, const char* name);
    NeSimInstance* (*lease)(NeSimRegistry* self, const char* name, int32_t kind, uint64_t index);
    NeSimObserver* (*lease_observer)(NeSimRegistry* self, const char* name, uint64_t index);
    int32_t (*is_cloned)(NeSimRegistry* self, const char* name);
    void (*clear)(NeSimRegistry* self);
    void (*destroy)(NeSimRegistry* self);
    NeSimRegistryCell* cell;
};
static_assert(offsetof(NeSimRegistry, destroy) == 8 * 8 && offsetof(NeSimRegistry, cell) == 9 * 8);

// An empty registry; NULL when memory runs out.
NeSimRegistry* ne_registry_create(void);
// An entry over the group (taking over its reference) with all flags clear;
// NULL when memory runs out (the caller keeps the group then).
NeSimEntry* ne_sim_entry_create(NeSimGroup* group);
// Clears every lease flag and adds a clone of the newest group at the tail; the
// clone, or NULL (flags unchanged) when it cannot be made.
NeSimGroup* ne_sim_entry_clone_group(NeSimEntry* entry);

// 1 when the counted string is empty or every character is c, else 0.
int32_t ne_string_is_repeated_char(const char* text, size_t length, char c);
