#pragma once
// The S-function record shared by modules and the host. Items are named by role;
// where the modules rely on a bit position it is kept (see the flag constants).
#include <cstddef>
#include <cstdint>

#include "host/api.h"
#include "host/ss_codes.h"

struct mxArray;
struct SimStruct;

using SsGenericFcn = int (*)(SimStruct* S, int code, int iarg, void* parg);
using SsMethod = void (*)(SimStruct* S);
using SsTidMethod = void (*)(SimStruct* S, int tid);
using SsPortIntMethod = void (*)(SimStruct* S, int port, int value);
using SsPortTimesMethod = void (*)(SimStruct* S, int port, double period, double offset);
using SsSimStateGet = mxArray* (*)(SimStruct* S);
using SsSimStateSet = void (*)(SimStruct* S, const mxArray* value);
using SsSysMethod = void (*)(SimStruct* S);
using SsPeriodicMethod = void (*)(SimStruct* S, int flag);

// Dimension record handed to the port-dimension methods.
struct DimsInfo {
    int width;
    int numDims;
    int* dims;
};
using SsPortDimsMethod = void (*)(SimStruct* S, int port, const DimsInfo* dims);
using SsSetPortDims = int (*)(SimStruct* S, int port, DimsInfo* dims);
using SsSetNumPorts = int (*)(SimStruct* S, int count);

// Port record. Reuse options live in optionBits (bit values kSsPortReuse*).
struct SsPortRecord {
    void* signal;  // input: pointer to the double values; output: location
    int width;
    int dataType;
    int unitId;
    int directFeedthrough;
    uint32_t optionBits;
    uint8_t attr1;      // attribute byte 1
    uint8_t attr2;      // attribute byte 2
    uint8_t dimsFlags;  // kSsDimsFlagA/B: exactly one set, the width is derived from dims
    uint8_t pad_;
    int bufferWords[2];
    int bufferDstPort;
    int numDims;
    int* dims;
    double sampleTime;
    double offsetTime;
};
inline constexpr uint32_t kSsPortReuse2 = 1u << 2;
inline constexpr uint32_t kSsPortReuse4 = 1u << 4;
// Port attribute bytes as the registration leaves them: input byte 1 loses the two
// kSsAttr1InputEarly bits, gains kSsAttr1InputSet and loses kSsAttr1InputCleared; its bits
// kSsAttr1InputBits12 follow the frame; output byte 1 loses kSsAttr1OutputEarly, then
// kSsAttr1OutputLate; output byte 2 carries a two-bit field (kSsAttr2OutputField) and the
// late bits kSsAttr2OutputLate; input byte 2 loses kSsAttr2InputLate.
inline constexpr uint8_t kSsAttr1InputEarly = 0x18;
inline constexpr uint8_t kSsAttr1InputSet = 0x20;
inline constexpr uint8_t kSsAttr1InputCleared = 0x01;
inline constexpr uint8_t kSsAttr1InputBits12 = 0x06;
inline constexpr uint8_t kSsAttr1OutputEarly = 0x0C;
inline constexpr uint8_t kSsAttr1OutputLate = 0x03;
inline constexpr uint8_t kSsAttr2OutputField = 0x03;
inline constexpr uint8_t kSsAttr2OutputLate = 0x90;
inline constexpr uint8_t kSsAttr2InputLate = 0x02;
inline constexpr uint8_t kSsDimsFlagA = 1u << 0;
inline constexpr uint8_t kSsDimsFlagB = 1u << 1;
inline constexpr int kSsWidthFromDims = 0x7FFFFFFE;
// The values a port carries, as a block reads its width: the product of its dimensions where
// exactly one dimension flag is set or the width says so, else the width. Each partial product
// is held within 2^31 either way, so that no number of dimensions overflows.
inline long long ss_port_value_count(const SsPortRecord& p) {
    const bool a = (p.dimsFlags & kSsDimsFlagA) != 0, b = (p.dimsFlags & kSsDimsFlagB) != 0;
    if (a == b && p.width != kSsWidthFromDims) return p.width;
    constexpr long long kCap = 1LL << 31;
    long long n = 1;
    for (int k = 0; k < p.numDims && p.dims; ++k) {
        n *= p.dims[k];
        n = n > kCap ? kCap : (n < -kCap ? -kCap : n);
    }
    return n;
}

// Model-information record, shared by the root and its blocks.
struct SsModelInfo {
    int simMode;  // first word: 1 = command-line / sizes-only call
    int simStep;  // 1 major step, 0 minor step
    const char* solverName;
    char* msgBuffer;          // 1024 bytes
    SsGenericFcn genericFcn;  // absent on a command-line record
    int clearedWord;          // cleared during sizes registration
    // Status bytes. Byte kSsMiResetByte holds the solver-reset request (bit 0) and
    // the diagnostic-mode bit (bit 4); the byte before it carries module bits; the
    // mode-change byte lies five places before the reset byte.
    uint8_t statusBytes[8];
    uint8_t simDataBits;  // sources of the simulation-data flag bytes (kSsSimData*)
    uint8_t pad_[7];
    // Per-call arguments left here by the host for port/propagation methods.
    int callInt;
    double callPeriod;
    double callOffset;
    DimsInfo* callDims;
    // Tasks: time of each task, the sample-hit flag of each task.
    int numTasks;
    double* taskTimes;
    int* sampleHits;
    // Code-generation writer.
    int (*cgWriter)(void* user, int kind, const void* rec);
    void* cgWriterUser;
};
// The command-line record is marked through the first word of its model information.
static_assert(offsetof(SsModelInfo, simMode) == 0);
inline constexpr int kSsMiResetByte = 6;
inline constexpr int kSsMiModuleByte = 5;
inline constexpr int kSsMiModeChangeByte = 1;
inline constexpr uint8_t kSsMiSolverReset = 1u << 0;
inline constexpr uint8_t kSsMiDiagMode = 1u << 4;
// simDataBits: host sources of simulation-data flags 0 and 2..6.
inline constexpr uint8_t kSsSimDataFlag0 = 1u << 0;
inline constexpr uint8_t kSsSimDataBitA = 1u << 2;
inline constexpr uint8_t kSsSimDataBitB = 1u << 3;
inline constexpr uint8_t kSsSimDataBitC = 1u << 4;
inline constexpr uint8_t kSsSimDataBitD = 1u << 5;
inline constexpr uint8_t kSsSimDataBitE = 1u << 6;

// States information with its two sub-records.
struct SsAbsTolInfo {
    double* absTol;
    uint8_t* absTolControl;  // 1 once a state's tolerance is set
};
struct SsStatesAux {
    int intWord;     // cleared during sizes registration
    double tNext;    // next-hit time
    int tNextTid;    // next-hit task id
    double* startA;  // two per-state start arrays
    double* startB;
};
struct SsStatesInfo {
    double* contStates;
    double* dX;
    double* nonsampledZCs;
    SsAbsTolInfo* absTolInfo;
    SsStatesAux* aux;
};

// Mass-matrix record: compressed columns; `kind` says how the values may change.
enum SsMassMatrixKind : int {
    kSsMassMatrixNone = 0,
    kSsMassMatrixConstant = 1,  // the same values until the block's modes or parameters change
    kSsMassMatrixTimeDependent = 2,
    kSsMassMatrixStateDependent = 3,
};
struct SsMassMatrix {
    int kind;
    int nzmax;
    int* ir;
    int* jc;
    double* pr;
};

// Block work memory: the module asks for one entry; the host puts its address here.
struct SsWorkMemory {
    int count;
    int index;
    void* data;
};
using SsWorkMemQuery = int (*)(SimStruct* S, int arg);
using SsWorkMemSize = int (*)(void* hostHandle, int index, int64_t size);

// Block's own error record.
struct SsBlockError {
    char msgBuffer[1024];
    const char* status;
    int diagFlag;
    void* diagnostic;
};

// Method slots.
struct SsMethods {
    SsMethod initializeSizes;
    SsMethod setWorkWidths;
    SsMethod initializeSampleTimes;
    SsMethod setupRuntimeResources;
    SsMethod cleanupRuntimeResources;
    SsMethod start;
    SsMethod processParameters;
    SsMethod timeOfNextVarHit;
    SsTidMethod outputs;
    SsTidMethod update;
    SsMethod derivatives;
    SsMethod projection;
    SsMethod zeroCrossings;
    SsMethod terminate;
    SsMethod massMatrix;
    SsMethod forcingFunction;
    SsMethod initSystemMatrices;
    // Propagation slots (the modules install none of them).
    SsMethod checkParameters;
    SsPortIntMethod setInputPortDataType;
    SsPortIntMethod setOutputPortDataType;
    SsPortIntMethod setInputPortWidth;
    SsPortIntMethod setOutputPortWidth;
    SsPortDimsMethod setInputPortDimensionInfo;
    SsPortDimsMethod setOutputPortDimensionInfo;
    SsPortIntMethod setInputPortComplexSignal;
    SsPortIntMethod setOutputPortComplexSignal;
    SsPortTimesMethod setInputPortSampleTime;
    SsPortTimesMethod setOutputPortSampleTime;
    SsPortIntMethod setInputPortFrameData;
    SsMethod setDefaultPortDimensionInfo;
    SsMethod setDefaultPortDataTypes;
    SsMethod setDefaultPortComplexSignals;
    void (*initializePropagationPass)(SimStruct* S, int port);
    SsPortIntMethod setInputPortSymbolicDimensions;
    SsPortIntMethod setOutputPortSymbolicDimensions;
};

// What the module registered through the target services.
struct SsRegistered {
    SsSysMethod systemInitialize;
    SsSysMethod systemReset;
    SsPeriodicMethod periodicOutputUpdate;
    uint32_t checksum[4];
    int checksumSet;
    int ioInputs;  // slmrInitializeIOPortDataVectors arguments
    int ioOutputs;
    int fxpU32Compliant;
};

// Block flag bytes: byte 3 bits 3..6 = SimState compliance; byte 0 bit 0 =
// dimension-information mode; byte 1 bit 0 = port counts set; byte 2 holds a two-bit
// field (bits 3, 4) and the registered bit; byte 3 another two-bit field (bits 1, 2).
inline constexpr int kSsComplianceShift = 3;
inline constexpr uint8_t kSsComplianceMask = 0x78;
inline constexpr int kSsComplianceOwnMethods = 3;  // the host calls flags 144 and 145
inline constexpr uint8_t kSsFlags2FieldMask = 0x18;
inline constexpr uint8_t kSsFlags2FieldTwo = 0x10;
inline constexpr uint8_t kSsFlags2Registered = 0x02;
inline constexpr uint8_t kSsFlags3FieldMask = 0x06;
inline constexpr uint8_t kSsFlags3FieldOne = 0x02;
inline constexpr uint8_t kSsDimsInfoMode = 1u << 0;
inline constexpr uint8_t kSsPortCountsSet = 1u << 0;

inline constexpr int kSsNumSizes = 40;
inline constexpr int32_t kSsVersionWord = 8480229;
// Bit of the option word (sizes entry 23) that flag 0 adds after copying the sizes vector.
inline constexpr uint32_t kSsOptionSizesReturned = 0x2000u;
enum SsSizesEntry {
    kSizesContStates = 0,
    kSizesDiscStates = 1,
    kSizesOutputs = 2,
    kSizesInputs = 3,
    kSizesCallArg = 4,
    kSizesSampleTimes = 6,
    kSizesParams = 7,
    kSizesIWork = 8,
    kSizesRWork = 9,
    kSizesPWork = 10,
    kSizesEntry15 = 15,  // entries 15..18 travel as unsigned words in the sizes vector
    kSizesEntry18 = 18,
    kSizesVersion = 19,
    kSizesModes = 22,
    kSizesOptions = 23,
    kSizesEntry30 = 30,
};

struct SimStruct {
    const char* modelName;
    const char* path;
    SimStruct* parent;
    SimStruct* root;
    int32_t sizes[kSsNumSizes];
    uint8_t flags[4];
    const char* errorStatus;
    SsModelInfo* mdlInfo;
    SsStatesInfo* statesInfo;
    void* extension;  // host extension link; absent on a command-line record
    // Ports.
    SsSetNumPorts setNumInputPorts;
    SsSetNumPorts setNumOutputPorts;
    SsSetPortDims setInputPortDims;
    SsSetPortDims setOutputPortDims;
    SsPortRecord* inputs;
    SsPortRecord* outputs;
    // Parameters (command-line call: the fifth right-hand argument on).
    int numParams;
    const mxArray** params;
    // Work vectors and work memory.
    int* iwork;
    double* rwork;
    void** pwork;
    SsWorkMemory workMem;
    SsWorkMemQuery workMemQuery;
    SsWorkMemSize workMemSize;
    void* hostHandle;
    SsMassMatrix massMatrix;
    // Sample times of the block: period, offset and the task of each.
    double* sampleTimes;
    double* offsetTimes;
    int* sampleTimeTaskIds;
    SsMethods methods;
    mxArray* simState;  // SimState value in both directions (flags 144, 145)
    SsBlockError blockError;
    SsRegistered registered;
    void* userData;  // the host's own use
};

// Records the module hands the host through the generic callback.
struct SsIdentifierEntry {  // code 72 table entry, 32 bytes
    const char* text;
    int32_t kind;
    int32_t zero;
    int64_t word;
    const char* model;
};
static_assert(sizeof(SsIdentifierEntry) == 32);
static_assert(offsetof(SsIdentifierEntry, kind) == 8 && offsetof(SsIdentifierEntry, zero) == 12 &&
              offsetof(SsIdentifierEntry, word) == 16 && offsetof(SsIdentifierEntry, model) == 24);
struct SsIdentifierTable {  // code 72
    const char* model;
    const SsIdentifierEntry* entries;
    int count;
};
struct SsUnitRecord {  // code 327
    const char* unit;
    int id;
};
struct SsPairQuery {  // codes 175, 193
    int a;
    int b;
    int out;
};
struct SsPtrQuery {  // codes 303, 305
    void* ptr;
    int out;
};
struct SsPtrValueQuery {  // code 304
    void* ptr;
    int value;
    int out;
};
struct SsTextRecord {  // codes 73, 74
    const char* text;
};
struct SsHeldSignal {  // code 103 (stack-local in the module: copy it)
    int elemSize;
    double* address;
    int zero;
};

// Code-generation writer records: kind kSsCgText carries a const char*, kind kSsCgPair
// an SsCgPair. Pair types 0..10: 0 text, 1 quoted string, 2 identifier, 3 integer,
// 4 real, 5 complex, 6 real vector, 7 complex vector, 8 string vector, 9 real matrix,
// 10 complex matrix.
inline constexpr int kSsCgText = 0;
inline constexpr int kSsCgPair = 1;
struct SsCgPair {
    int type;
    const char* name;
    const void* value;
    int dataTypeId;
    int rows;
    int cols;
};

// Small accessors shared by modules and the driver.
inline SimStruct* ssGetRoot(SimStruct* S) { return S->root ? S->root : S; }
inline int ssGetCompliance(const SimStruct* S) {
    return (S->flags[3] & kSsComplianceMask) >> kSsComplianceShift;
}
inline void ssSetCompliance(SimStruct* S, int v) {
    S->flags[3] = static_cast<uint8_t>((S->flags[3] & ~kSsComplianceMask) |
                                       ((v << kSsComplianceShift) & kSsComplianceMask));
}
