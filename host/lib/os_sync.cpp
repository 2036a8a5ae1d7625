// Thread identity and a plain mutex for the per-thread registry table.
#include <atomic>
#include <mutex>
#include <new>

#include "host/os_sync.h"

uint32_t msp_thread_id(void) {
    // Small sequential ids: unique per live thread, never reused within the process.
    static std::atomic<uint32_t> next{1};
    thread_local const uint32_t id = next.fetch_add(1);
    return id;
}

void* msp_mutex_create(void) { return new (std::nothrow) std::mutex; }

int msp_mutex_wait(void* mutex) {
    if (!mutex) return -1;
    static_cast<std::mutex*>(mutex)->lock();
    return 0;
}

int msp_mutex_release(void* mutex) {
    if (!mutex) return 0;
    static_cast<std::mutex*>(mutex)->unlock();
    return 1;
}

void msp_mutex_destroy(void* mutex) { delete static_cast<std::mutex*>(mutex); }
