// A library with the module interface's two entries and the right interface version, which is
// no block: its mexFunction does nothing at all.
#include <cstdint>

struct mxArray;

extern "C" __attribute__((visibility("default"))) void mexFunction(int, mxArray*[], int,
                                                                   const mxArray*[]) {}

extern "C" __attribute__((visibility("default"))) void mexfilerequiredapiversion(uint32_t* first,
                                                                                 uint32_t* second) {
    *first = 0x0002020Bu;
    *second = 0x08000000u;
}
