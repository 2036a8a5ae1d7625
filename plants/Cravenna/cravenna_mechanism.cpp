// The Cravenna one-joint mechanism: constant description, dynamics and follower kinematics.
#include "plants/Cravenna/cravenna_mechanism.h"

#include <cmath>

#include "runtime/multibody/sm_mass.h"
#include "runtime/multibody/sm_one_joint.h"

namespace {

// Serves both as the mass checked for degeneracy and as the divisor J of the acceleration; a force
// imbalance of 1 gives w' = 1.2 / 2.8957 ≈ 0.414.
constexpr double kInertia = 2.895707963267949;

// Pairs the dynamics below with the library's output copy; being a compile-time constant, it can
// be the template argument of sm_mechanism_template_methods.
constexpr SmPlantFunctions kFunctions =
    sm_one_joint_functions(Cravenna_mechanism_dynamics, sm_one_joint_copy_outputs);

const SmPair kJointKey[] = {{19, 0}};
// Both descriptors use joint key 19, entries 0 and 1, in the same order as the state names and as
// states[0] (q) and states[1] (w) in the dynamics.
const SmStateDescriptor kDescriptors[] = {sm_template_state_descriptor(19, 0),
                                          sm_template_state_descriptor(19, 1)};
const char* const kStateNames[] = {"Revolute_Joint_1.Rz.q", "Revolute_Joint_1.Rz.w"};
const char* const kStatePaths[] = {"Cravenna/Revolute Joint 1", "Cravenna/Revolute Joint 1"};
// Port 0 is read as f0 and port 1 as f1 by the dynamics; the model fills them with the plate drag
// and the propeller force.
const SmIoDescription kInputs[] = {{"Sla_Odporu_vzduchu_desky.fx", "m*kg/s^2", 1, 1},
                                   {"Sla_od_vrtule.fx", "m*kg/s^2", 1, 1}};
const SmIoDescription kOutputs[] = {{"Revolute_Joint_1.q", "rad", 1, 1},
                                    {"Revolute_Joint_1.w", "rad/s", 1, 1}};

}  // namespace

const SmMechanismDescription& Cravenna_mechanism_description() {
    // Built once, on the first call, as a function-local static that every create call then
    // reuses.
    static const SmMechanismDescription d = sm_one_joint_description(
        {kJointKey, kDescriptors, kStateNames, kStatePaths, kInputs, kOutputs,
         Cravenna_mechanism_follower_kinematics, sm_mechanism_template_methods<kFunctions>(2)});
    return d;
}

const char* Cravenna_mechanism_dynamics(const SmBodyArgs* b, double* result, int32_t* status,
                                        NeDiagTree* tree) {
    double mass = kInertia, work[1];
    // On a degenerate mass the diagnostic text is returned and neither result nor status is
    // written.
    if (sm_is_mass_degenerate(&mass, 1, work))
        return sm_raise_diagnostic(SM_DEGENERATE_MASS_ID,
                                   "'Cravenna/Revolute Joint 1' has a degenerate mass "
                                   "distribution on its follower side.",
                                   tree);
    const double q = b->states[0], w = b->states[1];
    const double f0 = b->inputs[0], f1 = b->inputs[1];
    const double h = 0.5 * q;
    const double g = (std::cos(h) * 4.905000000000001) * std::sin(h);
    result[0] = w;
    result[1] =
        -(((g - g) * 4.8) / kInertia + (1.666781435578011 * f1 + 1.7 * w - 0.7332185644219886 * f0 -
                                        (f1 + f0) * 0.4667814355780113) /
                                           kInertia);
    *status = 0;
    return nullptr;
}

void Cravenna_mechanism_follower_kinematics(void*, SmWork*, const double* point, double* q) {
    const double angle = point[0], w = point[1];
    // b and c are the cosine and sine of half the angle scaled by 1/√2, so the four values in
    // q[0..3] have squared sum 2b² + 2c² = 1.
    const double b = std::cos(0.5 * angle) * 0.7071067811865476;
    const double c = std::sin(0.5 * angle) * 0.7071067811865476;
    const double r = 0.4667814355780113;
    const double d = b * r, e = c * r;
    q[0] = -b;
    q[1] = b;
    q[2] = -c;
    q[3] = -c;
    // These reduce to r sin(angle), 0 and r cos(angle): at angle 0, b = 0.7071 and c = 0, so the
    // point is (0, 0, r).
    q[4] = 2.0 * (e * b + c * d);
    q[5] = 2.0 * (b * d + c * e) - r;
    q[6] = -(2.0 * (c * e - b * d));
    q[7] = 0.0;
    q[8] = 0.0;
    // The angular rate w and the tangential speed w r of the point; for example, w = 2 gives
    // 0.9336.
    q[9] = w;
    q[10] = w * r;
    q[11] = 0.0;
    q[12] = 0.0;
}

void Cravenna_mechanism_create(NeSolver** out, void*, void*) {
    *out = sm_mechanism_create(&Cravenna_mechanism_description());
}
