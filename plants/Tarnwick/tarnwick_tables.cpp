// The constant tables of the motor-and-arm network and its observable values.

#include "plants/Tarnwick/tarnwick_tables.h"

namespace tarnwick {

namespace {
// All DC Motor records, both the assertions and the locations, point at this one string.
constexpr const char* kMotor =
    "C:/Program Files/Host/toolbox/netlib/elec/library/m/+ee/+electromech/+brushed/dc_motor";
constexpr const char* kSwitch =
    "C:/Program Files/Host/toolbox/netlib/elec/library/m/+ee/+switches/spst_ps";
// kSensor and kSource appear only in equation locations, and those are the only locations with
// line and column numbers other than 1.
constexpr const char* kSensor =
    "C:/Program Files/Host/toolbox/netlib/quellan/library/m/+foundation/+mechanical/+sensors/"
    "angular_velocity";
constexpr const char* kSource =
    "C:/Program Files/Host/toolbox/netlib/quellan/library/m/+foundation/+mechanical/+sources/"
    "angular_velocity";
}  // namespace

// The order fixes the index into u used by evaluate and observables(). u[0] is the voltage
// source's vT, u[1] the velocity source's S, and u[2] the switch's vT, which NE_G68 compares with
// 0.5 to set the mode. Entries 4, 40 and 53 of observables() copy these same three inputs.
const NeIoVariable kInputs[3] = {
    {"Controlled_Voltage_Source.vT", 1, 1, "V", "Controlled_Voltage_Source.vT"},
    {"Rotational_Quellan_Intf.Ideal_Angular_Velocity_Source.S", 1, 1, "rad/s",
     "Rotational_Quellan_Intf.Ideal_Angular_Velocity_Source.S"},
    {"SPST_Switch.vT", 1, 1, "V", "SPST_Switch.vT"},
};

// The order matches the five values of evaluate's NE_G61. Current_Sensor.I is -h, A is x[1], W is
// x[3], T is -25 * x[5], and V is u[0] - x[4].
const NeIoVariable kOutputs[5] = {
    {"Current_Sensor.I", 1, 1, "A", "Current_Sensor.I"},
    {"Ideal_Rotational_Motion_Sensor.A", 1, 1, "rad", "Ideal_Rotational_Motion_Sensor.A"},
    {"Ideal_Rotational_Motion_Sensor.W", 1, 1, "rad/s", "Ideal_Rotational_Motion_Sensor.W"},
    {"Rotational_Quellan_Intf.Ideal_Torque_Sensor.T", 1, 1, "N*m",
     "Rotational_Quellan_Intf.Ideal_Torque_Sensor.T"},
    {"Voltage_Sensor.V", 1, 1, "V", "Voltage_Sensor.V"},
};

// Name, two zero words, block, 1.0, "1", start 0, then the four small numbers (the first
// marks the differential variables, the last is the initialisation priority).
#define VAR(name, block, d, a, b, prio, text) \
    { name, nullptr, 0, 0, block, 1.0, "1", 0.0, d, 0, {}, a, b, prio, 0, text }
// Position gives the index into x. x[0] is DC_Motor.i_L, x[1] the sensor angle, x[3] DC_Motor.w,
// x[4] SPST_Switch.v and x[5] DC_Motor.t. The first three records have d = 1 and are the three
// columns of the mass pattern NE_G0. Records 5 and 6 are the variables that NE_G116 and NE_G117
// flag.
const NeVariableRecord kVariables[7] = {
    VAR("DC_Motor.i_L", "Tarnwick/DC Motor", 1, 1, 1, 3, "Current"),
    VAR("Ideal_Rotational_Motion_Sensor.phi", "Tarnwick/Ideal Rotational Motion Sensor", 1, 1, 1, 3,
        "Angle"),
    VAR("ir_input_derivative_0", "", 1, 1, 1, 1, ""),
    VAR("DC_Motor.w", "Tarnwick/DC Motor", 0, 1, 1, 3, "Angular velocity"),
    VAR("SPST_Switch.v", "Tarnwick/SPST Switch", 0, 1, 1, 1, "Voltage"),
    VAR("DC_Motor.t", "Tarnwick/DC Motor", 0, 1, 1, 1, "Torque"),
    VAR("ir_dummy_derivative_0", "", 0, 1, 1, 1, ""),
};
#undef VAR

// Empty text, 0 and 8, the block, its locations in the equation location table, 1, 1.0, "1".
#define EQ(block, count, first) \
    { "", 0, 8, 0, block, count, first, 1, {}, 1.0, "1" }
// Each first location is the previous first plus the previous count: 0, 2, 4, 5, 7, 8, 11. The
// unnamed last record therefore owns an empty range at 11, the end of kEquationLocations. Record
// 5, the SPST Switch, is the row that evaluate's NE_G19 fills and that NE_G20 flags.
const NeEquationRecord kEquations[7] = {
    EQ("Tarnwick/DC Motor", 2, 0),
    EQ("Tarnwick/Ideal Rotational Motion Sensor", 2, 2),
    EQ("Tarnwick/Rotational Quellan Intf/Ideal Angular Velocity Source", 1, 4),
    EQ("Tarnwick/DC Motor", 2, 5),
    EQ("Tarnwick/Rotational Quellan Intf/Ideal Angular Velocity Source", 1, 7),
    EQ("Tarnwick/SPST Switch", 3, 8),
    EQ("", 0, 11),
};
#undef EQ

// The switch is the only component record. Its location, kComponentLocations[0], names the same
// kSwitch string.
const NeAssertionRecord kComponents[1] = {
    {"Tarnwick/SPST Switch", 1, 0, "SPST_Switch", kSwitch, 1, {}, nullptr, nullptr},
};
const NeLocationRecord kComponentLocations[1] = {{kSwitch, 1, 1, 1, 1, 1, 0}};

// The third field numbers the records 0, 1 and 2, and evaluate's NE_G85 writes one int per record.
// The two DC Motor records carry messages about powers, and the switch record carries one about
// division. Each record ends with its message identifier.
const NeAssertionRecord kAssertions[3] = {
    {"Tarnwick/DC Motor",
     1,
     0,
     "DC_Motor",
     kMotor,
     1,
     {},
     "In power, the exponent should be positive when the base is equal to zero. This may "
     "become error in future releases.",
     "netlib:common:mf:expr:analyze:RequireExponentPositive"},
    {"Tarnwick/DC Motor",
     1,
     1,
     "DC_Motor",
     kMotor,
     1,
     {},
     "In power, the base should be nonnegative when the exponent is not an integer. This may "
     "become error in future releases.",
     "netlib:common:mf:expr:analyze:RequireBaseNonnegative"},
    {"Tarnwick/SPST Switch",
     1,
     2,
     "SPST_Switch",
     kSwitch,
     0,
     {},
     "In divide, the denominator must be nonzero.",
     "netlib:common:mf:expr:analyze:RequireDenominatorNonzero"},
};
// Parallel to kAssertions: entry i locates assertion i, so the first two name kMotor and the third
// kSwitch.
const NeLocationRecord kAssertionLocations[3] = {
    {kMotor, 1, 1, 1, 1, 1, 0},
    {kMotor, 1, 1, 1, 1, 1, 0},
    {kSwitch, 1, 1, 1, 1, 1, 0},
};

// Equation i uses entries first through first + count - 1 of its kEquations record. Example:
// equation 3 (DC Motor, first 5, count 2) takes entries 5 and 6, both kMotor. Equation 5 (switch,
// first 8, count 3) takes 8 to 10, all kSwitch. Equation 1 takes 2 and 3, the two kSensor entries.
const NeLocationRecord kEquationLocations[11] = {
    {kMotor, 1, 1, 1, 1, 1, 0},     {kMotor, 1, 1, 1, 1, 1, 0},     {kSensor, 46, 5, 46, 12, 0, 0},
    {kSensor, 46, 9, 46, 17, 0, 0}, {kSource, 36, 5, 36, 19, 0, 0}, {kMotor, 1, 1, 1, 1, 1, 0},
    {kMotor, 1, 1, 1, 1, 1, 0},     {kSource, 36, 5, 36, 19, 0, 0}, {kSwitch, 1, 1, 1, 1, 1, 0},
    {kSwitch, 1, 1, 1, 1, 1, 0},    {kSwitch, 1, 1, 1, 1, 1, 0},
};

// Name, block, rows 1, columns 1, unit, scale 1.0, second unit, the two 32-bit flags, the
// 64-bit flag, the two one-byte flags and the label.
#define OBS(name, block, unit, unit2, a, b, w, fa, rep, label) \
    { name, block, 1, 1, unit, 1.0, unit2, a, b, w, fa, rep, {}, label }
// Index i here matches index i of observables()'s values and of kInputIndependent. Entry 17,
// DC_Motor.i_L, is x[0]; entry 45, the torque sensor's T, is -25 * x[5]; entry 53, SPST_Switch.vT,
// is u[2]. Records are ordered by name, byte by byte, so uppercase comes before lowercase, as
// DC_Motor.R.w comes before DC_Motor.armature_winding_fault_factor.
const NeQuantityRecord kObservables[57] = {
    OBS("Controlled_Voltage_Source.i", "Tarnwick/Controlled Voltage Source", "A", "A", 1, 1, 0, 1,
        1, "i"),
    OBS("Controlled_Voltage_Source.n.v", "Tarnwick/Controlled Voltage Source", "V", "V", 1, 1, 1, 1,
        1, "Voltage"),
    OBS("Controlled_Voltage_Source.p.v", "Tarnwick/Controlled Voltage Source", "V", "V", 1, 1, 0, 1,
        1, "Voltage"),
    OBS("Controlled_Voltage_Source.v", "Tarnwick/Controlled Voltage Source", "V", "V", 1, 1, 0, 1,
        1, "v"),
    OBS("Controlled_Voltage_Source.vT", "Tarnwick/Controlled Voltage Source", "V", "V", 4, 1, 0, 1,
        1, "vT"),
    OBS("Current_Sensor.I", "Tarnwick/Current Sensor", "A", "A", 1, 1, 0, 1, 1, "I"),
    OBS("Current_Sensor.i1", "Tarnwick/Current Sensor", "A", "A", 1, 1, 0, 1, 1, "Current"),
    OBS("Current_Sensor.n.v", "Tarnwick/Current Sensor", "V", "V", 1, 1, 0, 1, 1, "Voltage"),
    OBS("Current_Sensor.p.v", "Tarnwick/Current Sensor", "V", "V", 1, 1, 0, 1, 1, "Voltage"),
    OBS("DC_Motor.C.w", "Tarnwick/DC Motor", "rad/s", "1/s", 3, 1, 1, 1, 1, "Rotational velocity"),
    OBS("DC_Motor.R.w", "Tarnwick/DC Motor", "rad/s", "1/s", 3, 1, 0, 1, 1, "Rotational velocity"),
    OBS("DC_Motor.armature_winding_fault_factor", "Tarnwick/DC Motor", "1", "1", 3, 1, 1, 0, 1,
        "Armature winding fault resistance correction factor ( closed = 1, open = "
        "1/(G_faulted_armature*x_Ra) )"),
    OBS("DC_Motor.field_winding_fault_factor", "Tarnwick/DC Motor", "1", "1", 3, 1, 1, 0, 1,
        "Field winding fault resistance correction factor ( closed = 1, open = "
        "1/(G_faulted_field*Rf) )"),
    OBS("DC_Motor.fn.v", "Tarnwick/DC Motor", "V", "V", 1, 1, 1, 0, 1, "Voltage"),
    OBS("DC_Motor.fp.v", "Tarnwick/DC Motor", "V", "V", 1, 1, 1, 0, 1, "Voltage"),
    OBS("DC_Motor.ground_not_used.V.v", "Tarnwick/DC Motor", "V", "V", 1, 1, 1, 0, 1, "Voltage"),
    OBS("DC_Motor.i", "Tarnwick/DC Motor", "A", "A", 1, 1, 0, 1, 1, "Armature current"),
    OBS("DC_Motor.i_L", "Tarnwick/DC Motor", "A", "A", 1, 3, 256, 1, 1, "Current"),
    OBS("DC_Motor.n.v", "Tarnwick/DC Motor", "V", "V", 1, 1, 1, 1, 1, "Voltage"),
    OBS("DC_Motor.p.v", "Tarnwick/DC Motor", "V", "V", 1, 1, 0, 1, 1, "Voltage"),
    OBS("DC_Motor.power_dissipated", "Tarnwick/DC Motor", "W", "kW", 1, 1, 0, 1, 1,
        "Power dissipated"),
    OBS("DC_Motor.t", "Tarnwick/DC Motor", "N*m", "N*m", 1, 1, 0, 1, 1, "Torque"),
    OBS("DC_Motor.v", "Tarnwick/DC Motor", "V", "V", 1, 1, 0, 1, 1, "Voltage"),
    OBS("DC_Motor.v_f", "Tarnwick/DC Motor", "V", "V", 1, 1, 1, 0, 1, "Field voltage"),
    OBS("DC_Motor.w", "Tarnwick/DC Motor", "rpm", "1/s", 3, 3, 0, 1, 1, "Angular velocity"),
    OBS("Electrical_Reference.V.v", "Tarnwick/Electrical Reference", "V", "V", 1, 1, 1, 1, 1,
        "Voltage"),
    OBS("Gear_Box.O.w", "Tarnwick/Gear Box", "rad/s", "1/s", 3, 1, 0, 1, 1, "Rotational velocity"),
    OBS("Gear_Box.S.w", "Tarnwick/Gear Box", "rad/s", "1/s", 3, 1, 0, 1, 1, "Rotational velocity"),
    OBS("Gear_Box.t_in", "Tarnwick/Gear Box", "N*m", "N*m", 1, 1, 0, 1, 1,
        "Input shaft incoming torque"),
    OBS("Gear_Box.t_out", "Tarnwick/Gear Box", "N*m", "N*m", 1, 1, 0, 1, 1,
        "Output shaft incoming torque"),
    OBS("Ideal_Rotational_Motion_Sensor.A", "Tarnwick/Ideal Rotational Motion Sensor", "rad", "1",
        3, 1, 0, 1, 1, "A"),
    OBS("Ideal_Rotational_Motion_Sensor.C.w", "Tarnwick/Ideal Rotational Motion Sensor", "rad/s",
        "1/s", 3, 1, 1, 1, 1, "Rotational velocity"),
    OBS("Ideal_Rotational_Motion_Sensor.R.w", "Tarnwick/Ideal Rotational Motion Sensor", "rad/s",
        "1/s", 3, 1, 0, 1, 1, "Rotational velocity"),
    OBS("Ideal_Rotational_Motion_Sensor.W", "Tarnwick/Ideal Rotational Motion Sensor", "rad/s",
        "1/s", 3, 1, 0, 1, 1, "W"),
    OBS("Ideal_Rotational_Motion_Sensor.phi", "Tarnwick/Ideal Rotational Motion Sensor", "rad", "1",
        3, 3, 256, 1, 1, "Angle"),
    OBS("Mechanical_Rotational_Reference.W.w", "Tarnwick/Mechanical Rotational Reference", "rad/s",
        "1/s", 3, 1, 1, 1, 1, "Rotational velocity"),
    OBS("Mechanical_Rotational_Reference1.W.w", "Tarnwick/Mechanical Rotational Reference1",
        "rad/s", "1/s", 3, 1, 1, 1, 1, "Rotational velocity"),
    OBS("Rotational_Quellan_Intf.C.w", "Tarnwick/Rotational Quellan Intf", "rad/s", "1/s", 3, 1, 1,
        0, 1, "Rotational velocity"),
    OBS("Rotational_Quellan_Intf.Ideal_Angular_Velocity_Source.C.w",
        "Tarnwick/Rotational Quellan Intf/Ideal Angular Velocity Source", "rad/s", "1/s", 3, 1, 1,
        1, 1, "Rotational velocity"),
    OBS("Rotational_Quellan_Intf.Ideal_Angular_Velocity_Source.R.w",
        "Tarnwick/Rotational Quellan Intf/Ideal Angular Velocity Source", "rad/s", "1/s", 3, 1, 0,
        1, 1, "Rotational velocity"),
    OBS("Rotational_Quellan_Intf.Ideal_Angular_Velocity_Source.S",
        "Tarnwick/Rotational Quellan Intf/Ideal Angular Velocity Source", "rad/s", "rad/s", 4, 1, 0,
        1, 1, "S"),
    OBS("Rotational_Quellan_Intf.Ideal_Angular_Velocity_Source.t",
        "Tarnwick/Rotational Quellan Intf/Ideal Angular Velocity Source", "N*m", "N*m", 1, 1, 0, 1,
        1, "Torque"),
    OBS("Rotational_Quellan_Intf.Ideal_Angular_Velocity_Source.w",
        "Tarnwick/Rotational Quellan Intf/Ideal Angular Velocity Source", "rad/s", "1/s", 3, 1, 0,
        1, 1, "Angular velocity"),
    OBS("Rotational_Quellan_Intf.Ideal_Torque_Sensor.C.w",
        "Tarnwick/Rotational Quellan Intf/Ideal Torque Sensor", "rad/s", "1/s", 3, 1, 1, 1, 1,
        "Rotational velocity"),
    OBS("Rotational_Quellan_Intf.Ideal_Torque_Sensor.R.w",
        "Tarnwick/Rotational Quellan Intf/Ideal Torque Sensor", "rad/s", "1/s", 3, 1, 1, 1, 1,
        "Rotational velocity"),
    OBS("Rotational_Quellan_Intf.Ideal_Torque_Sensor.T",
        "Tarnwick/Rotational Quellan Intf/Ideal Torque Sensor", "N*m", "N*m", 1, 1, 0, 1, 1, "T"),
    OBS("Rotational_Quellan_Intf.Ideal_Torque_Sensor.t",
        "Tarnwick/Rotational Quellan Intf/Ideal Torque Sensor", "N*m", "N*m", 1, 1, 0, 1, 1,
        "Torque"),
    OBS("Rotational_Quellan_Intf.R.w", "Tarnwick/Rotational Quellan Intf", "rad/s", "1/s", 3, 1, 0,
        0, 1, "Rotational velocity"),
    OBS("SPST_Switch.i", "Tarnwick/SPST Switch", "A", "A", 1, 1, 0, 1, 1, "Current"),
    OBS("SPST_Switch.n.v", "Tarnwick/SPST Switch", "V", "V", 1, 1, 0, 1, 1, "Voltage"),
    OBS("SPST_Switch.p.v", "Tarnwick/SPST Switch", "V", "V", 1, 1, 0, 1, 1, "Voltage"),
    OBS("SPST_Switch.power_dissipated", "Tarnwick/SPST Switch", "W", "kW", 1, 1, 0, 1, 1,
        "Power dissipated"),
    OBS("SPST_Switch.v", "Tarnwick/SPST Switch", "V", "V", 1, 1, 0, 1, 1, "Voltage"),
    OBS("SPST_Switch.vT", "Tarnwick/SPST Switch", "V", "V", 4, 1, 0, 1, 1, "vT"),
    OBS("Voltage_Sensor.V", "Tarnwick/Voltage Sensor", "V", "V", 1, 1, 0, 1, 1, "V"),
    OBS("Voltage_Sensor.n.v", "Tarnwick/Voltage Sensor", "V", "V", 1, 1, 1, 1, 1, "Voltage"),
    OBS("Voltage_Sensor.p.v", "Tarnwick/Voltage Sensor", "V", "V", 1, 1, 0, 1, 1, "Voltage"),
};
#undef OBS

// 1 where the observable does not depend on the inputs.
const uint8_t kInputIndependent[57] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1,
                                       0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                       1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0};

// Linear in x[0], x[3], x[4] and u[0], using the coefficients that NE_G63 and NE_G65 list for
// output 0 with opposite sign. The residual, output 0 and many observables all reuse this one
// value. Example: x[0] = 1 with the rest 0 gives -0.9999999931000001.
double switch_current_term(const double* x, const double* u) {
    // h: minus the current through the switch; summed in this order.
    return ((-0.9999999931000001 * x[0] + 1.909859303924715e-11 * x[3]) +
            9.999999931000002e-10 * x[4]) +
           (-9.999999931000002e-10 * u[0]);
}

// Computes h and the terminal voltage once, then fills all 57 entries in kObservables order; o
// must hold 57 doubles. Many entries are exact zeros or repeats, such as v at 7, 8, 19, 22, 49, 54
// and 56, and -h at 5, 6, 16 and 48.
void observables(const double* x, const double* u, double* o) {
    const double u0 = u[0], u1 = u[1], u2 = u[2];
    const double x0 = x[0], x1 = x[1], x3 = x[3], x4 = x[4], x5 = x[5];
    const double h = switch_current_term(x, u);
    const double v = u0 - x4;  // the motor's terminal voltage
    // Every value is computed before the first store to o, so writing o cannot change what is read
    // from x or u. Entries 20 and 51 are the power terms. Example: with h = -2 and x[4] = 0.5,
    // entry 20 is 4 * 0.0069 * 1000 = 27.6 and entry 51 is -2 * 0.5 * 0.001 * -1000 = 1.0.
    const double values[57] = {h,
                               0,
                               u0,
                               u0,
                               u0,
                               -h,
                               -h,
                               v,
                               v,
                               0,
                               x3,
                               1.0,
                               1.0,
                               0,
                               0,
                               0,
                               -h,
                               x0,
                               0,
                               v,
                               h * h * 0.006900000000000001 * 1000,
                               x5,
                               v,
                               0,
                               9.549296585513721 * x3,
                               0,
                               x3,
                               0.04 * x3,
                               25 * x5,
                               -x5,
                               x1,
                               0,
                               x3,
                               x3,
                               x1,
                               0,
                               0,
                               0,
                               0,
                               0.04 * x3,
                               u1,
                               -25 * x5,
                               u1,
                               0,
                               0,
                               -25 * x5,
                               -25 * x5,
                               0.04 * x3,
                               -h,
                               v,
                               u0,
                               h * x4 * 0.001 * -1000,
                               x4,
                               u2,
                               v,
                               0,
                               v};
    // Copies in order. evaluate's NE_G84, NE_G99 and NE_G100 pass a PmRealVector's data here.
    for (int i = 0; i < 57; ++i) o[i] = values[i];
}

}  // namespace tarnwick
