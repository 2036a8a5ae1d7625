// The Samquist model's mapping record.
#include "plants/Samquist/samquist_mapping.h"

#include "plants/Samquist/samquist_model.h"

namespace {

// Dimension entries: 0 the unit delay's state, 1 a change-tracking record of two reals,
// 2 a one-element column.
const MrMapDims kDims[] = {{2, kMrMapScalar}, {2, kMrMapColumn2}, {2, kMrMapScalar}};
// Sample-time entries: 0 the unit delay's rate, 1 continuous.
const MrMapSampleTime kSampleTimes[] = {{0.01, 0.0}, {0.0, 0.0}};

constexpr MrMapStateEntry state(int32_t k, const char* name, const char* path) {
    return mr_map_continuous(k + 3, k, name, path, 2, 1);
}

const MrMapStateEntry kEntries[kSamquistMapped] = {
    mr_map_discrete(0, "DSTATE", 0, 0),
    mr_map_discrete(1, "Discrete", 1, 1),
    mr_map_discrete(2, "Discrete", 1, 1),
    state(0, "Samquist.Thermal_Mass.T", "Samquist/Thermal Mass"),
    state(1, "Samquist.Thermal_Resistor.T", "Samquist/Thermal Resistor"),
    state(2, "Samquist.Conductive_Heat_Transfer.Q", "Samquist/Conductive Heat Transfer"),
    state(3, "Samquist.Thermal_Mass1.T", "Samquist/Thermal Mass1"),
    state(4, "Samquist.Controlled_Voltage_Source.i", "Samquist/Controlled Voltage Source"),
    state(5, "Samquist.Radiative_Heat_Transfer.Q", "Samquist/Radiative Heat Transfer"),
    state(6, "Samquist.Thermal_Resistor.Q", "Samquist/Thermal Resistor"),
    state(7, "ir_dummy_derivative_0", ""),
    state(8, "ir_replaced_dot_0", ""),
};

// The first three pieces of the SimState table (the unit delay's state and the two
// change-tracking records), then the nine states in order.
const MrMapTarget kTargets[kSamquistMapped] = {
    mr_map_piece(0), mr_map_piece(1), mr_map_piece(2), mr_map_state(0),
    mr_map_state(1), mr_map_state(2), mr_map_state(3), mr_map_state(4),
    mr_map_state(5), mr_map_state(6), mr_map_state(7), mr_map_state(8),
};

constexpr uint32_t kMappingChecksum[4] = {0x6D2A91F4u, 0xE3B5074Cu, 0x1F8C62A7u, 0xB0495DE1u};
int32_t g_logging_flags[2];

MrStaticMap g_map = mr_static_map(kEntries, kSamquistMapped, kDims, kSampleTimes, kMappingChecksum,
                                  g_logging_flags);

}  // namespace

MrModelMappingInfo* Samquist_mapping_init(MrTargetRecords* r, MrSamquistMapping* record) {
    return mr_mapping_fill(r, Samquist_simstate_layout(), &g_map, kTargets, record);
}
