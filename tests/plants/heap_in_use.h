#pragma once
// Heap bytes in use in the process, the modules' allocations included: a test of a leak that
// no sanitizer need be present to see.
#include <malloc.h>

#include <cstddef>

#if defined(MSP_SANITIZER_ALLOCATOR)
// The sanitizer runtime's own entry (the compiler ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace plant_test {

inline size_t heap_in_use() {
#if defined(MSP_SANITIZER_ALLOCATOR)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

}  // namespace plant_test
