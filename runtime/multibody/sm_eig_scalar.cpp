// Complex scalars, overflow-safe norms and rescaling for the generalised eigenvalue solver.
#include "runtime/multibody/sm_complex.h"
#include "runtime/multibody/sm_eig.h"

#include "runtime/foundation/core/pm_math.h"

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>

// Initialised statically so that a read before the first entry already sees the right values.
double sm_nan_value = std::numeric_limits<double>::quiet_NaN();
double sm_inf_value = std::numeric_limits<double>::infinity();
double sm_minus_inf_value = -std::numeric_limits<double>::infinity();
float sm_nan_single_value = std::numeric_limits<float>::quiet_NaN();
float sm_inf_single_value = std::numeric_limits<float>::infinity();
float sm_minus_inf_single_value = -std::numeric_limits<float>::infinity();

// Replaces the statically set non-finite values with those returned by pm_nan and pm_inf.
void sm_nonfinite_init(void) {
    sm_nan_value = pm_nan();
    sm_inf_value = pm_inf();
    sm_minus_inf_value = -pm_inf();
    sm_nan_single_value = static_cast<float>(pm_nan());
    sm_inf_single_value = static_cast<float>(pm_inf());
    sm_minus_inf_single_value = -static_cast<float>(pm_inf());
}

int32_t sm_isinf(double x) { return pm_isinf(x); }
int32_t sm_isnan(double x) { return pm_isnan(x); }
// Single-precision checks widen to double first; NaN and infinity keep their kind through the
// conversion.
int32_t sm_isinf_single(float x) { return pm_isinf(static_cast<double>(x)); }
int32_t sm_isnan_single(float x) { return pm_isnan(static_cast<double>(x)); }

// Divides the smaller magnitude by the larger so the square cannot overflow: a = 3, b = 4 gives q
// = 0.75 and 4 * sqrt(1.5625) = 5.
double sm_hypot(double a, double b) {
    const double x = std::fabs(a), y = std::fabs(b);
    if (x < y) {
        const double q = x / y;
        return y * std::sqrt(q * q + 1.0);
    }
    if (x > y) {
        const double q = y / x;
        return x * std::sqrt(q * q + 1.0);
    }
    // Equal magnitudes, two zeros or a NaN end here: a NaN in y is returned, a NaN in x carries
    // through the product.
    if (pm_isnan(y)) return y;
    return x * 1.4142135623730951;
}

// Divides through the ratio of the divisor's smaller to larger part so no square of the divisor is
// formed; a zero divisor gives IEEE infinities or NaNs.
SmComplex sm_complex_div(SmComplex x, SmComplex y) {
    if (y.im == 0.0) {
        if (x.im == 0.0) return {x.re / y.re, 0.0};
        if (x.re == 0.0) return {0.0, x.im / y.re};
        return {x.re / y.re, x.im / y.re};
    }
    if (y.re == 0.0) {
        if (x.re == 0.0) return {x.im / y.im, 0.0};
        if (x.im == 0.0) return {0.0, -(x.re / y.im)};
        return {x.im / y.im, -(x.re / y.im)};
    }
    const double a = std::fabs(y.re), b = std::fabs(y.im);
    if (a > b) {
        const double r = y.im / y.re, d = y.re + r * y.im;
        return {(x.re + r * x.im) / d, (x.im - r * x.re) / d};
    }
    if (a < b) {
        const double r = y.re / y.im, d = y.im + r * y.re;
        return {(r * x.re + x.im) / d, (r * x.im - x.re) / d};
    }
    // Equal magnitudes a: 1/y is (sign(re)/2 - i sign(im)/2)/a.
    const double sr = y.re > 0.0 ? 0.5 : -0.5;
    const double si = y.im > 0.0 ? 0.5 : -0.5;
    return {(x.re * sr + x.im * si) / a, (x.im * sr - x.re * si) / a};
}

// Same case split as sm_complex_div with a numerator of 1.
void sm_complex_recip(SmComplex* out, SmComplex z) {
    if (z.im == 0.0) {
        *out = {1.0 / z.re, 0.0};
    } else if (z.re == 0.0) {
        *out = {0.0, -1.0 / z.im};
    } else if (std::fabs(z.re) > std::fabs(z.im)) {
        const double r = z.im / z.re, d = z.re + r * z.im;
        *out = {1.0 / d, -r / d};
    } else if (std::fabs(z.re) < std::fabs(z.im)) {
        const double r = z.re / z.im, d = z.im + r * z.re;
        *out = {r / d, -1.0 / d};
    } else {
        const double a = std::fabs(z.re);
        *out = {(z.re < 0.0 ? -0.5 : 0.5) / a, (z.im < 0.0 ? 0.5 : -0.5) / a};
    }
}

// Principal root in place; NaN, infinite and purely real or imaginary inputs are handled first.
// Example 3 + 4i: |z| = 5, w = sqrt((5 + 3)/2) = 2, result 2 + i.
void sm_complex_sqrt(SmComplex* z) {
    const double xr = z->re, xi = z->im;
    if (xi == 0.0) {
        *z = xr < 0.0 ? SmComplex{0.0, std::sqrt(-xr)} : SmComplex{std::sqrt(xr), 0.0};
        return;
    }
    if (xr == 0.0) {
        if (xi < 0.0) {
            const double t = std::sqrt(-xi / 2.0);
            *z = {t, -t};
        } else {
            const double t = std::sqrt(xi / 2.0);
            *z = {t, t};
        }
        return;
    }
    if (pm_isnan(xr)) {
        *z = {xr, xr};
        return;
    }
    if (pm_isnan(xi)) {
        *z = {xi, xi};
        return;
    }
    if (pm_isinf(xi)) {
        *z = {std::fabs(xi), xi};
        return;
    }
    if (pm_isinf(xr)) {
        *z = xr < 0.0 ? SmComplex{0.0, xi * -xr} : SmComplex{xr, 0.0};
        return;
    }
    // A quarter of the largest double: above it |z| + |Re z| could overflow.
    const double quarter_max = 4.4942328371557893e307;
    double x = std::fabs(xr), y = std::fabs(xi), w;
    // Halving both parts keeps h + x finite; sqrt(h) * sqrt(x/h + 1) then equals the unhalved
    // sqrt((|z| + |Re z|)/2).
    if (x > quarter_max || y > quarter_max) {
        x *= 0.5;
        y *= 0.5;
        const double h = sm_hypot(x, y);
        w = h > x ? std::sqrt(h) * std::sqrt(x / h + 1.0) : std::sqrt(h) * 1.4142135623730951;
    } else {
        w = std::sqrt((sm_hypot(x, y) + x) * 0.5);
    }
    // w is the larger part of the root, so the other is xi / (2w) without cancellation; for
    // negative xr the roles swap and the imaginary part takes the sign of xi.
    if (xr > 0.0) {
        *z = {w, 0.5 * (xi / w)};
    } else {
        const double wi = xi < 0.0 ? -w : w;
        *z = {0.5 * (xi / wi), wi};
    }
}

// Returns 0 for an empty matrix, the first NaN modulus met, otherwise the largest modulus.
double sm_cmat_max_abs(int32_t rows, int32_t columns, const SmComplex* a) {
    if (rows <= 0 || columns <= 0) return 0.0;
    const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(columns);
    double y = 0.0;
    for (size_t k = 0; k < count; ++k) {
        const double t = sm_cx::modulus(a[k]);
        if (pm_isnan(t)) return t;
        if (t > y) y = t;
    }
    return y;
}

namespace {
// One value of a scaled sum of squares: sum * scale^2 is the running total.
inline void accumulate(double x, double& scale, double& sum) {
    // Keeps scale at least every value seen: a larger x becomes the scale and the old sum shrinks
    // by (scale/x)^2, so each ratio stays at most 1.
    if (x > scale) {
        const double t = scale / x;
        sum = sum * (t * t) + 1.0;
        scale = x;
    } else {
        const double t = x / scale;
        sum += t * t;
    }
}
}  // namespace

// Frobenius norm of the upper Hessenberg block: column j is read in rows ilo..min(j+1, ihi), real
// and imaginary parts as separate values.
double sm_eig_hess_norm(int32_t n, const SmComplex* a, int32_t ilo, int32_t ihi) {
    if (ilo > ihi) return 0.0;
    double scale = 0.0, sum = 0.0;
    for (int32_t j = ilo; j <= ihi; ++j) {
        const int32_t last = j + 1 < ihi ? j + 1 : ihi;
        for (int32_t i = ilo; i <= last; ++i) {
            const SmComplex z = a[(i - 1) + static_cast<size_t>(j - 1) * n];
            for (const double part : {z.re, z.im}) {
                const double x = std::fabs(part);
                if (x == 0.0) continue;
                // The first nonzero sets scale, so accumulate never divides by a zero scale; an
                // all-zero block returns 0.
                if (scale == 0.0) {
                    scale = x;
                    sum = 1.0;
                } else {
                    accumulate(x, scale, sum);
                }
            }
        }
    }
    return scale * std::sqrt(sum);
}

double sm_cvec_norm2(int32_t count, const SmComplex* x, int32_t start) {
    if (count < 1) return 0.0;
    // start is one-based: entries start..start+count-1 are read, and a single entry uses its
    // modulus directly.
    const SmComplex* v = x + (start - 1);
    if (count == 1) return sm_cx::modulus(v[0]);
    // A positive starting scale lets zeros pass through accumulate without a 0/0.
    double scale = 3.312168642111238e-170;  // 2^-563
    double sum = 0.0;
    for (int32_t k = 0; k < count; ++k) {
        accumulate(std::fabs(v[k].re), scale, sum);
        accumulate(std::fabs(v[k].im), scale, sum);
    }
    return scale * std::sqrt(sum);
}

double sm_norm3(double x, double y, double z) {
    const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    double w = ax > ay ? ax : ay;
    if (az > w) w = az;
    // A zero or infinite largest part returns the plain sum, 0 or infinity, instead of dividing by
    // it.
    if (w == 0.0 || pm_isinf(w)) return ax + ay + az;
    const double qx = ax / w, qy = ay / w, qz = az / w;
    return w * std::sqrt(qx * qx + qy * qy + qz * qz);
}

namespace {
// Multiplies by to / from in factors that neither overflow nor underflow.
template <class Apply>
void rescale_steps(double from, double to, Apply apply) {
    // Each pass applies 2^-969, 2^969 or, once to/from fits, that ratio: from = 1, to = 2^-1000
    // applies 2^-969 and then 2^-31.
    const double smlnum = 0x1p-969, bignum = 0x1p969;
    // Without finite bounds the stepping would never end: one direct multiply instead.
    if (!std::isfinite(from) || !std::isfinite(to)) {
        apply(to / from);
        return;
    }
    for (;;) {
        const double c1 = from * smlnum, c2 = to / bignum;
        // With to zero this step is skipped and the final multiply by 0/from clears the data.
        if (std::fabs(c1) > std::fabs(to) && to != 0.0) {
            apply(smlnum);
            from = c1;
        } else if (std::fabs(c2) > std::fabs(from)) {
            apply(bignum);
            to = c2;
        } else {
            apply(to / from);
            return;
        }
    }
}
}  // namespace

void sm_cvec_rescale(int32_t count, double from, double to, SmComplex* x) {
    if (count <= 0) return;
    rescale_steps(from, to, [&](double mul) {
        for (int32_t k = 0; k < count; ++k) x[k] = sm_cx::scale(mul, x[k]);
    });
}

// The matrix is taken as one contiguous run of rows * columns entries.
void sm_cmat_rescale(int32_t rows, int32_t columns, double from, double to, SmComplex* a) {
    if (rows <= 0 || columns <= 0) return;
    sm_cvec_rescale(rows * columns, from, to, a);
}
