// The Tarnwick module over the target frame: the arm's mechanism and the motor network, each
// as a state-holding simulator and an output-only one, and the two input filters between them
// (the Signal-PS converter of the voltage command and the joint rate at the network's
// rotational interface).
#pragma once
#include <cstddef>
#include <cstdint>

#include "bridge/mr_target.h"
#include "bridge/mr_target_instance.h"
#include "bridge/sfcn_frame.h"
#include "plants/Tarnwick/tarnwick_mapping.h"

inline constexpr const char* kTarnwickNetwork = "Tarnwick/Solver Configuration_1";
inline constexpr const char* kTarnwickMechanism = "Tarnwick/Solver Configuration_2";

// Block I/O words (the first 42 are saved; the rest is the mechanism output object's input).
enum TarnwickWord : int32_t {
    kTarnwickOutA = 0,      // 0-1: the mechanism instance's outputs
    kTarnwickQ = 2,         // mechanism output object: q (to output port 0)
    kTarnwickW = 3,         // mechanism output object: w
    kTarnwickVoltage = 4,   // 4-7: network input 0: filtered voltage, rate, acceleration, 0
    kTarnwickVelocity = 8,  // 8-11: network input 1: filtered joint rate, its rate, 0, 0
    kTarnwickSwitch = 12,   // 12-15: network input 2: switch control, 0, 0, 0
    kTarnwickOutC = 16,     // 16-32: the network instance's outputs
    kTarnwickOutD = 33,     // 33-37: current, angle, speed, interface torque, voltage
    kTarnwickTorque = 38,   // 38-41: mechanism input: the interface torque, 0, 0, 0
    kTarnwickSaved = 42,
    kTarnwickInputsB = 42,  // 42-47: words 38-41, then words 0-1
    kTarnwickBlockIo = 48,
};

// Host states: the arm's two, the voltage filter's two, the velocity filter's, the network's
// three.
enum TarnwickState : int32_t {
    kTarnwickArm = 0,
    kTarnwickFilteredVoltage = 2,
    kTarnwickFilteredRate = 4,
    kTarnwickNetworkStates = 5,
    kTarnwickStates = 8,
};

// The plant's record after the frame's records in the work memory, in the order of the
// saved work pieces.
struct MrTarnwickWork {
    double kept0;
    double first_voltage;  // 0 until the first outputs pass has started the filter, then 1
    double kept2;
    double first_rate;  // the same for the velocity filter
    uint8_t kept4[16];
    double modes_c[13];  // the network instance's mode area
    uint8_t kept6[16];
    double modes_a;  // the other simulators' (empty) mode areas
    double modes_b;
    double modes_d;
    int32_t ints_a;  // int32 areas, in lease order
    int32_t ints_b;
    int32_t ints_c;  // the switch mode
    int32_t ints_d;
    uint8_t kept14[4];
    // Handed to the host at run-time set-up.
    MrTarnwickMapping mapping;
};

// The velocity filter: first order, time constant 0.001 s.
double Tarnwick_rate_derivative(double w, double filtered);
// Both filters of an outputs pass: started on the first pass (voltage = u0, rate 0, filtered
// joint rate = w), then the network's inputs 0 and 1 written from the states.
void Tarnwick_input_filters(double u0, double* x, MrTarnwickWork* work, double* block_io);

const MrTargetModel& Tarnwick_target_model();
const MrTargetSimState& Tarnwick_simstate_layout();
SfcnFrame Tarnwick_module_frame();
