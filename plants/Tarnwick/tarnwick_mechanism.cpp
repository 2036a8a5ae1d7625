// The Tarnwick one-joint mechanism: constant description, dynamics and joint frame.
#include "plants/Tarnwick/tarnwick_mechanism.h"

#include <cmath>

#include "runtime/multibody/sm_mass.h"
#include "runtime/multibody/sm_one_joint.h"

namespace {

// Pairs this plant's dynamics with the generic one-joint output copy; being constexpr, it can
// serve as the template argument below.
constexpr SmPlantFunctions kFunctions =
    sm_one_joint_functions(Tarnwick_mechanism_dynamics, sm_one_joint_copy_outputs);

const SmPair kJointKey[] = {{16, 0}};
const SmStateDescriptor kDescriptors[] = {sm_template_state_descriptor(16, 0),
                                          sm_template_state_descriptor(16, 1)};
const char* const kStateNames[] = {"Revolute_Joint.Rz.q", "Revolute_Joint.Rz.w"};
const char* const kStatePaths[] = {"Tarnwick/Revolute Joint", "Tarnwick/Revolute Joint"};
const SmIoDescription kInputs[] = {{"Revolute_Joint.ti", "m^2*kg/s^2", 1, 1}};
const SmIoDescription kOutputs[] = {{"Revolute_Joint.q", "rad", 1, 1},
                                    {"Revolute_Joint.w", "rad/s", 1, 1}};

}  // namespace

// Built on the first call and shared after that; the 2 passed to the template methods equals the
// count of kDescriptors.
const SmMechanismDescription& Tarnwick_mechanism_description() {
    static const SmMechanismDescription d = sm_one_joint_description(
        {kJointKey, kDescriptors, kStateNames, kStatePaths, kInputs, kOutputs,
         Tarnwick_mechanism_joint_frame, sm_mechanism_template_methods<kFunctions>(2)});
    return d;
}

const char* Tarnwick_mechanism_dynamics(const SmBodyArgs* b, double* result, int32_t* status,
                                        NeDiagTree* tree) {
    // The mass is checked before any state is read, and a degenerate result returns the diagnostic
    // without writing result or status.
    double mass = 0.0072, work[1];
    if (sm_is_mass_degenerate(&mass, 1, work))
        return sm_raise_diagnostic(SM_DEGENERATE_MASS_ID,
                                   "'Tarnwick/Revolute Joint' has a degenerate mass "
                                   "distribution on its follower side.",
                                   tree);
    const double x0 = b->states[0], x1 = b->states[1], tau = b->inputs[0];
    const double h = 0.5 * x0;
    const double s = std::sin(h) * (std::cos(h) * 4.905000000000001);
    result[0] = x1;
    // Since 2 sin(h) cos(h) = sin(x0), s*2.0 is 4.905*sin q; with tau = 0 and x1 = 0 at q = pi/2
    // the acceleration is -4.905*0.12/0.0072 = -81.75.
    result[1] = (tau - 0.02864788975654116 * x1) / 0.0072 - (s * 2.0 * 0.12) / 0.0072;
    *status = 0;
    return nullptr;
}

void Tarnwick_mechanism_joint_frame(void*, SmWork*, const double* point, double* q) {
    const double angle = point[0], w = point[1];
    // b and c are the cosine and sine of half the angle times 1/sqrt 2, so 2b^2 + 2c^2 = 1 and
    // q[0..3] has unit norm.
    const double b = std::cos(angle / 2.0) * 0.7071067811865476;
    const double c = std::sin(angle / 2.0) * 0.7071067811865476;
    const double d = 0.12 * b, e = 0.12 * c;
    q[0] = -b;
    q[1] = -b;
    q[2] = c;
    q[3] = -c;
    // These three reduce to 0.12 sin(angle), 0 and -0.12 cos(angle); at angle 0 the point sits at
    // (0, 0, -0.12).
    q[4] = 2.0 * (c * d + e * b);
    q[5] = 2.0 * (b * d + c * e) - 0.12;
    q[6] = -2.0 * (b * d - c * e);
    q[7] = 0.0;
    q[8] = 0.0;
    // Only the angular rate about the third axis and a linear speed of 0.12*w along the first axis
    // are nonzero.
    q[9] = w;
    q[10] = 0.12 * w;
    q[11] = 0.0;
    q[12] = 0.0;
}

// Neither pointer is read; a null *out is turned into a message by build_mechanism in the model.
void Tarnwick_mechanism_create(NeSolver** out, void*, void*) {
    *out = sm_mechanism_create(&Tarnwick_mechanism_description());
}
