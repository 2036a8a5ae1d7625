#pragma once
// The Ludmere model's mapping record: its static map and the instance's data addresses.
#include "bridge/mr_mapping.h"

// Six mapped states; their data addresses follow two of the work data's.
inline constexpr int kLudmereMapped = 6;
inline constexpr int kLudmereAddresses = 8;
using MrLudmereMapping = MrMappingRecord<kLudmereAddresses>;

// Fills the instance's record (in its plant record) after the frame's initialisation.
MrModelMappingInfo* Ludmere_mapping_init(MrTargetRecords* r, MrLudmereMapping* record);
