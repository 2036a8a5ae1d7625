#pragma once
// The Obrelle model's real-time record, handed to the host at run-time set-up: its static map
// (the three saved work pieces and the four mechanism states) and the instance's state
// pointers and task block.
#include "bridge/mr_mapping.h"

inline constexpr int kObrelleMapped = 7;

struct MrObrelleModelRecord {
    MrMappingRecord<kObrelleMapped> mapping;
    void* spare[7];  // the record's spare block, kept 0
};

// Fills the instance's record (in its plant record) after the frame's initialisation; the
// address to hand over.
MrModelMappingInfo* mr_Obrelle_InitializeModelRecord(MrTargetRecords* r,
                                                     MrObrelleModelRecord* record);
