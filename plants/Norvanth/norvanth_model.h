#pragma once
// The air-levitation model as the host's frame calls it: one instance record per block in
// host-allocated work memory, the mapping record handed to the host, and the routines that
// wrap the equations with the host's major-step and rate-hit queries.
#include <cstddef>
#include <cstdint>

#include "host/simstruct.h"
#include "plants/Norvanth/norvanth_equations.h"

namespace norvanth {

// Mapping record in the stand-in host's mapping layout (the host only stores it).
struct MapStateEntry {
    const char* block;
    const char* name;
    const char* pathAlias;
    int dataType, dims, fixedPoint, sampleTime;
    int continuous;
    int addressIndex;
    int startState;
};
struct MapDataType {
    const char* name;
    const char* cName;
    int size;
    int complex;
};
struct MapDims {
    int numDims;
    const int* dims;
};
struct MapSampleTime {
    double period, offset;
};
struct MapLogging {
    int count;
    int* flags;
};
struct StaticMap {
    const MapStateEntry* states;
    int numStates;
    const MapDataType* dataTypes;
    const MapDims* dims;
    const MapSampleTime* sampleTimes;
    const char* targetType;
    uint32_t checksum[4];
    MapLogging* logging;  // points at loggingPart, set by every initialise
    MapLogging loggingPart;
};
struct InstanceLogging {
    void** systemRan;
    int* systemTids;
    int* taskMap;
};
struct MrModelMappingInfo {
    uint8_t version;
    StaticMap* staticMap;
    const char* path;
    const char* fullPath;
    void** dataAddresses;
    void* children;
    int numChildren;
    InstanceLogging* logging;
    void** varDims;
    void** logPointers;
};

}  // namespace norvanth

struct MrNorvanthModel {
    SimStruct* S;
    norvanth::MrModelMappingInfo mapping;
    norvanth::InstanceLogging instanceLogging;
    void* dataAddresses[2];
    void* varDims[1];
    void* logPointers[2];
    void* systemRan[3];
    int systemTids[3];
    int taskMap[3];  // t0, t1, t2
};

struct MrNorvanthInstance {
    MrNorvanthSignals signals;
    MrNorvanthWork work;
    MrNorvanthModel model;
};
static_assert(offsetof(MrNorvanthInstance, work) == 32);

using MrNorvanthHeldSignal = SsHeldSignal;

void mr_Norvanth_Initialize(SimStruct* S, MrNorvanthHeldSignal* held1, MrNorvanthHeldSignal* held2,
                            int t0, int t1, int t2, MrNorvanthModel* model,
                            MrNorvanthSignals* signals, MrNorvanthWork* work, double* states,
                            uint64_t code95, int code96);
void mr_Norvanth_Init(MrNorvanthWork* work, double* states);
void mr_Norvanth_Reset(MrNorvanthWork* work, double* states);
void mr_Norvanth_Outputs(MrNorvanthModel* model, const double* u, double* y1, double* y2,
                         MrNorvanthSignals* signals, MrNorvanthWork* work, double* states);
void mr_Norvanth_Update(MrNorvanthModel* model, MrNorvanthSignals* signals, MrNorvanthWork* work);
void mr_Norvanth_Derivatives(MrNorvanthSignals* signals, MrNorvanthWork* work, double* states,
                             double* xdot);
void mr_Norvanth_ZeroCrossings(MrNorvanthSignals* signals, MrNorvanthWork* work, double* states,
                               double* z);
void mr_Norvanth_Terminate(MrNorvanthModel* model);
