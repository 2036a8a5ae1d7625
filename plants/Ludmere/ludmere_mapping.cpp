// The Ludmere model's mapping record.
#include "plants/Ludmere/ludmere_mapping.h"

#include "plants/Ludmere/ludmere_model.h"

namespace {

constexpr const char* kConverter = "Ludmere/Signal-PS\nConverter";
constexpr const char* kJoint = "Ludmere/Rectangular Joint";

const MrMapDims kDims[] = {{2, kMrMapScalar}};

// State k uses data address k + 2.
constexpr MrMapStateEntry state(int32_t k, const char* name, const char* path) {
    return mr_map_continuous(k + 2, k, name, path, 0);
}

const MrMapStateEntry kEntries[kLudmereMapped] = {
    state(0, "Ludmere.Signal_PS_Converter.outputFiltered_2018881178_0", kConverter),
    state(1, "Ludmere.Signal_PS_Converter.outputFiltered_2018881178_1", kConverter),
    state(2, "Ludmere.Rectangular_Joint.Px.p", kJoint),
    state(3, "Ludmere.Rectangular_Joint.Py.p", kJoint),
    state(4, "Ludmere.Rectangular_Joint.Px.v", kJoint),
    state(5, "Ludmere.Rectangular_Joint.Py.v", kJoint),
};

// The two leading addresses are the work data's first two words (kept 0, the first-output
// flag), then the six states.
const MrMapTarget kTargets[kLudmereAddresses] = {
    mr_map_piece(0), mr_map_piece(1), mr_map_state(0), mr_map_state(1),
    mr_map_state(2), mr_map_state(3), mr_map_state(4), mr_map_state(5),
};

constexpr uint32_t kMappingChecksum[4] = {0xC5190E7Bu, 0x2B6DA843u, 0x94F3571Cu, 0x08AE2D96u};
int32_t g_logging_flags[2];

MrStaticMap g_map = mr_static_map(kEntries, kLudmereAddresses, kDims, kMrMapContinuous,
                                  kMappingChecksum, g_logging_flags);

}  // namespace

MrModelMappingInfo* Ludmere_mapping_init(MrTargetRecords* r, MrLudmereMapping* record) {
    return mr_mapping_fill(r, Ludmere_simstate_layout(), &g_map, kTargets, record);
}
