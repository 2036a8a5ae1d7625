/*
 * Gives the air-levitation equations as free functions over the parameter block, the work record
 * and the host's state array (x, dx, w, dw). The work record's mode is their shared state:
 * saturate sets it at a major step, leave_saturation frees it, and derivatives and zero_crossings
 * read it. integrator_inputs must follow saturate so that a and e come from the clamped x, and
 * outputs takes the e it returns.
 */
#include "plants/Norvanth/norvanth_equations.h"

#include "plants/Norvanth/norvanth_noise.h"

// The values follow the field order of MrNorvanthParams. xmin 0 and xmax 0.8 make held_slack
// 8e-13, and with dx0 at 0 the dx0 branches of saturate never fire.
const MrNorvanthParams Norvanth_params = {0.0,     0.0,    0.8,  0.0,    0.0,    0.0,  0.0,
                                          0.007,   0.0,    0.0,  0.006,  0.0,    0.8,  0.04,
                                          0.00047, 0.0032, 9.81, 0.0515, 2.0449, 1.032};

namespace norvanth {
namespace {
const MrNorvanthParams& P = Norvanth_params;

// A held x has zero derivatives, yet the solver's linear algebra can move it off the limit by
// rounding errors (a few 1e-20 under a large command); read as leaving the limit, that drift
// drops the mode to free, x falls back at once and the run chatters at the limit. Closer to
// the limit than this, x is still held there.
double held_slack() { return 1e-12 * (P.xmax - P.xmin); }
}  // namespace

// Each generator draws once right after seeding, so next1 and next2 already hold values when the
// first rate hit latches them.
void init(MrNorvanthWork* work, double* states) {
    states[0] = P.x0;
    states[1] = P.dx0;
    work->mode = 0;
    states[2] = P.w0;
    states[3] = P.dw0;
    work->mode2 = 0;
    work->s1 = Norvanth_seed_from_parameter(P.seed1);
    work->next1 = Norvanth_gaussian_draw(&work->s1) * P.sd1 + P.mean1;
    work->s2 = Norvanth_seed_from_parameter(P.seed2);
    work->next2 = Norvanth_gaussian_draw(&work->s2) * P.sd2 + P.mean2;
}

// From mode 0, a limit reached while dx does not point back inside becomes a hold. For example, x
// = -0.01 and dx = -0.3 become x = 0, dx = 0 and mode 1, and the call returns true.
bool saturate(MrNorvanthWork* work, double* states) {
    double& x = states[0];
    double& dx = states[1];
    bool reset = false;
    switch (work->mode) {
        case 0:
            if (x <= P.xmin) {
                x = P.xmin;
                if (!(dx > 0.0)) {
                    dx = 0.0;
                    work->mode = 1;
                }
                if (P.dx0 > 0.0) {
                    dx = P.dx0;
                    work->mode = 0;
                }
                reset = true;
            }
            if (x >= P.xmax) {
                x = P.xmax;
                if (dx < 0.0) {
                    work->mode = 0;
                } else {
                    dx = 0.0;
                    work->mode = 2;
                }
                if (P.dx0 < 0.0) {
                    dx = P.dx0;
                    work->mode = 0;
                }
                reset = true;
            }
            break;
        // A held x leaves only when it moves more than held_slack off its limit. A jump past the
        // other limit goes straight to the other hold.
        case 1:
            if (x > P.xmin + held_slack()) {
                if (x >= P.xmax) {
                    work->mode = 2;
                    x = P.xmax;
                } else {
                    work->mode = 0;
                }
            } else {
                x = P.xmin;
                dx = 0.0;
            }
            break;
        case 2:
            if (x < P.xmax - held_slack()) {
                if (x <= P.xmin) {
                    work->mode = 1;
                    x = P.xmin;
                } else {
                    work->mode = 0;
                }
            } else {
                x = P.xmax;
                dx = 0.0;
            }
            break;
        default:
            break;
    }
    return reset;
}

// With x, w and dx all at 0 the lift f is 0, so a = -g = -9.81.
double integrator_inputs(double u, const double* states, MrNorvanthSignals* sig) {
    const double x = states[0];
    const double dx = states[1];
    const double w = states[2];
    const double dw = states[3];
    const double f = ((x * x * 0.5 - 0.875 * x) + 0.83) * w / 30.5047;
    sig->a = (1.0 / P.m) * f - (0.001 * dx) / P.m - P.g;
    const double e = u - w * P.k;
    sig->b = (1.0 / P.jw) * ((P.k * e) / P.rd - dw * P.cw - (f / P.q) / 5.0);
    return e;
}

void outputs(const double* states, double e, const MrNorvanthSignals* sig, double* y1, double* y2) {
    *y1 = (P.yoff - states[0]) + sig->held1;
    *y2 = e / P.rd + sig->held2;
}

// Called from mr_Norvanth_Update ahead of its major-step check. A true return makes the caller
// request a solver reset.
bool leave_saturation(const MrNorvanthSignals* sig, MrNorvanthWork* work) {
    const bool leave = (work->mode == 1 && sig->a > 0.0) || (work->mode == 2 && sig->a < 0.0);
    if (leave) {
        work->mode = 0;
    }
    return leave;
}

void draw_noise(MrNorvanthWork* work) {
    work->next1 = Norvanth_gaussian_draw(&work->s1) * P.sd1 + P.mean1;
    work->next2 = Norvanth_gaussian_draw(&work->s2) * P.sd2 + P.mean2;
}

void derivatives(const MrNorvanthSignals* sig, const MrNorvanthWork* work, const double* states,
                 double* xdot) {
    if (work->mode == 0) {
        xdot[0] = states[1];
        xdot[1] = sig->a;
    } else if (work->mode == 1 || work->mode == 2) {
        xdot[0] = 0.0;
        xdot[1] = 0.0;
    }
    if (work->mode2 == 0) {
        xdot[2] = states[3];
        xdot[3] = sig->b;
    }
}

// z[0] stays 0 while x is free and follows a while x is held, so its sign change marks where
// leave_saturation frees x. z[1] and z[2] cross zero as x reaches xmin or xmax.
void zero_crossings(const MrNorvanthSignals* sig, const MrNorvanthWork* work, const double* states,
                    double* z) {
    z[0] = work->mode == 0 ? 0.0 : sig->a;
    z[1] = states[0] - P.xmin;
    z[2] = states[0] - P.xmax;
}

}  // namespace norvanth
