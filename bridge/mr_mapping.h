#pragma once
// A module's mapping record over the target frame: the instance's record and lists in the
// host's mapping layout, filled over the module's process-wide static map at run-time set-up,
// with data addresses into the instance's own continuous states and saved work pieces.
#include <cstddef>
#include <cstdint>

#include "bridge/mr_target.h"
#include "bridge/mr_target_instance.h"
#include "host/model_mapping.h"

// What the modules' static maps have in common: the protected block, the one data type
// (double), the continuous sample time and the shapes of their elements.
inline constexpr const char* kMrMapBlock = "Block_in_protected_model";
inline constexpr MrMapDataType kMrMapDouble[1] = {{"double", "real_T", 8, 0}};
inline constexpr MrMapSampleTime kMrMapContinuous[1] = {{0.0, 0.0}};
inline constexpr int32_t kMrMapScalar[2] = {1, 1};
// A one-element column: the same shape as a scalar, its own entry where a map lists both.
inline constexpr int32_t kMrMapColumn1[2] = {1, 1};
inline constexpr int32_t kMrMapColumn2[2] = {2, 1};
inline constexpr int32_t kMrMapColumn13[2] = {13, 1};

// Map entries in the protected block: a discrete element (no start state) and a continuous
// state x (its block path given), each using data address k, data type 0, fixed point 0.
constexpr MrMapStateEntry mr_map_discrete(int32_t k, const char* name, int32_t dims,
                                          int32_t sample_time = 0) {
    return {k, -1, kMrMapBlock, name, "", 0, dims, 0, sample_time, 0};
}
constexpr MrMapStateEntry mr_map_continuous(int32_t k, int32_t x, const char* name,
                                            const char* path, int32_t dims,
                                            int32_t sample_time = 0) {
    return {k, x, kMrMapBlock, name, path, 0, dims, 0, sample_time, 1};
}

// A module's static map over the one data type: its entries, the length of the data-address
// list, the dimension and sample-time entries, the checksum words and the logging flags.
template <size_t E, size_t D, size_t T, size_t F>
constexpr MrStaticMap mr_static_map(const MrMapStateEntry (&entries)[E], int32_t addresses,
                                    const MrMapDims (&dims)[D],
                                    const MrMapSampleTime (&sample_times)[T],
                                    const uint32_t (&checksum)[4], int32_t (&flags)[F]) {
    return {entries,
            static_cast<int32_t>(E),
            addresses,
            kMrMapDouble,
            1,
            dims,
            static_cast<int32_t>(D),
            sample_times,
            static_cast<int32_t>(T),
            "float",
            {checksum[0], checksum[1], checksum[2], checksum[3]},
            nullptr,
            {static_cast<int32_t>(F), flags}};
}

// Where one data address points: a host continuous state, or a work piece (entry of the
// plant's SimState table of pieces).
enum class MrMapTargetKind : uint8_t { State, Piece };
struct MrMapTarget {
    MrMapTargetKind kind;
    int32_t index;
};
constexpr MrMapTarget mr_map_state(int32_t k) { return {MrMapTargetKind::State, k}; }
constexpr MrMapTarget mr_map_piece(int32_t k) { return {MrMapTargetKind::Piece, k}; }

// The record and its fixed lists; the data addresses follow it (MrMappingRecord).
struct MrMappingCore {
    MrModelMappingInfo info;
    MrInstanceLogging logging;
    void* var_dims[1];
    void* log_pointers[2];
    void* system_ran[2];     // the code-95 word, 0
    int32_t system_tids[2];  // the code-96 int, the task id
    int32_t task_id;
};
template <int N>
struct MrMappingRecord {
    MrMappingCore core;
    void* addresses[N];
};

// Fills the record over the static map (version 1, no path, no children, one NULL var-dims
// entry, NULL logging pointers, the task record of the frame's codes 95 and 96 and task id),
// sets the map's logging pointer and clears its flags, and binds the data addresses.
MrModelMappingInfo* mr_mapping_fill(MrTargetRecords* r, const MrTargetSimState& layout,
                                    MrStaticMap* map, const MrMapTarget* targets,
                                    MrMappingCore* core, void** addresses);

template <int N>
MrModelMappingInfo* mr_mapping_fill(MrTargetRecords* r, const MrTargetSimState& layout,
                                    MrStaticMap* map, const MrMapTarget (&targets)[N],
                                    MrMappingRecord<N>* record) {
    return mr_mapping_fill(r, layout, map, targets, &record->core, record->addresses);
}
