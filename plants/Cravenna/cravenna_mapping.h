#pragma once
// The Cravenna model's mapping record: its static map and the instance's data addresses.
#include "bridge/mr_mapping.h"

inline constexpr int kCravennaMapped = 4;
using MrCravennaMapping = MrMappingRecord<kCravennaMapped>;

// Fills the instance's record (in its plant record) after the frame's initialisation.
MrModelMappingInfo* Cravenna_mapping_init(MrTargetRecords* r, MrCravennaMapping* record);
