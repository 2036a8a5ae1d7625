// The table of per-thread registries.

#include "runtime/simulator/ne_thread_registry.h"

#include <atomic>
#include <mutex>

#include "host/os_sync.h"

namespace {

PmAllocator* heap() { return pm_default_allocator(); }

// The handle with its mutex beside it, in one block: each table has its own.
struct TableBlock {
    NeThreadRegistry handle;
    void* mutex;
};

void* mutex_of(NeThreadRegistry* t) { return reinterpret_cast<TableBlock*>(t)->mutex; }

// Holds the table's mutex for one operation.
class TableLock {
public:
    explicit TableLock(NeThreadRegistry* t) : mutex_(mutex_of(t)) { msp_mutex_wait(mutex_); }
    ~TableLock() { msp_mutex_release(mutex_); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    void* mutex_;
};

// The link that holds the node of thread id, or the list's end; under the table's lock.
NeThreadNode** link_of_thread(NeThreadRegistry* t, uint32_t id) {
    NeThreadNode** link = t->head;
    while (*link != nullptr && (*link)->thread_id != id) link = &(*link)->next;
    return link;
}

// Takes the first node `pick` accepts out of the table and destroys its registry. The
// registry is destroyed outside the lock, so that group destruction never holds up other
// threads.
template <class Pick>
void remove_node(NeThreadRegistry* t, Pick pick) {
    NeThreadNode* found = nullptr;
    {
        TableLock lock(t);
        for (NeThreadNode** link = t->head; *link != nullptr; link = &(*link)->next) {
            if (!pick(**link)) continue;
            found = *link;
            *link = found->next;
            break;
        }
    }
    if (found == nullptr) return;
    found->registry->destroy(found->registry);
    heap()->release(heap(), found);
}

std::atomic<NeThreadRegistry*> g_table{nullptr};

// Frees a table that holds no registry, with its mutex.
void destroy_empty_table(NeThreadRegistry* t) {
    auto* block = reinterpret_cast<TableBlock*>(t);
    msp_mutex_destroy(block->mutex);
    heap()->release(heap(), t->head);
    heap()->release(heap(), block);
}

// The process's table, made by the first call that can make it: a call that cannot have its memory
// or mutex leaves none, and a later call tries again (a once-only attempt would leave every later
// block of the process without simulators). Of two threads that make one at once, the first to
// store it wins and the other frees its own.
NeThreadRegistry* table_for_use() {
    NeThreadRegistry* t = g_table.load(std::memory_order_acquire);
    if (t != nullptr) return t;
    NeThreadRegistry* made = ne_thread_table_create();
    if (made == nullptr) return nullptr;
    if (g_table.compare_exchange_strong(t, made, std::memory_order_acq_rel,
                                        std::memory_order_acquire))
        return made;
    destroy_empty_table(made);
    return t;
}

// The table lives as long as the module: when the module is unloaded with every thread's
// registry dropped, it goes with it instead of leaking. A table that still holds registries
// is left alone, since other threads may own them.
struct TableReleaser {
    ~TableReleaser() {
        NeThreadRegistry* t = g_table.exchange(nullptr);
        if (t == nullptr || *t->head != nullptr) return;
        destroy_empty_table(t);
    }
} g_table_releaser;

}  // namespace

NeThreadRegistry* ne_thread_table_create(void) {
    PmAllocator* a = heap();
    auto* block = pm_alloc<TableBlock>(a, 1);
    auto* head = pm_alloc<NeThreadNode*>(a, 1);
    void* mutex = msp_mutex_create();
    if (block == nullptr || head == nullptr || mutex == nullptr) {
        if (mutex != nullptr) msp_mutex_destroy(mutex);
        pm_release(a, head);
        pm_release(a, block);
        return nullptr;
    }
    block->handle.head = head;
    block->handle.find_or_create = ne_thread_table_find_or_create;
    block->handle.drop = ne_thread_table_drop;
    block->mutex = mutex;
    return &block->handle;
}

NeSimRegistry* ne_thread_table_find_or_create(NeThreadRegistry* table) {
    const uint32_t id = msp_thread_id();
    TableLock lock(table);
    NeThreadNode** link = link_of_thread(table, id);
    if (*link != nullptr) return (*link)->registry;
    PmAllocator* a = heap();
    auto* node = pm_alloc<NeThreadNode>(a, 1);
    NeSimRegistry* registry = node != nullptr ? ne_registry_create() : nullptr;
    if (registry == nullptr) {
        pm_release(a, node);
        return nullptr;
    }
    *node = {id, registry, nullptr};
    *link = node;
    return registry;
}

void ne_thread_table_drop(NeThreadRegistry* table) {
    const uint32_t id = msp_thread_id();
    remove_node(table, [id](const NeThreadNode& node) { return node.thread_id == id; });
}

NeSimRegistry* ne_registry_for_thread(void) {
    NeThreadRegistry* table = table_for_use();
    return table != nullptr ? table->find_or_create(table) : nullptr;
}

NeSimRegistry* ne_registry_of_thread(void) {
    NeThreadRegistry* table = g_table.load(std::memory_order_acquire);
    if (table == nullptr) return nullptr;
    TableLock lock(table);
    NeThreadNode* node = *link_of_thread(table, msp_thread_id());
    return node != nullptr ? node->registry : nullptr;
}

void ne_registry_release(NeSimRegistry* registry) {
    NeThreadRegistry* table = g_table.load(std::memory_order_acquire);
    if (table == nullptr || registry == nullptr) return;
    remove_node(table, [registry](const NeThreadNode& node) { return node.registry == registry; });
}

namespace {
std::mutex g_use;
}  // namespace

void ne_registry_use_lock(void) { g_use.lock(); }

void ne_registry_use_unlock(void) { g_use.unlock(); }

void ne_registry_release_thread(void) {
    NeThreadRegistry* table = g_table.load(std::memory_order_acquire);
    if (table != nullptr) table->drop(table);
}
