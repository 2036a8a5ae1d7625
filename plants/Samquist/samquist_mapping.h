#pragma once
// The Samquist model's mapping record: its static map and the instance's data addresses.
#include "bridge/mr_mapping.h"

inline constexpr int kSamquistMapped = 12;
using MrSamquistMapping = MrMappingRecord<kSamquistMapped>;

// Fills the instance's record (in its plant record) after the frame's initialisation.
MrModelMappingInfo* Samquist_mapping_init(MrTargetRecords* r, MrSamquistMapping* record);
