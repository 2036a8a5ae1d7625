#pragma once
// The piece of a saved SimState's work data whose field name holds a fragment: the tests that
// damage one piece find it by name, since the pieces' order is the model's.
#include <cstring>

#include "host/mx.h"

namespace plant_test {

inline mxArray* saved_work_piece(const mxArray* saved, const char* fragment) {
    const mxArray* work = mxGetFieldByNumber_800(mxGetFieldByNumber_800(saved, 0, 1), 0, 1);
    for (int f = 0; f < mxGetNumberOfFields(work); ++f)
        if (std::strstr(mxGetFieldNameByNumber(work, f), fragment) != nullptr)
            return mxGetFieldByNumber_800(work, 0, f);
    return nullptr;
}

}  // namespace plant_test
