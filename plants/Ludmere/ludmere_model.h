// The Ludmere module over the target frame: the seesaw mechanism as one network with a
// state-holding simulator and an output-only one, and the input filter of the Signal-PS
// converter before them (two states of its own ahead of the mechanism's four).
#pragma once
#include <cstdint>

#include "bridge/mr_target.h"
#include "bridge/mr_target_instance.h"
#include "bridge/sfcn_frame.h"
#include "plants/Ludmere/ludmere_mapping.h"

inline constexpr const char* kLudmereNetwork = "Ludmere/Solver Configuration_1";

// Block I/O words (all 13 are saved).
enum LudmereWord : int32_t {
    kLudmereInput = 0,  // 0-3: mechanism input: filtered angle, rate, acceleration, 0
    kLudmereOutA = 4,   // 4-7: the simulation instance's outputs
    kLudmereOutB = 8,   // 8-12: the output object's outputs; word 8 goes to the output port
    kLudmereBlockIo = 13,
};

// Host states: the filter's two, then the mechanism's (Px, Py, vx, vy).
inline constexpr int32_t kLudmereFilterStates = 2;
inline constexpr int32_t kLudmereStates = 6;

// The plant's record after the frame's records in the work memory.
struct MrLudmereWork {
    double kept0;         // saved, kept 0
    double first_output;  // 0 until the first outputs call has started the filter, then 1
    uint8_t kept6;
    uint8_t kept7;
    // 1 once this run has warned that the brick left the board (not saved).
    uint8_t warned_off_board;
    // Handed to the host at run-time set-up.
    MrLudmereMapping mapping;
};

const MrTargetModel& Ludmere_target_model();
const MrTargetSimState& Ludmere_simstate_layout();
SfcnFrame Ludmere_module_frame();
