// Per-thread simulator registry and its copy-on-lease entries.

#include "runtime/simulator/ne_registry.h"

#include <cstring>

namespace {

// Every entry and registry allocation and release goes through this one allocator, so each release
// matches its allocation.
PmAllocator* heap() { return pm_default_allocator(); }

// Entry -----------------------------------------------------------------------

NeSimGroup* newest(NeSimEntry* e) { return e->priv->tail->group; }

// The flags are one byte each, so count bytes clear the whole vector.
void clear_flags(PmBoolVector* v) {
    if (v->count != 0) std::memset(v->data, 0, v->count);
}

// get returns the head group, which is the oldest in the history, while leases are served from the
// tail, which is the newest.
NeSimGroup* entry_get(NeSimEntry* self) { return self->priv->head->group; }

// Marks flag index of v, cloning first when it is already set; false when the
// index is out of range or the clone cannot be made (nothing changes then).
bool take(NeSimEntry* self, PmBoolVector* v, uint64_t index) {
    if (index >= v->count) return false;
    // Taking an index that is already set clones a new group, which clears every flag, and then
    // marks the index in the cleared flags. Example: leasing index 2 twice makes the second lease
    // come from a fresh group.
    if (v->data[index] != 0 && ne_sim_entry_clone_group(self) == nullptr) return false;
    v->data[index] = 1;
    return true;
}

// Kind 0 selects instances and kind 1 selects items; any other kind yields NULL.
NeSimInstance* entry_lease(NeSimEntry* self, int32_t kind, uint64_t index) {
    PmBoolVector* flags = kind == 0   ? self->priv->leased_instances
                          : kind == 1 ? self->priv->leased_items
                                      : nullptr;
    if (flags == nullptr || !take(self, flags, index)) return nullptr;
    // The newest group is read after take, so a group cloned by take is the one leased from.
    NeSimGroup* g = newest(self);
    return g->get_item(g, kind, index);
}

NeSimObserver* entry_lease_observer(NeSimEntry* self, uint64_t index) {
    if (!take(self, self->priv->leased_observers, index)) return nullptr;
    NeSimGroup* g = newest(self);
    return g->get_observer(g, index);
}

// The entry counts as cloned once the history holds more than one node.
int32_t entry_is_cloned(NeSimEntry* self) { return self->priv->tail != self->priv->head ? 1 : 0; }

void entry_destroy(NeSimEntry* self) {
    PmAllocator* a = heap();
    NeSimEntryPrivate* p = self->priv;
    pm_bool_vector_free(p->leased_instances, a);
    pm_bool_vector_free(p->leased_items, a);
    pm_bool_vector_free(p->leased_observers, a);
    // Each group in the history is released, so leases from any of them end with the entry.
    for (NeSimHistoryNode* h = p->head; h != nullptr;) {
        NeSimHistoryNode* next = h->next;
        h->group->release(h->group);
        a->release(a, h);
        h = next;
    }
    a->release(a, p);
    a->release(a, self);
}

// Registry --------------------------------------------------------------------

void free_node(NeSimRegistryNode* node) {
    PmAllocator* a = heap();
    node->entry->destroy(node->entry);
    a->release(a, node->name);
    a->release(a, node);
}

// A linear scan with exact comparison that returns the first match; a NULL name finds nothing.
NeSimRegistryNode* find(NeSimRegistry* self, const char* name) {
    if (name == nullptr) return nullptr;
    for (NeSimRegistryNode* n = self->cell->head; n != nullptr; n = n->next)
        if (std::strcmp(n->name, name) == 0) return n;
    return nullptr;
}

int32_t registry_add(NeSimRegistry* self, const char* name, NeSimGroup* group) {
    // add always takes ownership of group: every failure path releases it, either directly or
    // through the entry.
    if (group == nullptr) return 1;
    // A NULL name skips entry creation and therefore releases the group and returns 1.
    NeSimEntry* entry = name != nullptr ? ne_sim_entry_create(group) : nullptr;
    if (entry == nullptr) {
        group->release(group);
        return 1;
    }
    // An existing name keeps its node and name string; the old entry and all of its groups are
    // destroyed.
    if (NeSimRegistryNode* node = find(self, name)) {
        node->entry->destroy(node->entry);
        node->entry = entry;
        return 0;
    }
    PmAllocator* a = heap();
    const size_t length = std::strlen(name);
    auto* node = pm_alloc<NeSimRegistryNode>(a, 1);
    char* copy = pm_alloc<char>(a, length + 1);
    if (node == nullptr || copy == nullptr) {
        pm_release(a, node);
        pm_release(a, copy);
        entry->destroy(entry);
        return 1;
    }
    std::memcpy(copy, name, length + 1);
    *node = {copy, entry, nullptr};
    // New nodes are appended at the tail, so the list keeps insertion order.
    NeSimRegistryNode** link = &self->cell->head;
    while (*link != nullptr) link = &(*link)->next;
    *link = node;
    return 0;
}

// Unlinks and frees every node for which match(name) holds.
template <class Match>
void remove_if(NeSimRegistry* self, Match match) {
    // Walking by link pointer lets the head node and inner nodes be unlinked the same way.
    for (NeSimRegistryNode** link = &self->cell->head; *link != nullptr;) {
        NeSimRegistryNode* node = *link;
        if (match(node->name)) {
            *link = node->next;
            free_node(node);
        } else {
            link = &node->next;
        }
    }
}

void registry_remove(NeSimRegistry* self, const char* name) {
    if (name == nullptr) return;
    bool done = false;
    // done makes the match stop after the first node with this name; any later node with the same
    // name stays.
    remove_if(self, [&](const char* n) {
        if (done || std::strcmp(n, name) != 0) return false;
        return done = true;
    });
}

// An empty prefix has length 0, for which strncmp reports equality, so every node is removed.
void registry_remove_prefix(NeSimRegistry* self, const char* prefix) {
    if (prefix == nullptr) return;
    const size_t length = std::strlen(prefix);
    remove_if(self, [&](const char* n) { return std::strncmp(n, prefix, length) == 0; });
}

NeSimGroup* registry_get(NeSimRegistry* self, const char* name) {
    NeSimRegistryNode* n = find(self, name);
    return n != nullptr ? n->entry->get(n->entry) : nullptr;
}

NeSimInstance* registry_lease(NeSimRegistry* self, const char* name, int32_t kind, uint64_t index) {
    NeSimRegistryNode* n = find(self, name);
    return n != nullptr ? n->entry->lease(n->entry, kind, index) : nullptr;
}

NeSimObserver* registry_lease_observer(NeSimRegistry* self, const char* name, uint64_t index) {
    NeSimRegistryNode* n = find(self, name);
    return n != nullptr ? n->entry->lease_observer(n->entry, index) : nullptr;
}

int32_t registry_is_cloned(NeSimRegistry* self, const char* name) {
    NeSimRegistryNode* n = find(self, name);
    return n != nullptr ? n->entry->is_cloned(n->entry) : 0;
}

// The cell stays allocated, so the registry can be used again after clear.
void registry_clear(NeSimRegistry* self) {
    remove_if(self, [](const char*) { return true; });
}

void registry_destroy(NeSimRegistry* self) {
    registry_clear(self);
    PmAllocator* a = heap();
    a->release(a, self->cell);
    a->release(a, self);
}

}  // namespace

// The three flag vectors are sized from the group's counts. The history starts as a single node
// that is both head and tail.
NeSimEntry* ne_sim_entry_create(NeSimGroup* group) {
    if (group == nullptr) return nullptr;
    PmAllocator* a = heap();
    auto* e = pm_alloc<NeSimEntry>(a, 1);
    auto* p = pm_alloc<NeSimEntryPrivate>(a, 1);
    auto* h = pm_alloc<NeSimHistoryNode>(a, 1);
    PmBoolVector* instances = pm_bool_vector_new(group->network_count, a);
    PmBoolVector* items = pm_bool_vector_new(group->item_count, a);
    PmBoolVector* observers = pm_bool_vector_new(group->observer_count, a);
    if (e == nullptr || p == nullptr || h == nullptr || instances == nullptr || items == nullptr ||
        observers == nullptr) {
        if (instances != nullptr) pm_bool_vector_free(instances, a);
        if (items != nullptr) pm_bool_vector_free(items, a);
        if (observers != nullptr) pm_bool_vector_free(observers, a);
        pm_release(a, h);
        pm_release(a, p);
        pm_release(a, e);
        return nullptr;
    }
    *h = {group, nullptr};
    *p = {instances, items, observers, h, h};
    e->get = entry_get;
    e->lease = entry_lease;
    e->lease_observer = entry_lease_observer;
    e->is_cloned = entry_is_cloned;
    e->destroy = entry_destroy;
    e->priv = p;
    return e;
}

NeSimGroup* ne_sim_entry_clone_group(NeSimEntry* entry) {
    NeSimEntryPrivate* p = entry->priv;
    PmAllocator* a = heap();
    auto* h = pm_alloc<NeSimHistoryNode>(a, 1);
    // The clone is made from the tail, so each new group copies the newest one.
    NeSimGroup* g = h != nullptr ? p->tail->group->clone(p->tail->group) : nullptr;
    if (g == nullptr) {
        pm_release(a, h);
        return nullptr;
    }
    // Every item of the new group is free; leases of older groups stay valid,
    // as those groups stay in the history until the entry goes.
    clear_flags(p->leased_instances);
    clear_flags(p->leased_items);
    clear_flags(p->leased_observers);
    *h = {g, nullptr};
    p->tail->next = h;
    p->tail = h;
    return g;
}

NeSimRegistry* ne_registry_create(void) {
    PmAllocator* a = heap();
    auto* r = pm_alloc<NeSimRegistry>(a, 1);
    auto* cell = pm_alloc<NeSimRegistryCell>(a, 1);
    if (r == nullptr || cell == nullptr) {
        pm_release(a, cell);
        pm_release(a, r);
        return nullptr;
    }
    r->add = registry_add;
    r->remove = registry_remove;
    r->remove_prefix = registry_remove_prefix;
    r->get = registry_get;
    r->lease = registry_lease;
    r->lease_observer = registry_lease_observer;
    r->is_cloned = registry_is_cloned;
    r->clear = registry_clear;
    r->destroy = registry_destroy;
    r->cell = cell;
    return r;
}

// Returns 1 for zero length, and otherwise 1 only when all length characters equal c.
int32_t ne_string_is_repeated_char(const char* text, size_t length, char c) {
    for (size_t i = 0; i < length; ++i)
        if (text[i] != c) return 0;
    return 1;
}
