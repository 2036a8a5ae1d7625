#pragma once
// A heap copy of a block's work record: the simulators' work words and the plant's record.
// The simulator handles stay as they are: they are the block's live leases, and putting back
// an older handle would call through a simulator that may be gone.
#include <cstddef>

#include "bridge/mr_target.h"

struct MrDWorkBackup;

// A new copy of the work record of r with a plant record of plant_bytes; NULL when the heap
// cannot hold it.
MrDWorkBackup* mr_target_backup_dwork(MrTargetRecords* r, size_t plant_bytes);
// Copies the backup back into r; false (r unchanged) when the backup is of another layout.
bool mr_target_restore_dwork(MrTargetRecords* r, size_t plant_bytes, const MrDWorkBackup* backup);
void mr_target_free_dwork_backup(MrDWorkBackup* backup);
