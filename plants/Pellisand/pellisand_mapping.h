#pragma once
// The Pellisand model's mapping record: its static map and the instance's data addresses.
#include "bridge/mr_mapping.h"

inline constexpr int kPellisandMapped = 3;
using MrPellisandMapping = MrMappingRecord<kPellisandMapped>;

// Fills the instance's record (in its plant record) after the frame's initialisation.
MrModelMappingInfo* Pellisand_mapping_init(MrTargetRecords* r, MrPellisandMapping* record);
