// The Pellisand module over the target frame: the pitch axis mechanism as one network with a
// state-holding simulator and an output-only one, and the model's signal flow before them
// (the propeller force law with its held sign).
#pragma once
#include <cstdint>

#include "bridge/mr_target.h"
#include "bridge/mr_target_instance.h"
#include "bridge/sfcn_frame.h"
#include "plants/Pellisand/pellisand_mapping.h"

inline constexpr const char* kPellisandNetwork = "Pellisand/Pivot/Solver Configuration_1";

// Block I/O words (the first 8 are saved; word 8 takes the output object's q on its way to the
// output port).
enum PellisandWord : int32_t {
    kPellisandNegU = 0,   // -u
    kPellisandSign = 1,   // held sign of -u
    kPellisandForce = 2,  // 2-5: mechanism input port 0, the external force
    kPellisandOutA = 6,   // 6-7: the simulation instance's outputs
    kPellisandSaved = 8,
    kPellisandQ = 8,
    kPellisandBlockIo = 9,
};

// The plant's record after the frame's records in the work memory.
struct MrPellisandWork {
    uint8_t kept0[16];  // saved, kept 0
    int32_t sign;       // sign mode of -u
    uint8_t kept6;
    uint8_t kept7;
    int32_t tid1;  // top-model task id of rate 1
    double held;   // previous value of the held sign (word 1)
    // Handed to the host at run-time set-up.
    MrPellisandMapping mapping;
};

// The signal flow before the simulators: -u, its held sign (when sample holds) and the force
// 0.0028 u^2 with the sign of -u.
void Pellisand_force_law(double u, bool sample, MrPellisandWork* w, double* block_io);

const MrTargetModel& Pellisand_target_model();
const MrTargetSimState& Pellisand_simstate_layout();
SfcnFrame Pellisand_module_frame();
