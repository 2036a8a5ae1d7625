// The complex scalar helpers of the eigenvalue kernels, on hand-worked values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "runtime/multibody/sm_eig.h"
#include "tests/runtime/multibody/eig_fixture.h"

using namespace eig_test;

// Each row holds a dividend x, a divisor y and the expected quotient q; for example (3+4i)/(1+2i)
// = (3+4i)(1-2i)/5 = (11-2i)/5 = 2.2-0.4i. The last three rows divide by zero and expect signed
// infinities in the parts with a nonzero numerator.
TEST(ComplexScalars, DivisionRules) {
    struct Row {
        C x, y, q;
    };
    const Row rows[] = {
        {{1, 2}, {4, 0}, {0.25, 0.5}},    {{0, 2}, {4, 0}, {0, 0.5}},
        {{2, 0}, {-4, 0}, {-0.5, 0}},     {{1, 2}, {0, 2}, {1, -0.5}},
        {{0, 2}, {0, 4}, {0.5, 0}},       {{2, 0}, {0, 4}, {0, -0.5}},
        {{3, 4}, {1, 2}, {2.2, -0.4}},    {{1, 2}, {2, 1}, {0.8, 0.6}},
        {{1, 2}, {1, -1}, {-0.5, 1.5}},   {{1, 0}, {0, 0}, {kInf, 0}},
        {{-1, 1}, {0, 0}, {-kInf, kInf}}, {{0, -1}, {0, 0}, {0, -kInf}},
    };
    for (const Row& r : rows) {
        const SmComplex q = sm_complex_div({r.x.real(), r.x.imag()}, {r.y.real(), r.y.imag()});
        for (const auto& [got, want] : {std::pair{q.re, r.q.real()}, {q.im, r.q.imag()}}) {
            // Infinite expectations are compared exactly, because the difference of two equal
            // infinities is NaN, which no tolerance check accepts.
            if (std::isinf(want)) {
                EXPECT_EQ(got, want) << r.x << " / " << r.y;
            } else {
                EXPECT_NEAR(got, want, 1e-15) << r.x << " / " << r.y;
            }
        }
        // A purely real expected quotient also requires a +0 imaginary part, not -0; for example
        // 2/(-4) must give -0.5 with a positive zero.
        if (r.q.imag() == 0.0) {
            EXPECT_FALSE(std::signbit(q.im)) << r.x << " / " << r.y;
        }
    }
    // Zero divided by zero is expected to give a NaN real part and a zero imaginary part.
    const SmComplex nan = sm_complex_div({0, 0}, {0, 0});
    EXPECT_TRUE(std::isnan(nan.re));
    EXPECT_EQ(nan.im, 0.0);
}

TEST(ComplexScalars, SqrtReciprocalAndNorms) {
    const C zs[] = {{4, 0},      {-4, 0},   {0, 2},      {0, -2},          {3, 4},
                    {-3, 4},     {-3, -4},  {1e-300, 3}, {1.5e308, 1e308}, {-1e308, -1.7e308},
                    {2e-310, 0}, {1, 1e-20}};
    for (const C z : zs) {
        SmComplex s = {z.real(), z.imag()};
        sm_complex_sqrt(&s);
        const C want = std::sqrt(z);
        // The tolerance is relative to |sqrt(z)|, about two units in the last place, so the huge
        // and tiny inputs are held to the same standard.
        EXPECT_NEAR(s.re, want.real(), 4e-16 * std::abs(want)) << z;
        EXPECT_NEAR(s.im, want.imag(), 4e-16 * std::abs(want)) << z;
        // The reciprocal is checked only for moduli between 1e-300 and 1e300, so 1/z stays in
        // range for the std::complex reference.
        if (std::abs(z) > 1e-300 && std::abs(z) < 1e300) {
            SmComplex inv;
            sm_complex_recip(&inv, {z.real(), z.imag()});
            const C w = 1.0 / z;
            EXPECT_NEAR(inv.re, w.real(), 4e-16 * std::abs(w)) << z;
            EXPECT_NEAR(inv.im, w.imag(), 4e-16 * std::abs(w)) << z;
        }
    }
    // At the infinite and NaN inputs, the expected results follow the usual complex square root:
    // +inf for +inf, +inf·i for -inf, and NaN in both parts for NaN.
    SmComplex s = {kInf, 1.0};
    sm_complex_sqrt(&s);
    EXPECT_EQ(s.re, kInf);
    s = {-kInf, 1.0};
    sm_complex_sqrt(&s);
    EXPECT_EQ(s.re, 0.0);
    EXPECT_EQ(s.im, kInf);
    s = {kNaN, 1.0};
    sm_complex_sqrt(&s);
    EXPECT_TRUE(std::isnan(s.re) && std::isnan(s.im));

    EXPECT_EQ(sm_hypot(3, -4), 5.0);
    // Squaring 1e308 would overflow, so this expects the scaled result 1e308 times the square root
    // of two, exactly.
    EXPECT_EQ(sm_hypot(1e308, 1e308), 1e308 * 1.4142135623730951);
    EXPECT_TRUE(std::isnan(sm_hypot(kNaN, 1.0)));
    EXPECT_TRUE(std::isnan(sm_hypot(1.0, kNaN)));
    EXPECT_EQ(sm_norm3(2, -3, 6), 7.0);
    EXPECT_NEAR(sm_norm3(1e300, 1e300, 1e300), 1e300 * std::sqrt(3.0), 1e285);
    EXPECT_EQ(sm_norm3(kInf, 1, 1), kInf);
    EXPECT_EQ(sm_norm3(0, 0, 0), 0.0);

    // Norms without overflow or underflow, against long double sums.
    const SmComplex v[] = {{3e200, -4e200}, {1e-300, 2e-300}, {0, 0}, {-1e199, 5e199}};
    // The reference divides each part by 1e200 before squaring in long double, so for example
    // 3e200 and -4e200 contribute 9 + 16 instead of overflowing.
    long double ref = 0;
    for (const SmComplex& x : v)
        ref += (long double)(x.re / 1e200) * (x.re / 1e200) +
               (long double)(x.im / 1e200) * (x.im / 1e200);
    EXPECT_NEAR(sm_cvec_norm2(4, v, 1) / 1e200, std::sqrt((double)ref), 1e-15);
    // These expectations treat the last argument as a one-based first element: (1, v, 2) covers
    // only v[1], and (2, v, 3) covers v[2] and v[3].
    EXPECT_EQ(sm_cvec_norm2(1, v, 2), sm_hypot(1e-300, 2e-300));
    EXPECT_EQ(sm_cvec_norm2(0, v, 1), 0.0);
    EXPECT_NEAR(sm_cvec_norm2(2, v, 3), sm_hypot(1e199, 5e199), 1e184);
    // The largest modulus among the four entries is |3e200 - 4e200i| = 5e200.
    EXPECT_NEAR(sm_cmat_max_abs(2, 2, v), 5e200, 1e185);
    EXPECT_EQ(sm_cmat_max_abs(0, 2, v), 0.0);
    const SmComplex with_nan[] = {{1, 0}, {kNaN, 0}, {1e300, 1e300}};
    EXPECT_TRUE(std::isnan(sm_cmat_max_abs(3, 1, with_nan)));

    // Frobenius norm of the Hessenberg part of rows/columns 2..4 of a 4x4 matrix.
    std::vector<SmComplex> h(16);
    // Entries reach 16e250, so their squares would overflow without the 1e250 scaling used below.
    for (int k = 0; k < 16; ++k) h[k] = {1e250 * (k + 1), -1e250 * k};
    long double hs = 0;
    // Columns 1..3 (zero-based) with rows 1 up to one below the diagonal form the upper Hessenberg
    // part of the trailing 3x3 block. A first index above the last, as in the next check, gives
    // zero.
    for (int j = 1; j < 4; ++j)
        for (int i = 1; i <= std::min(j + 1, 3); ++i) {
            const SmComplex z = h[i + j * 4];
            hs += (long double)(z.re / 1e250) * (z.re / 1e250) +
                  (long double)(z.im / 1e250) * (z.im / 1e250);
        }
    EXPECT_NEAR(sm_eig_hess_norm(4, h.data(), 2, 4) / 1e250, std::sqrt((double)hs), 1e-13);
    EXPECT_EQ(sm_eig_hess_norm(4, h.data(), 3, 2), 0.0);
}

TEST(ComplexScalars, RescalingStepsWithoutOverflow) {
    std::vector<SmComplex> x = {{0x1p-1050, -0x1p-1040}, {1.0, 0.0}};
    // The factor 2^1000 / 2^-1000 = 2^2000 is applied in steps. It turns 2^-1050 into 2^950, while
    // 1.0 reaches infinity.
    sm_cvec_rescale(2, 0x1p-1000, 0x1p1000, x.data());
    EXPECT_EQ(x[0].re, 0x1p950);
    EXPECT_EQ(x[0].im, -0x1p960);
    EXPECT_EQ(x[1].re, kInf);  // 2^2000 does not exist: the step overflows only here
    std::vector<SmComplex> m = {{3.0, 1.0}, {-6.0, 0.5}};
    // Going from 3 to 1.5 halves every part: 3 becomes 1.5, -6 becomes -3 and 0.5 becomes 0.25.
    sm_cmat_rescale(1, 2, 3.0, 1.5, m.data());
    EXPECT_EQ(m[0].re, 1.5);
    EXPECT_EQ(m[1].re, -3.0);
    EXPECT_EQ(m[1].im, 0.25);
    // Non-finite bounds end after one step.
    sm_cvec_rescale(1, kInf, 1.0, m.data());
    EXPECT_EQ(m[0].re, 0.0);
}

TEST(ComplexScalars, RotationAnnihilatesTheSecondEntry) {
    const std::pair<C, C> rows[] = {
        {{3, 0}, {4, 0}},
        {{1, 2}, {-3, 1}},
        {{0, 0}, {2, -1}},
        {{2, 1}, {0, 0}},
        {{1e-200, 0}, {1e-200, 1e-201}},
        {{1e300, 1e300}, {2e300, 0}},
        {{1e-160, 0}, {1.0, 0}},
        {{0, 1e-310}, {0, 0}},
        {{1e-170, 1e-170}, {1e-300, 0}},
        {{1e-300, 0}, {1e10, 0}},
    };
    for (const auto& [f, g] : rows) {
        // Starting c at -1 means an output that is never written fails the nonnegativity check.
        double c = -1, c2 = -1;
        SmComplex s, s2, r;
        sm_eig_rotation({f.real(), f.imag()}, {g.real(), g.imag()}, &c, &s, &r);
        // Both entry points must produce identical c and s bit for bit.
        sm_eig_rotation_cs({f.real(), f.imag()}, {g.real(), g.imag()}, &c2, &s2);
        EXPECT_EQ(c, c2);
        EXPECT_EQ(s.re, s2.re);
        EXPECT_EQ(s.im, s2.im);
        const C sc(s.re, s.im), rc(r.re, r.im);
        // Residuals are divided by the larger input modulus, so tiny and huge pairs share one
        // relative tolerance.
        const double scale = std::max(std::abs(f), std::abs(g));
        EXPECT_NEAR(c * c + std::norm(sc), 1.0, 4e-16) << f << " " << g;
        EXPECT_GE(c, 0.0);
        // The rotation must map (f, g) to (r, 0); for example (3, 4) gives c = 0.6, s = 0.8 and r
        // = 5.
        EXPECT_NEAR(std::abs(c * f + sc * g - rc) / scale, 0.0, 4e-16) << f << " " << g;
        EXPECT_NEAR(std::abs(c * g - std::conj(sc) * f) / scale, 0.0, 4e-16) << f << " " << g;
    }
}

TEST(ComplexScalars, NonFiniteConstantsAndTests) {
    // The constants checked below are read only after this initialisation has run.
    sm_nonfinite_init();
    EXPECT_TRUE(std::isnan(sm_nan_value));
    EXPECT_EQ(sm_inf_value, kInf);
    EXPECT_EQ(sm_minus_inf_value, -kInf);
    EXPECT_TRUE(std::isnan(sm_nan_single_value));
    EXPECT_EQ(sm_inf_single_value, std::numeric_limits<float>::infinity());
    EXPECT_EQ(sm_minus_inf_single_value, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(sm_isinf(-kInf), 1);
    EXPECT_EQ(sm_isinf(kNaN), 0);
    EXPECT_EQ(sm_isnan(kNaN), 1);
    EXPECT_EQ(sm_isnan(kInf), 0);
    EXPECT_EQ(sm_isinf_single(std::numeric_limits<float>::infinity()), 1);
    EXPECT_EQ(sm_isnan_single(1.0f), 0);
    EXPECT_EQ(sm_isnan_single(std::numeric_limits<float>::quiet_NaN()), 1);
}
