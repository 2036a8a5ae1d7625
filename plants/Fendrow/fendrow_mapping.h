#pragma once
// The Fendrow model's mapping record: its static map and the instance's data addresses.
#include "bridge/mr_mapping.h"

inline constexpr int kFendrowMapped = 11;
using MrFendrowMapping = MrMappingRecord<kFendrowMapped>;

// Fills the instance's record (in its plant record) after the frame's initialisation.
MrModelMappingInfo* Fendrow_mapping_init(MrTargetRecords* r, MrFendrowMapping* record);
