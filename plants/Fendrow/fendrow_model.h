// The Fendrow module over the target frame: the motor-and-disk network as a state-holding
// simulator and an output-only one, and the input filter of the voltage command's Signal-PS
// converter before them (two states of its own ahead of the network's five).
#pragma once
#include <cstdint>

#include "bridge/mr_target.h"
#include "bridge/mr_target_instance.h"
#include "bridge/sfcn_frame.h"
#include "plants/Fendrow/fendrow_mapping.h"

inline constexpr const char* kFendrowNetwork = "Fendrow/Solver Configuration_1";

// Block I/O words (all 33 are saved).
enum FendrowWord : int32_t {
    kFendrowVoltage = 0,  // 0-3: network input port 0: filtered voltage, rate, acceleration, 0
    kFendrowSwitch = 4,   // 4-7: network input port 1: u1, 0, 0, 0
    kFendrowOutA = 8,     // 8-26: the simulation instance's 19 outputs (its packed state)
    kFendrowOutB = 27,    // 27-32: motor current, motor angle, motor speed, disk angle, disk
                          // speed, sensed voltage
    kFendrowBlockIo = 33,
};
inline constexpr int32_t kFendrowCurrent = kFendrowOutB;        // to output port 1
inline constexpr int32_t kFendrowDiskAngle = kFendrowOutB + 3;  // to output port 0

// Host states: the filter's two, then the network's x0 to x4 (motor current, spring
// deformation, motor angle, disk speed, disk angle).
inline constexpr int32_t kFendrowFilterStates = 2;
inline constexpr int32_t kFendrowStates = 7;
// The network instance's work areas: 13 reals (the linearisation point x*, u*) and the switch
// mode.
inline constexpr int32_t kFendrowModeArea = 13;

// The plant's record after the frame's records in the work memory.
struct MrFendrowWork {
    double kept0;         // saved, kept 0
    double first_output;  // 0 until the first outputs call has started the filter, then 1
    uint8_t kept2[16];
    uint8_t kept7;
    uint8_t kept8;
    // Handed to the host at run-time set-up.
    MrFendrowMapping mapping;
};

// The solver configuration the network gateway builds with.
const NeSolverConfig& Fendrow_solver_config();
const MrTargetModel& Fendrow_target_model();
const MrTargetSimState& Fendrow_simstate_layout();
SfcnFrame Fendrow_module_frame();
