// The Tarnwick model's mapping record.
#include "plants/Tarnwick/tarnwick_mapping.h"

#include "plants/Tarnwick/tarnwick_model.h"

namespace {

// Paths shared by several entries; the converter and solver paths contain a newline as part of the
// block name.
constexpr const char* kConverter = "Tarnwick/Signal-PS\nConverter";
constexpr const char* kSolver = "Tarnwick/Solver\nConfiguration";
constexpr const char* kJoint = "Tarnwick/Revolute Joint";

// Dimension entries: 0 scalar, 1 one-element column, 2 and 3 the work pieces of two and
// thirteen reals.
const MrMapDims kDims[] = {
    {2, kMrMapScalar}, {2, kMrMapColumn1}, {2, kMrMapColumn2}, {2, kMrMapColumn13}};

// Puts the host state index x after k, the order mr_map_continuous takes, and fixes its last
// argument at 1; entry 7 calls mr_map_continuous directly because it needs 0 there.
constexpr MrMapStateEntry state(int32_t k, const char* name, const char* path, int32_t x) {
    return mr_map_continuous(k, x, name, path, 1);
}

// Entries pair with kTargets by position: each state entry's x equals the state index its target
// names (entry 2 and state 2, entry 13 and state 0), and dimension indices 2 and 3 go with the 16-
// and 104-byte pieces kept4, kept6 and modes_c.
const MrMapStateEntry kEntries[kTarnwickMapped] = {
    mr_map_discrete(0, "Discrete", 0),
    mr_map_discrete(1, "FirstOutput", 0),
    state(2, "Tarnwick.Signal_PS_Converter.outputFiltered_939268411_0", kConverter, 2),
    state(3, "Tarnwick.Signal_PS_Converter.outputFiltered_939268411_1", kConverter, 3),
    mr_map_discrete(4, "Discrete", 2),
    mr_map_discrete(5, "Discrete", 0),
    mr_map_discrete(6, "FirstOutput", 0),
    mr_map_continuous(7, 4, "Tarnwick.outputFiltered_1616329307_0", kSolver, 0),
    mr_map_discrete(8, "Discrete", 2),
    mr_map_discrete(9, "Discrete", 3),
    state(10, "Tarnwick.DC_Motor.i_L", "Tarnwick/DC Motor", 5),
    state(11, "Tarnwick.Ideal_Rotational_Motion_Sensor.phi",
          "Tarnwick/Ideal Rotational Motion Sensor", 6),
    state(12, "ir_input_derivative_0", "", 7),
    state(13, "Tarnwick.Revolute_Joint.Rz.q", kJoint, 0),
    state(14, "Tarnwick.Revolute_Joint.Rz.w", kJoint, 1),
};

// Entry k's data: work pieces by their place in the SimState table, host states by index.
const MrMapTarget kTargets[kTarnwickMapped] = {
    mr_map_piece(0), mr_map_piece(1), mr_map_state(2), mr_map_state(3), mr_map_piece(4),
    mr_map_piece(2), mr_map_piece(3), mr_map_state(4), mr_map_piece(6), mr_map_piece(5),
    mr_map_state(5), mr_map_state(6), mr_map_state(7), mr_map_state(0), mr_map_state(1),
};

constexpr uint32_t kMappingChecksum[4] = {0x4E1B7C29u, 0xA3D0586Eu, 0x17F2C9B4u, 0xC86A0E53u};
// Two logging flag words handed to the static map; at namespace scope they start at zero.
int32_t g_logging_flags[2];

// Built once during static initialisation over the entries, dimensions, checksum and flags, and
// shared by every instance's record.
MrStaticMap g_map = mr_static_map(kEntries, kTarnwickMapped, kDims, kMrMapContinuous,
                                  kMappingChecksum, g_logging_flags);

}  // namespace

// Resolves each target against the records r and the SimState layout, so it can run only once r
// exists and the frame has set up its work memory.
MrModelMappingInfo* Tarnwick_mapping_init(MrTargetRecords* r, MrTarnwickMapping* record) {
    return mr_mapping_fill(r, Tarnwick_simstate_layout(), &g_map, kTargets, record);
}
