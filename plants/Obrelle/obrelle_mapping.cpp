// The Obrelle model's real-time record.
#include "plants/Obrelle/obrelle_mapping.h"

#include "plants/Obrelle/obrelle_model.h"

namespace {

constexpr const char* kJoint1 = "Obrelle/Revolute Joint 1";
constexpr const char* kJoint2 = "Obrelle/Revolute Joint 2";

// Dimension entries: 0 the 16-byte work pieces (two reals), 1 a one-element column.
const MrMapDims kDims[] = {{2, kMrMapColumn2}, {2, kMrMapColumn1}};

const MrMapStateEntry kEntries[kObrelleMapped] = {
    mr_map_discrete(0, "", 0),
    mr_map_discrete(1, "", 0),
    mr_map_discrete(2, "", 0),
    mr_map_continuous(3, 0, "Obrelle.Revolute_Joint_1.Rz.q", kJoint1, 1),
    mr_map_continuous(4, 1, "Obrelle.Revolute_Joint_1.Rz.w", kJoint1, 1),
    mr_map_continuous(5, 2, "Obrelle.Revolute_Joint_2.Rz.q", kJoint2, 1),
    mr_map_continuous(6, 3, "Obrelle.Revolute_Joint_2.Rz.w", kJoint2, 1),
};

// The state pointers: the third, second and first work pieces (entries of the SimState table),
// then the four continuous states.
const MrMapTarget kTargets[kObrelleMapped] = {mr_map_piece(2), mr_map_piece(1), mr_map_piece(0),
                                              mr_map_state(0), mr_map_state(1), mr_map_state(2),
                                              mr_map_state(3)};

constexpr uint32_t kMappingChecksum[4] = {0x9C2E57A1u, 0x41D8B60Fu, 0xE7130C9Au, 0x2B6F84D3u};
// The model's two process-wide words that every initialise clears.
int32_t g_logging_flags[2];

MrStaticMap g_map = mr_static_map(kEntries, kObrelleMapped, kDims, kMrMapContinuous,
                                  kMappingChecksum, g_logging_flags);

}  // namespace

MrModelMappingInfo* mr_Obrelle_InitializeModelRecord(MrTargetRecords* r,
                                                     MrObrelleModelRecord* record) {
    MrModelMappingInfo* m =
        mr_mapping_fill(r, Obrelle_simstate_layout(), &g_map, kTargets, &record->mapping);
    for (void*& w : record->spare) w = nullptr;
    m->logPointers = record->spare;
    return m;
}
