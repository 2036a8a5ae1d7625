// The Pellisand model's mapping record.
#include "plants/Pellisand/pellisand_mapping.h"

#include "plants/Pellisand/pellisand_model.h"

namespace {

constexpr const char* kJoint = "Pellisand/Revolute Joint 1";

// Dimension entries: 0 the work piece of two reals, 1 a one-element column.
const MrMapDims kDims[] = {{2, kMrMapColumn2}, {2, kMrMapScalar}};

const MrMapStateEntry kEntries[kPellisandMapped] = {
    mr_map_discrete(0, "", 0),
    mr_map_continuous(1, 0, "Pellisand.Revolute_Joint_1.Rz.q", kJoint, 1),
    mr_map_continuous(2, 1, "Pellisand.Revolute_Joint_1.Rz.w", kJoint, 1),
};

// Entry k's data: the work piece by its place in the SimState table, host states by index.
const MrMapTarget kTargets[kPellisandMapped] = {mr_map_piece(0), mr_map_state(0), mr_map_state(1)};

constexpr uint32_t kMappingChecksum[4] = {0x71C4E09Au, 0x0D3B8F56u, 0xA89265C1u, 0x5E07B3D4u};
int32_t g_logging_flags[2];

MrStaticMap g_map = mr_static_map(kEntries, kPellisandMapped, kDims, kMrMapContinuous,
                                  kMappingChecksum, g_logging_flags);

}  // namespace

MrModelMappingInfo* Pellisand_mapping_init(MrTargetRecords* r, MrPellisandMapping* record) {
    return mr_mapping_fill(r, Pellisand_simstate_layout(), &g_map, kTargets, record);
}
