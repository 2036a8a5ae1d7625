#pragma once
// Equations of the air-levitation model as plain functions of its records: the host-facing
// routines wrap these with the major-step and rate-hit queries.
#include <cstddef>
#include <cstdint>

// Continuous states in host order.
struct MrNorvanthStates {
    double x;   // limited quantity
    double dx;  // its rate
    double w;   // free quantity
    double dw;  // its rate
};

// Fixed parameter block (process-wide, read-only).
struct MrNorvanthParams {
    double x0, dx0, xmax, xmin, w0, dw0;
    double mean1, sd1, seed1, mean2, sd2, seed2;
    double yoff, m, jw, cw, g, k, rd, q;
};

// Block signals.
struct MrNorvanthSignals {
    double held1;  // held value of noise 1
    double held2;  // held value of noise 2
    double a;      // input of the first integrator
    double b;      // input of the second integrator
};

// Work data; saved piece by piece in the SimState.
struct MrNorvanthWork {
    double next1;
    double next2;
    std::uint32_t s1;
    std::uint32_t s2;
    std::int32_t mode;   // 0 free, 1 held at the lower limit, 2 held at the upper limit
    std::int32_t mode2;  // second integrator, always 0
    std::uint8_t flag1;
    std::uint8_t flag2;
};

static_assert(sizeof(MrNorvanthStates) == 32);
static_assert(sizeof(MrNorvanthSignals) == 32);
static_assert(offsetof(MrNorvanthWork, s1) == 16);
static_assert(offsetof(MrNorvanthWork, mode) == 24);
static_assert(offsetof(MrNorvanthWork, flag1) == 32);

extern const MrNorvanthParams Norvanth_params;

namespace norvanth {

// Initial values, modes and noise draws (system initialise and reset).
void init(MrNorvanthWork* work, double* states);

// Saturation logic of the limited integrator at a major step; x and dx are rewritten in
// place. Returns true when a solver reset must be requested.
bool saturate(MrNorvanthWork* work, double* states);

// Lift law and integrator inputs: writes signals a and b, returns e = u - w k.
double integrator_inputs(double u, const double* states, MrNorvanthSignals* sig);

// The two outputs from the states, e and the held noise.
void outputs(const double* states, double e, const MrNorvanthSignals* sig, double* y1, double* y2);

// Leaves a saturation when a points away from the held limit; true when the mode changed.
bool leave_saturation(const MrNorvanthSignals* sig, MrNorvanthWork* work);

// Draws the next noise values.
void draw_noise(MrNorvanthWork* work);

void derivatives(const MrNorvanthSignals* sig, const MrNorvanthWork* work, const double* states,
                 double* xdot);
void zero_crossings(const MrNorvanthSignals* sig, const MrNorvanthWork* work, const double* states,
                    double* z);

}  // namespace norvanth
