#pragma once
// The process-wide table of per-thread simulator registries. Only this table is
// shared between threads: its list is changed under one mutex. A thread reaches
// its own registry, but a lease given back on another thread (ne_simulator_release_lease)
// reaches the registry it came from, and ne_registry_release unlinks any thread's.

#include <cstdint>

#include "runtime/simulator/ne_registry.h"

struct NeThreadRegistry;

struct NeThreadNode {
    uint32_t thread_id;
    NeSimRegistry* registry;
    NeThreadNode* next;
};

struct NeThreadRegistry {
    NeThreadNode** head;  // the head cell of the list
    NeSimRegistry* (*find_or_create)(NeThreadRegistry* self);
    void (*drop)(NeThreadRegistry* self);
};

// A table with its mutex; NULL when either cannot be made.
NeThreadRegistry* ne_thread_table_create(void);
// The calling thread's registry, created (empty) on its first call; NULL when
// memory runs out.
NeSimRegistry* ne_thread_table_find_or_create(NeThreadRegistry* table);
// Destroys the calling thread's registry and unlinks its node; nothing when it has none.
void ne_thread_table_drop(NeThreadRegistry* table);

// The calling thread's registry. The first call in the process that can creates the
// table, one table whichever threads call at the same time; NULL when it cannot.
NeSimRegistry* ne_registry_for_thread(void);
// Drops the calling thread's registry when the table exists.
void ne_registry_release_thread(void);
// The calling thread's registry, or NULL when it has none (nothing is created).
NeSimRegistry* ne_registry_of_thread(void);
// Unlinks and destroys the registry, whichever thread it belongs to; nothing when the table
// does not hold it. For a registry that holds nothing its thread could still reach.
void ne_registry_release(NeSimRegistry* registry);

// Held around every use of a registry through the simulator calls and registration. A host
// may terminate a block on another thread than the one that started it: what the block
// leased is then given back to the starting thread's registry from the terminating thread.
void ne_registry_use_lock(void);
void ne_registry_use_unlock(void);
