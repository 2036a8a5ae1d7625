#pragma once
// Internal layout of host arrays.
#include <string>
#include <vector>

#include "host/mx.h"

struct mxArray {
    mxClassID cls = mxUNKNOWN_CLASS;
    size_t m = 0, n = 0;
    bool complex = false;
    std::vector<unsigned char> data;  // numeric/char/logical storage (real part)
    std::vector<unsigned char> imag;  // imaginary part
    std::vector<std::string> fields;  // struct field names; a message object's id and arguments
    std::vector<mxArray*> items;      // struct values (element-major) or cell elements
    mxArray* parent = nullptr;        // set once placed in a struct or cell
};

namespace msp::host::detail {
void scope_track(mxArray* a);
void scope_untrack(mxArray* a);
void scope_track_block(void* p);
bool scope_untrack_block(void* p);
}  // namespace msp::host::detail
