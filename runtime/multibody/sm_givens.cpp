// Plane rotations and the in-array axpy that the decomposition addresses columns with.
#include "runtime/multibody/sm_svd.h"

#include <cmath>

// Builds a plane rotation from a and b so that c*a + s*b = r and c*b - s*a = 0, then writes r over
// a and z over b. r takes the sign of whichever input has the larger magnitude. Example: a = 3, b
// = -4 gives r = -5, c = -0.6, s = 0.8, and since |b| >= |a| and c != 0, z = 1/c = -1.667. Two
// zero inputs give the identity.
void sm_givens(double* a, double* b, double* c, double* s) {
    const double da = *a, db = *b;
    const double roe = std::fabs(da) > std::fabs(db) ? da : db;
    const double scale = std::fabs(da) + std::fabs(db);
    double r, z;
    if (scale == 0.0) {
        *c = 1.0;
        *s = 0.0;
        r = 0.0;
        z = 0.0;
    } else {
        // Dividing by scale first keeps qa and qb within [0, 1], so their squares neither overflow
        // nor underflow for extreme inputs.
        const double qa = std::fabs(da) / scale, qb = std::fabs(db) / scale;
        r = scale * std::sqrt(qa * qa + qb * qb);
        if (roe < 0.0) r = -r;
        *c = da / r;
        *s = db / r;
        if (std::fabs(db) < std::fabs(da))
            z = *s;
        else if (*c != 0.0)
            z = 1.0 / *c;
        else
            z = 1.0;
    }
    *a = r;
    *b = z;
}

// Offsets are 1-based into one shared array, so x_off = 1 starts at array[0]. Each pair (x, y) is
// mapped to (c*x + s*y, c*y - s*x), which sends sm_givens's (a, b) to (r, 0).
void sm_givens_apply(int32_t count, double* array, int32_t x_off, int32_t y_off, double c,
                     double s) {
    double* x = array + (x_off - 1);
    double* y = array + (y_off - 1);
    for (int32_t i = 0; i < count; ++i) {
        const double xi = x[i], yi = y[i];
        x[i] = c * xi + s * yi;
        y[i] = c * yi - s * xi;
    }
}

// Uses the same 1-based offsets; a count of 0 leaves y untouched.
void sm_axpy_at(int32_t count, double factor, int32_t x_off, double* array, int32_t y_off) {
    const double* x = array + (x_off - 1);
    double* y = array + (y_off - 1);
    for (int32_t i = 0; i < count; ++i) y[i] = y[i] + factor * x[i];
}

uint32_t sm_size_passthrough(uint32_t n) { return n; }
