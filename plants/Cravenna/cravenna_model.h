// The Cravenna module over the target frame: the yaw axis mechanism as one network with a
// state-holding simulator and an output-only one, and the model's signal flow around them
// (the propeller and plate-drag force laws with their held signs).
#pragma once
#include <cstdint>

#include "bridge/mr_target.h"
#include "bridge/mr_target_instance.h"
#include "bridge/sfcn_frame.h"
#include "plants/Cravenna/cravenna_mapping.h"

inline constexpr const char* kCravennaNetwork = "Cravenna/Pivot/Solver Configuration_1";

// Block I/O words (the first 14 are saved; the rest is the output object's input copy).
enum CravennaWord : int32_t {
    kCravennaOutA = 0,        // 0-1: the simulation instance's outputs
    kCravennaQ = 2,           // output object: q (to output port 0)
    kCravennaW = 3,           // output object: w
    kCravennaSignU = 4,       // held sign of u
    kCravennaSignW = 5,       // held sign of w
    kCravennaDrag = 6,        // 6-9: mechanism input port 0, the plate drag force
    kCravennaPropeller = 10,  // 10-13: mechanism input port 1, the propeller force
    kCravennaSaved = 14,
    kCravennaInputsB = 14,  // 14-23: words 6-13, then words 0-1
    kCravennaBlockIo = 24,
};

// The plant's record after the frame's records in the work memory.
struct MrCravennaWork {
    uint8_t kept0[16];  // saved, kept 0
    uint8_t kept1[16];
    int32_t sign_u;  // sign modes of u and w
    int32_t sign_w;
    uint8_t kept8;
    uint8_t kept9;
    int32_t tid1;   // top-model task id of rate 1
    double held_w;  // previous values of the held signs (words 5 and 4)
    double held_u;
    // Handed to the host at run-time set-up.
    MrCravennaMapping mapping;
};

// The signal flow after the simulators: held signs (when sample holds) and the two forces.
void Cravenna_force_laws(double u, bool sample, MrCravennaWork* w, double* block_io);

const MrTargetModel& Cravenna_target_model();
const MrTargetSimState& Cravenna_simstate_layout();
SfcnFrame Cravenna_module_frame();
