// The Samquist module over the target frame: the heated box's thermal network as a state
// simulator and an output-only object, its run-time parameters applied through the network's
// parameter observer, and the 0.01 s unit delay that feeds the heater's electrical power back
// into the network as a heat flow. The host integrates the network in mass-matrix form.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bridge/mr_target.h"
#include "bridge/mr_target_instance.h"
#include "bridge/sfcn_frame.h"
#include "plants/Samquist/samquist_mapping.h"
#include "plants/Samquist/samquist_parameters.h"
#include "runtime/simulator/ne_sim_group.h"

inline constexpr const char* kSamquistNetwork = "Samquist/Solver Configuration_1";

// Block I/O words; the first 26 are the block I/O record saved in the SimState, the rest is
// the output-only object's input copy.
enum SamquistWord : int32_t {
    kSamquistDelayOut = 0,    // unit delay output: the heat flow fed to the network, W
    kSamquistHeatIn = 1,      // 1-4: network input port 0 (value, 0, 0, change flag)
    kSamquistVoltageIn = 5,   // 5-8: network input port 1 (the module's input, V)
    kSamquistWatched = 9,     // watched for change; nothing writes it
    kSamquistPacked = 10,     // 10-21: the state simulator's twelve outputs
    kSamquistCurrent = 22,    // output object: current, A (output port 2)
    kSamquistTempMass1 = 23,  // output object: Thermal Mass1, K (output port 0)
    kSamquistTempMass = 24,   // output object: Thermal Mass, K (output port 1)
    kSamquistPower = 25,      // input x current: the unit delay's input
    kSamquistSaved = 26,
    kSamquistInputsB = 26,  // 26-45: words 1-8, then words 10-21
    kSamquistBlockIo = 46,
};

// The work data after the frame's records: the eleven saved pieces in their order, then what
// the block keeps for itself.
struct MrSamquistWorkData {
    double delay_state;   // 1: the unit delay's state
    double change_flag0;  // 2: change tracking of network input port 0
    double last_held0;
    double change_flag1;  // 3: the same for input port 1 (cleared, saved, restored)
    double last_held1;
    int32_t modes[3];      // 6: the state simulator's three modes
    int32_t mass_index;    // 8: first entry of the block in the host's mass-matrix values
    uint8_t push_pending;  // 9: the run-time parameters are still to be applied
    uint8_t flag10;        // 10, 11: cleared, saved, restored
    uint8_t flag11;
    // Not saved.
    SamquistParameters parameters;  // this block's parameter record
    NeSimObserver* observer;
    int32_t tid1, tid2, tid3;  // top-model task ids of rates 1 to 3
    double watched_copy[2];    // saved copies of block I/O words 9 and 0
    // Handed to the host at run-time set-up.
    MrSamquistMapping mapping;
};

// The flow around the simulators: the outputs pass before the state simulator (unit delay,
// input port signals with the change flag) and after the output object (the power).
void Samquist_outputs_before(MrTargetRecords* r, MrSamquistWorkData* w, double u, bool major,
                             bool delay_hit);
void Samquist_outputs_after(MrTargetRecords* r, double u);

// The constant mass-matrix pattern: 9 x 9, two entries.
inline constexpr int32_t kSamquistMassRows[2] = {1, 0};
inline constexpr int32_t kSamquistMassColumns[10] = {0, 1, 2, 2, 2, 2, 2, 2, 2, 2};
inline constexpr double kSamquistMassStart[2] = {1.0, 1.0};

const MrTargetModel& Samquist_target_model();
const MrTargetSimState& Samquist_simstate_layout();
SfcnFrame Samquist_module_frame();
