/*
 * Declares the C-linkage host services that a model-reference module calls. They cover registering
 * its system methods, I/O data vectors and SimState checksum, and mapping a child task id to the
 * top model's. They also build diagnostics and full block paths, run plugin events and set a
 * fixed-point region option.
 */
#pragma once
// Host model-reference target services, instrumentation and fixed-point calls.
#include <cstdint>

#include "host/api.h"
#include "host/simstruct.h"

extern "C" {
MSP_HOST_API int slmrInitializeIOPortDataVectors(SimStruct* S, int nInputs, int nOutputs);
MSP_HOST_API void slmrRegisterSystemInitializeMethod(SimStruct* S, SsSysMethod fn);
MSP_HOST_API void slmrRegisterSystemResetMethod(SimStruct* S, SsSysMethod fn);
MSP_HOST_API void slmrRegisterPeriodicOutputUpdateMethod(SimStruct* S, SsPeriodicMethod fn);
MSP_HOST_API void slmrModelRefRegisterSimStateChecksum(SimStruct* S, const char* model,
                                                       const uint32_t* words);
// Cravenna's initialize passes child tid 1 with isConstant 0 and keeps the answer for its rate-1
// hit test.
MSP_HOST_API int slmrGetTopTidFromMdlRefChildTid(SimStruct* S, int childTid, int isConstant);
MSP_HOST_API void* slmrCreateDiagnostic(SimStruct* S, const char* id, ...);
MSP_HOST_API const char* slmrCreateFullPathToTop(SimStruct* S, const char* path, int separator);
MSP_HOST_API void slmrRunPluginEvent(SimStruct* S, const char* model, const char* event);
MSP_HOST_API void ssFxpSetU32BitRegionCompliant(SimStruct* S, int value);
}

// Diagnostic object made by slmrCreateDiagnostic: the host keeps it until the process ends.
struct SlmrDiagnostic {
    const char* id;
};
