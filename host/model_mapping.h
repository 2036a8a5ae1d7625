#pragma once
// The host's mapping layout: the record a module hands over with generic code 64
// (kSsGcbMappingInfo) so that the host can find the model's logged elements in the block's
// memory. The static map is the model's, process-wide and read-only to the host; the
// record and its lists are the instance's.
#include <cstdint>

// One mapped element: where its data lies (an entry of the data-address list) and how the
// host reads it.
struct MrMapStateEntry {
    int32_t addressIndex;   // entry of MrModelMappingInfo::dataAddresses
    int32_t startState;     // first continuous state it covers; -1 for none
    const char* block;      // "Block_in_protected_model"
    const char* name;       // element name ("" when unnamed)
    const char* pathAlias;  // block path of the element ("" when hidden)
    int32_t dataType;       // entry of MrStaticMap::dataTypes
    int32_t dims;           // entry of MrStaticMap::dims
    int32_t fixedPoint;     // 0: not a fixed-point type
    int32_t sampleTime;     // entry of MrStaticMap::sampleTimes
    int32_t continuous;     // 1 for a continuous state
};

struct MrMapDataType {
    const char* name;   // "double"
    const char* cName;  // "real_T"
    int32_t size;       // bytes per element
    int32_t complex;
};

struct MrMapDims {
    int32_t numDims;
    const int32_t* dims;
};

struct MrMapSampleTime {
    double period, offset;
};

// Logging flags of the model: a count and the address of that many process-wide ints.
struct MrMapLogging {
    int32_t count;
    int32_t* flags;
};

struct MrStaticMap {
    const MrMapStateEntry* states;
    int32_t numStates;
    int32_t numAddresses;  // length of every instance's data-address list
    const MrMapDataType* dataTypes;
    int32_t numDataTypes;
    const MrMapDims* dims;
    int32_t numDims;
    const MrMapSampleTime* sampleTimes;
    int32_t numSampleTimes;
    const char* targetType;  // "float"
    uint32_t checksum[4];    // compatibility value of the mapping
    MrMapLogging* logging;   // set to &loggingPart by every initialise
    MrMapLogging loggingPart;
};

// Where the host finds the instance's task record: the system-ran list (the code-95 word
// first), the system task-id list (the code-96 int first) and the model's task-id map.
struct MrInstanceLogging {
    void** systemRan;
    int32_t* systemTids;
    int32_t* taskMap;
};

inline constexpr uint8_t kMrMappingVersion = 1;

struct MrModelMappingInfo {
    uint8_t version;  // kMrMappingVersion
    MrStaticMap* staticMap;
    const char* path;
    const char* fullPath;
    void** dataAddresses;  // staticMap->numAddresses entries
    void* children;
    int32_t numChildren;
    MrInstanceLogging* logging;
    void** varDims;      // one entry, NULL
    void** logPointers;  // two entries, NULL
};
