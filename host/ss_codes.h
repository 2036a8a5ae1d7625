#pragma once
// Numbers the host and the modules agree on: method flags and generic-callback codes.
// The values are the host's; only these names are used on either side of the boundary.

// Method flags: the fourth right-hand argument of a method call (0 is the flag-0
// initialisation). The name is the method the flag calls.
enum SsMethodFlag : int {
    kSsFlagInitialize = 0,
    kSsFlagInitializeSampleTimes = 101,
    kSsFlagTimeOfNextVarHit = 103,
    kSsFlagOutputs = 104,
    kSsFlagUpdate = 105,
    kSsFlagDerivatives = 106,
    kSsFlagTerminate = 107,
    kSsFlagZeroCrossings = 108,
    kSsFlagSetWorkWidths = 111,
    kSsFlagCheckParameters = 112,
    kSsFlagSetInputPortDataType = 113,
    kSsFlagSetOutputPortDataType = 114,
    kSsFlagSetInputPortWidth = 115,
    kSsFlagSetOutputPortWidth = 116,
    kSsFlagStart = 117,
    kSsFlagProcessParameters = 118,
    kSsFlagSetInputPortComplexSignal = 120,
    kSsFlagSetOutputPortComplexSignal = 121,
    kSsFlagSetInputPortSampleTime = 122,
    kSsFlagSetOutputPortSampleTime = 123,
    kSsFlagSetInputPortDimensionInfo = 126,
    kSsFlagSetOutputPortDimensionInfo = 127,
    kSsFlagSetInputPortFrameData = 128,
    kSsFlagProjection = 129,
    kSsFlagSetDefaultPortDimensionInfo = 131,
    kSsFlagSetDefaultPortDataTypes = 132,
    kSsFlagSetDefaultPortComplexSignals = 133,
    kSsFlagMassMatrix = 136,
    kSsFlagForcingFunction = 137,
    kSsFlagInitializePropagationPass = 142,
    kSsFlagGetSimState = 144,
    kSsFlagSetSimState = 145,
    kSsFlagInitSystemMatrices = 146,
    kSsFlagSetInputPortSymbolicDimensions = 149,
    kSsFlagSetOutputPortSymbolicDimensions = 150,
    kSsFlagSetupRuntimeResources = 151,
    kSsFlagCleanupRuntimeResources = 152,
};

// Generic-callback codes: the second argument of SsModelInfo::genericFcn. A name says what
// the modules use the code for; where the host's meaning is opaque the name keeps the number.
enum SsGenericCode : int {
    kSsGcbMappingInfo = 64,        // pointer: the model's mapping record
    kSsGcbIdentifierTable = 72,    // pointer: SsIdentifierTable; nonzero = accepted
    kSsGcbWorkWidthsText = 73,     // pointer: SsTextRecord, when code 74 answered nonzero
    kSsGcbWorkWidthsQuery = 74,    // pointer: SsTextRecord
    kSsGcbSystemRanWord = 95,      // out: 64-bit word for the model's system-ran record
    kSsGcbSystemTid = 96,          // out: int task id for the model's system-ran record
    kSsGcbHeldSignal = 103,        // index, pointer: SsHeldSignal (the host copies it)
    kSsGcbInputDataType = 106,     // port, pointer: int data type
    kSsGcbOutputDataType = 107,    // port, pointer: int data type
    kSsGcbWorkMemIndex = 132,      // answers the work-memory entry's index (kSsGcbRejected: none)
    kSsGcbOutputPortByte = 141,    // port, pointer: byte
    kSsGcbOutputPortTriple = 142,  // port, pointer: three bytes
    kSsGcbWorkWidthsBegin = 148,   // 1
    kSsGcbSimStateHandover = 152,  // pointer: the SimState value of flag 144
    kSsGcbPairQuery175 = 175,
    kSsGcbZcSignalAdd = 177,             // out: the new entry (-1 without a callback)
    kSsGcbZcSignalName = 178,            // entry, text
    kSsGcbZcSignalWidth = 180,           // entry, int
    kSsGcbZcSignalEventMask = 182,       // entry, int
    kSsGcbZcSignalEventMaskQuery = 183,  // entry, out byte (63 without a callback)
    kSsGcbZcSignalOption184 = 184,       // entry, int
    kSsGcbZcSignalReal = 187,            // entry, out double (-1.0 without a callback)
    kSsGcbZcSignalOption188 = 188,       // entry, int
    kSsGcbPairQuery193 = 193,
    kSsGcbIndexQuery194 = 194,     // out int (-1 without a callback)
    kSsGcbExtensionByteOn = 197,   // pointer: byte 1, when the record has the extension link
    kSsGcbExtensionByteOff = 207,  // pointer: byte 0, likewise
    kSsGcbRegistration229 = 229,
    kSsGcbIdentifierTableProbe = 239,  // pointer: byte (answer unused), before code 72
    kSsGcbHostExtension = 280,         // 1, at flag 0 on a host record with the extension link
    kSsGcbVersionText = 299,           // pointer: the host version text the module was built for
    kSsGcbOption302 = 302,             // byte value
    kSsGcbPortBasedSampleTimes = 323,  // 1, after sizes entry 6 is set
    kSsGcbUnit = 327,                  // port, pointer: SsUnitRecord (id kSsGcbRejected: refused)
    kSsGcbOption340 = 340,             // pointer
    kSsGcbRegistrationStart = 362,     // -1; 0 ends the registration
    kSsGcbDiagnostic = 363,            // pointer: a diagnostic object, in diagnostic mode
};

// What the host answers (or writes) for a request it refuses.
inline constexpr int kSsGcbRejected = -10;
