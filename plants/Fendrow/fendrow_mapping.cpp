// The Fendrow model's mapping record.
#include "plants/Fendrow/fendrow_mapping.h"

#include "plants/Fendrow/fendrow_model.h"

namespace {

// Block path shared by entries 2 and 3, the converter's two filter states; the newline is part of
// the path string.
constexpr const char* kConverter = "Fendrow/Signal-PS\nConverter";

// Dimension entries: 0 scalar, 1 one-element column, 2 and 3 the work pieces of two and
// thirteen reals.
const MrMapDims kDims[] = {
    {2, kMrMapScalar}, {2, kMrMapScalar}, {2, kMrMapColumn2}, {2, kMrMapColumn13}};

// Reorders its arguments for mr_map_continuous and fixes the last one at 1 for every continuous
// entry; x is the host-state index, so entry 6 (i_L, x = 2) pairs with mr_map_state(2) in
// kTargets.
constexpr MrMapStateEntry state(int32_t k, const char* name, const char* path, int32_t x) {
    return mr_map_continuous(k, x, name, path, 1);
}

// Each entry's first argument equals its place in this array; a discrete entry's last argument
// picks its kDims row, so entries 4 and 5 take the two- and thirteen-real rows.
const MrMapStateEntry kEntries[kFendrowMapped] = {
    mr_map_discrete(0, "Discrete", 0),
    mr_map_discrete(1, "FirstOutput", 0),
    state(2, "Fendrow.Signal_PS_Converter.outputFiltered_727380233_0", kConverter, 0),
    state(3, "Fendrow.Signal_PS_Converter.outputFiltered_727380233_1", kConverter, 1),
    mr_map_discrete(4, "Discrete", 2),
    mr_map_discrete(5, "Discrete", 3),
    state(6, "Fendrow.DC_Motor.i_L", "Fendrow/DC Motor", 2),
    state(7, "Fendrow.Rotational_Spring.phi", "Fendrow/Rotational Spring", 3),
    state(8, "Fendrow.Ideal_Rotational_Motion_Sensor.phi", "Fendrow/Ideal Rotational Motion Sensor",
          4),
    state(9, "Fendrow.Inertia3.w", "Fendrow/Inertia3", 5),
    state(10, "Fendrow.Ideal_Rotational_Motion_Sensor3.phi",
          "Fendrow/Ideal Rotational Motion Sensor3", 6),
};

// Entry k's data: work pieces by their place in the SimState table, host states by index.
const MrMapTarget kTargets[kFendrowMapped] = {
    mr_map_piece(0), mr_map_piece(1), mr_map_state(0), mr_map_state(1),
    mr_map_piece(2), mr_map_piece(3), mr_map_state(2), mr_map_state(3),
    mr_map_state(4), mr_map_state(5), mr_map_state(6),
};

constexpr uint32_t kMappingChecksum[4] = {0x9C2E4A17u, 0x5B8F03D6u, 0xE7146CA9u, 0x21D95B3Fu};
int32_t g_logging_flags[2];

// One map for all instances: every Fendrow_mapping_init call passes its address, and only the
// record differs.
MrStaticMap g_map = mr_static_map(kEntries, kFendrowMapped, kDims, kMrMapContinuous,
                                  kMappingChecksum, g_logging_flags);

}  // namespace

MrModelMappingInfo* Fendrow_mapping_init(MrTargetRecords* r, MrFendrowMapping* record) {
    // The SimState layout's piece table is what gives each mr_map_piece place in kTargets its
    // place in the work, so record must be this instance's own plant record.
    return mr_mapping_fill(r, Fendrow_simstate_layout(), &g_map, kTargets, record);
}
