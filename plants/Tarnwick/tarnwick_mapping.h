#pragma once
// The Tarnwick model's mapping record: its static map and the instance's data addresses.
#include "bridge/mr_mapping.h"

inline constexpr int kTarnwickMapped = 15;
using MrTarnwickMapping = MrMappingRecord<kTarnwickMapped>;

// Fills the instance's record (in its plant record) after the frame's initialisation.
MrModelMappingInfo* Tarnwick_mapping_init(MrTargetRecords* r, MrTarnwickMapping* record);
