#pragma once
// Portable stand-in for the thread identity and mutex calls of the per-thread
// registry table: thread id, create, wait (no time-out), release.
#include <cstdint>

#include "host/api.h"

extern "C" {
MSP_HOST_API uint32_t msp_thread_id(void);        // stable for the thread's life
MSP_HOST_API void* msp_mutex_create(void);        // not owned, unnamed; NULL on failure
MSP_HOST_API int msp_mutex_wait(void* mutex);     // blocks; 0 on success
MSP_HOST_API int msp_mutex_release(void* mutex);  // 1 on success
MSP_HOST_API void msp_mutex_destroy(void* mutex);
}
