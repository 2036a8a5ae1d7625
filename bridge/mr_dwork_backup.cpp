/*
 * Takes a heap snapshot of a block's work record and puts it back. The snapshot holds one real
 * work word and one int work word per simulator slot, plus a byte copy of the plant's work record.
 * mr_target_backup_dwork builds the snapshot. mr_target_restore_dwork writes it back only when the
 * slot count and the plant size match. mr_target_free_dwork_backup releases it.
 */
#include "bridge/mr_dwork_backup.h"

#include <cstring>
#include <new>
#include <vector>

#include "bridge/mr_target_instance.h"

struct MrDWorkBackup {
    std::vector<double> real_work;
    std::vector<int32_t> int_work;
    std::vector<unsigned char> plant;
};

MrDWorkBackup* mr_target_backup_dwork(MrTargetRecords* r, size_t plant_bytes) {
    if (r == nullptr || r->model == nullptr) return nullptr;
    auto* b = new (std::nothrow) MrDWorkBackup;
    if (b == nullptr) return nullptr;
    // If push_back or assign fails to allocate, the half-built copy is deleted and NULL is
    // returned, the same as when new fails.
    try {
        for (int32_t k = 0; k < r->simulator_count; ++k) {
            b->real_work.push_back(r->slots[k].real_work);
            b->int_work.push_back(r->slots[k].int_work);
        }
        const auto* p = static_cast<const unsigned char*>(mr_target_plant_work(r));
        b->plant.assign(p, p + plant_bytes);
    } catch (const std::bad_alloc&) {
        delete b;
        return nullptr;
    }
    return b;
}

bool mr_target_restore_dwork(MrTargetRecords* r, size_t plant_bytes, const MrDWorkBackup* b) {
    if (r == nullptr || r->model == nullptr || b == nullptr ||
        b->real_work.size() != static_cast<size_t>(r->simulator_count) ||
        b->plant.size() != plant_bytes)
        return false;
    for (int32_t k = 0; k < r->simulator_count; ++k) {
        r->slots[k].real_work = b->real_work[k];
        r->slots[k].int_work = b->int_work[k];
    }
    if (!b->plant.empty()) std::memcpy(mr_target_plant_work(r), b->plant.data(), b->plant.size());
    return true;
}

void mr_target_free_dwork_backup(MrDWorkBackup* b) { delete b; }
