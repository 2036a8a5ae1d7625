// The brick's contact force written out for its geometry (the brick's bottom face on the
// board's top face): the penalty law along the board's normal and the smoothed friction along
// the board, from the relative velocity of the two contact points. An oracle independent of
// the proximity query and of the contact frames.
#pragma once
#include <cmath>

struct ContactForce {
    double fx, fy, normal, friction;
};

inline double seesaw_friction_coefficient(double s) {
    const double vs = 0.000847920166570733, mu_k = 0.35, mu_b = 0.07940214386913855;
    const double x = s / vs;
    return mu_k * std::tanh(2 * x) +
           mu_b * (std::exp(-(x - 1) * (x - 1)) - std::exp(-(x + 1) * (x + 1)));
}

// State (Px, Py, vx, vy) with the brick over the board, board rate w.
inline ContactForce seesaw_contact(double py, double vx, double vy, double w) {
    if (!(py < 0.0)) return {0, 0, 0, 0};
    const double depth = -py, h = depth / 1e-4;
    const double step = h < 1.0 ? h * h * (3 - 2 * h) : 1.0;
    double n = -(1e6 * py + 1000 * vy) * step;
    if (n < 0) n = 0;
    const double slide = vx - w * py;  // brick's contact point relative to the board's
    const double s = std::fabs(slide);
    const double mu = seesaw_friction_coefficient(s);
    return {-n * mu * slide / (s + 1e-12), n, n, n * mu};
}
