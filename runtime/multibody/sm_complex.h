// Complex arithmetic written out term by term, so every step's rounding is fixed here and not
// by a library's complex type.
#pragma once
#include "runtime/multibody/sm_eig.h"

#include <cmath>

namespace sm_cx {

inline SmComplex add(SmComplex a, SmComplex b) { return {a.re + b.re, a.im + b.im}; }
inline SmComplex sub(SmComplex a, SmComplex b) { return {a.re - b.re, a.im - b.im}; }
inline SmComplex mul(SmComplex a, SmComplex b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline SmComplex scale(double r, SmComplex a) { return {r * a.re, r * a.im}; }
inline SmComplex conj(SmComplex a) { return {a.re, -a.im}; }
inline SmComplex neg(SmComplex a) { return {-a.re, -a.im}; }
inline bool is_zero(SmComplex a) { return a.re == 0.0 && a.im == 0.0; }
inline double abs1(SmComplex a) { return std::fabs(a.re) + std::fabs(a.im); }
inline double modulus(SmComplex a) { return sm_hypot(a.re, a.im); }

// (x, y) <- (c x + s y, c y - conj(s) x)
inline void rotate(SmComplex& x, SmComplex& y, double c, SmComplex s) {
    const SmComplex t = add(scale(c, x), mul(s, y));
    y = sub(scale(c, y), mul(conj(s), x));
    x = t;
}

}  // namespace sm_cx

namespace sm_cx {
// C <- (I - t v v^H) C for the rows x columns block C (leading dimension ldc), where v has a
// leading 1 followed by the rows - 1 entries at `below`; w holds `columns` entries.
void reflect_left(int32_t rows, int32_t columns, const SmComplex* below, SmComplex t, SmComplex* c,
                  int32_t ldc, SmComplex* w);
}  // namespace sm_cx
