#pragma once
// The module's SimState: its checksum and the pieces of its instance that a SimState carries.
#include <cstdint>

#include "host/mx.h"
#include "host/simstruct.h"

extern const uint32_t kNorvanthSimStateChecksum[4];

// Flags 144 and 145.
mxArray* mr_Norvanth_SfcnGetSimState(SimStruct* S);
void mr_Norvanth_SfcnSetSimState(SimStruct* S, const mxArray* value);
