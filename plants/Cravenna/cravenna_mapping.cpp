// The Cravenna model's mapping record.
#include "plants/Cravenna/cravenna_mapping.h"

#include "plants/Cravenna/cravenna_model.h"

namespace {

constexpr const char* kJoint = "Cravenna/Revolute Joint 1";

// Dimension entries: 0 the work pieces of two reals, 1 a one-element column.
const MrMapDims kDims[] = {{2, kMrMapColumn2}, {2, kMrMapScalar}};

const MrMapStateEntry kEntries[kCravennaMapped] = {
    mr_map_discrete(0, "", 0),
    mr_map_discrete(1, "", 0),
    mr_map_continuous(2, 0, "Cravenna.Revolute_Joint_1.Rz.q", kJoint, 1),
    mr_map_continuous(3, 1, "Cravenna.Revolute_Joint_1.Rz.w", kJoint, 1),
};

// Entry k's data: work pieces by their place in the SimState table, host states by index.
const MrMapTarget kTargets[kCravennaMapped] = {mr_map_piece(0), mr_map_piece(1), mr_map_state(0),
                                               mr_map_state(1)};

constexpr uint32_t kMappingChecksum[4] = {0x3F86D215u, 0xB40C97E2u, 0x6A5E1D38u, 0xD2F7408Bu};
int32_t g_logging_flags[2];

MrStaticMap g_map = mr_static_map(kEntries, kCravennaMapped, kDims, kMrMapContinuous,
                                  kMappingChecksum, g_logging_flags);

}  // namespace

MrModelMappingInfo* Cravenna_mapping_init(MrTargetRecords* r, MrCravennaMapping* record) {
    return mr_mapping_fill(r, Cravenna_simstate_layout(), &g_map, kTargets, record);
}
