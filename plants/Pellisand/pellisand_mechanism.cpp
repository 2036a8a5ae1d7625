// The Pellisand one-joint mechanism: constant description, dynamics with the end stops and
// follower kinematics.
#include "plants/Pellisand/pellisand_mechanism.h"

#include <cmath>

#include "runtime/multibody/sm_mass.h"
#include "runtime/multibody/sm_one_joint.h"

namespace {

// kInertia is the divisor in the angular acceleration. kWidth is the band over which each stop's
// torque ramps in.
constexpr double kInertia = 5.779999999999999;
constexpr double kLowerStop = 0.3490658503988659;  // 20 degrees
constexpr double kUpperStop = 2.792526803190927;   // 160 degrees
constexpr double kWidth = 0.00174532925199433;     // 0.1 degree

// Binds the dynamics and output functions into the template methods that the description uses.
constexpr SmPlantFunctions kFunctions = sm_one_joint_functions(
    Pellisand_mechanism_dynamics_equations, Pellisand_mechanism_copy_outputs);

// The angle's descriptor places the link at pi/2 when the mechanism assembles.
SmStateDescriptor angle_descriptor() {
    // Only the angle's descriptor changes from the template. The velocity's descriptor stays
    // exactly as the template gives it.
    SmStateDescriptor d = sm_template_state_descriptor(24, 0);
    d.kind = 2;
    d.text = const_cast<char*>("deg");
    d.values[0] = 1.5707963267948966;
    return d;
}

// The names, paths and descriptors run in state order, q then w, which is the order the dynamics
// reads from b->states.
const SmPair kJointKey[] = {{24, 0}};
const SmStateDescriptor kDescriptors[] = {angle_descriptor(), sm_template_state_descriptor(24, 1)};
const char* const kStateNames[] = {"Revolute_Joint_1.Rz.q", "Revolute_Joint_1.Rz.w"};
const char* const kStatePaths[] = {"Pellisand/Revolute Joint 1", "Pellisand/Revolute Joint 1"};
const SmIoDescription kInputs[] = {{"Link_1.External_Force_and_Torque.fx", "m*kg/s^2", 1, 1}};
const SmIoDescription kOutputs[] = {{"Revolute_Joint_1.q", "rad", 1, 1}};

}  // namespace

const SmMechanismDescription& Pellisand_mechanism_description() {
    // As a function-local static, it is built on the first call, before any mechanism create can
    // use it.
    static const SmMechanismDescription d = sm_one_joint_description(
        {kJointKey, kDescriptors, kStateNames, kStatePaths, kInputs, kOutputs,
         Pellisand_mechanism_follower_kinematics, sm_mechanism_template_methods<kFunctions>(2)});
    return d;
}

// Each max and min keeps its first operand when the comparison is false, so a NaN passes.
double Pellisand_lower_stop_torque(double q, double w) {
    // d is how far q lies below the stop (0 when above it), and s ramps from 0 to 1 across kWidth
    // through s^2(3 - 2s). For example, at q = kLowerStop - kWidth/2 with w = 0: s = 0.5, the ramp
    // factor is 0.5, and 1145915.59 * 0.000873 gives about 1000, so t = 500. The clamp keeps the
    // stop pushing and never pulling.
    double d = q - kLowerStop;
    if (d > 0.0) d = 0.0;
    double s = -(d / kWidth);
    if (s > 1.0) s = 1.0;
    const double damping = -d == 0.0 ? 0.0 : -(286.4788975654116 * w);
    double t = (s * s * (3.0 - s * 2.0)) * (damping - 1145915.590261647 * d);
    if (0.0 > t) t = 0.0;
    return t;
}

// Mirrors the lower stop with d taken above kUpperStop. At q = kUpperStop + kWidth with w = 0, s =
// 1 and t = 572957.8 * 0.001745, which is about 1000.
double Pellisand_upper_stop_torque(double q, double w) {
    double d = q - kUpperStop;
    if (0.0 > d) d = 0.0;
    double s = d / kWidth;
    if (s > 1.0) s = 1.0;
    const double damping = d == 0.0 ? 0.0 : 572.9577951308232 * w;
    double t = (3.0 - s * 2.0) * (s * ((damping + 572957.7951308233 * d) * s));
    if (0.0 > t) t = 0.0;
    return t;
}

// result[0] is q' = w and result[1] is w'. The force term 3.4f - 1.7f is 1.7f. Since sin(q/2)
// cos(q/2) = sin(q)/2, the gravity term equals 33.354 sin q.
const char* Pellisand_mechanism_dynamics_equations(const SmBodyArgs* b, double* result,
                                                   int32_t* status, NeDiagTree* tree) {
    const double q = b->states[0], w = b->states[1], f = b->inputs[0];
    const double lower = Pellisand_lower_stop_torque(q, w);
    const double upper = Pellisand_upper_stop_torque(q, w);
    double mass = kInertia, work[1];
    // When the mass check fails, the diagnostic text is returned before result is written.
    if (sm_is_mass_degenerate(&mass, 1, work))
        return sm_raise_diagnostic(SM_DEGENERATE_MASS_ID,
                                   "'Pellisand/Revolute Joint 1' has a degenerate mass "
                                   "distribution on its follower side.",
                                   tree);
    const double h = 0.5 * q;
    result[0] = w;
    result[1] = (((lower - 2.3 * w) - upper) - (3.4 * f - 1.7 * f)) / kInertia -
                (std::sin(h) * (std::cos(h) * 66.708)) / kInertia;
    *status = 0;
    return nullptr;
}

// The single output is the angle q, matching the one "rad" output.
void Pellisand_mechanism_copy_outputs(const SmBodyArgs* b, double* result) {
    result[0] = b->states[0];
}

// The position is built from half-angle products: 2 b c L = L sin(angle) and 2 c^2 L - L = -L
// cos(angle). At angle pi/2 this gives (1.7, 0); at angle 0 it gives (0, -1.7). The context and
// work arguments are unused.
void Pellisand_mechanism_follower_kinematics(void*, SmWork*, const double* point, double* q) {
    const double angle = point[0], w = point[1];
    const double b = std::cos(0.5 * angle), c = std::sin(0.5 * angle);
    const double length = 1.7;
    const double d = c * length;
    q[0] = -b;
    q[1] = 0.0;
    q[2] = 0.0;
    q[3] = -c;
    q[4] = (2.0 * b) * d;
    q[5] = (d * 2.0) * c - length;
    q[6] = 0.0;
    q[7] = 0.0;
    q[8] = 0.0;
    q[9] = w;
    q[10] = w * length;
    q[11] = 0.0;
    q[12] = 0.0;
}

void Pellisand_mechanism_create(NeSolver** out, void*, void*) {
    *out = sm_mechanism_create(&Pellisand_mechanism_description());
}
