// Single-shift QZ iteration on a Hessenberg-triangular pair, reducing it to the generalised
// Schur form with the right transformations accumulated into Z.
#include "runtime/multibody/sm_complex.h"
#include "runtime/multibody/sm_eig.h"

#include <cmath>
#include <cstddef>

namespace {
using namespace sm_cx;

constexpr double kSafeMin = 0x1p-1022;
constexpr double kUlp = 0x1p-52;

struct Pair {
    int32_t n;
    SmComplex* h;
    SmComplex* t;
    SmComplex* z;
    SmComplex& H(int32_t i, int32_t j) const { return h[index(i, j)]; }
    SmComplex& T(int32_t i, int32_t j) const { return t[index(i, j)]; }
    SmComplex& Z(int32_t i, int32_t j) const { return z[index(i, j)]; }
    size_t index(int32_t i, int32_t j) const {
        return static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * static_cast<size_t>(n);
    }
    // Rotation of columns j1 and j2 over rows first..last: (col j1, col j2) <- rotate.
    void rotate_h_cols(int32_t j1, int32_t j2, int32_t first, int32_t last, double c,
                       SmComplex s) const {
        for (int32_t i = first; i <= last; ++i) rotate(H(i, j1), H(i, j2), c, s);
    }
    void rotate_t_cols(int32_t j1, int32_t j2, int32_t first, int32_t last, double c,
                       SmComplex s) const {
        for (int32_t i = first; i <= last; ++i) rotate(T(i, j1), T(i, j2), c, s);
    }
    void rotate_z_cols(int32_t j1, int32_t j2, double c, SmComplex s) const {
        for (int32_t i = 1; i <= n; ++i) rotate(Z(i, j1), Z(i, j2), c, s);
    }
    // Makes T(j, j) real and non-negative (or exactly 0), scaling column j of T above the
    // diagonal, of H up to the diagonal and of Z; then reads the eigenvalue off.
    void standardise(int32_t j, SmComplex* alpha, SmComplex* beta) const {
        const double absb = modulus(T(j, j));
        if (absb > kSafeMin) {
            const SmComplex sign = sm_complex_div(conj(T(j, j)), {absb, 0.0});
            T(j, j) = {absb, 0.0};
            for (int32_t i = 1; i <= j - 1; ++i) T(i, j) = mul(sign, T(i, j));
            for (int32_t i = 1; i <= j; ++i) H(i, j) = mul(sign, H(i, j));
            for (int32_t i = 1; i <= n; ++i) Z(i, j) = mul(sign, Z(i, j));
        } else {
            T(j, j) = {0.0, 0.0};
        }
        alpha[j - 1] = H(j, j);
        beta[j - 1] = T(j, j);
    }
};
}  // namespace

void sm_eig_qz_iterate(int32_t n, int32_t m, SmComplex* ac, SmComplex* bc, int32_t ilo, int32_t ihi,
                       SmComplex* z, int32_t* info, SmComplex* alpha, SmComplex* beta) {
    *info = 0;
    if (n == 1 && m == 1) ihi = 1;
    for (int32_t k = 0; k < n; ++k) {
        alpha[k] = {0.0, 0.0};
        beta[k] = {1.0, 0.0};
    }
    const Pair p{n, ac, bc, z};
    const double anorm = sm_eig_hess_norm(n, ac, ilo, ihi);
    const double bnorm = sm_eig_hess_norm(n, bc, ilo, ihi);
    const double atol = std::fmax(kSafeMin, kUlp * anorm);
    const double btol = std::fmax(kSafeMin, kUlp * bnorm);
    const double ascale = anorm > kSafeMin ? 1.0 / anorm : 0x1p1022;
    const double bscale = bnorm > kSafeMin ? 1.0 / bnorm : 0x1p1022;

    for (int32_t j = ihi + 1; j <= n; ++j) p.standardise(j, alpha, beta);

    int32_t ilast = ihi;
    int32_t iiter = 0;
    SmComplex eshift = {0.0, 0.0};
    const int32_t maxit = 30 * (ihi - ilo + 1);
    bool converged = ihi < ilo;
    double c;
    SmComplex s;
    for (int32_t jiter = 1; jiter <= maxit && !converged; ++jiter) {
        // Look for a split: a negligible subdiagonal entry of H (a deflation) or a negligible
        // diagonal entry of T (an infinite eigenvalue to move to the bottom).
        enum { kDeflate, kZeroAtBottom, kSweep } action = kSweep;
        int32_t ifirst = ilo;
        if (ilast == ilo) {
            action = kDeflate;
        } else if (abs1(p.H(ilast, ilast - 1)) <= atol) {
            p.H(ilast, ilast - 1) = {0.0, 0.0};
            action = kDeflate;
        } else if (modulus(p.T(ilast, ilast)) <= btol) {
            p.T(ilast, ilast) = {0.0, 0.0};
            action = kZeroAtBottom;
        } else {
            for (int32_t j = ilast - 1; j >= ilo; --j) {
                bool ilazro;
                if (j == ilo) {
                    ilazro = true;
                } else if (abs1(p.H(j, j - 1)) <= atol) {
                    p.H(j, j - 1) = {0.0, 0.0};
                    ilazro = true;
                } else {
                    ilazro = false;
                }
                if (modulus(p.T(j, j)) < btol) {
                    p.T(j, j) = {0.0, 0.0};
                    bool ilazr2 = false;
                    if (!ilazro && abs1(p.H(j, j - 1)) * (ascale * abs1(p.H(j + 1, j))) <=
                                       abs1(p.H(j, j)) * (ascale * atol))
                        ilazr2 = true;
                    if (ilazro || ilazr2) {
                        // Split a 1x1 block off at the top, again while T's next diagonal
                        // entry is negligible too.
                        action = kZeroAtBottom;
                        for (int32_t jch = j; jch <= ilast - 1; ++jch) {
                            sm_eig_rotation(p.H(jch, jch), p.H(jch + 1, jch), &c, &s,
                                            &p.H(jch, jch));
                            p.H(jch + 1, jch) = {0.0, 0.0};
                            for (int32_t jc = jch + 1; jc <= n; ++jc) {
                                rotate(p.H(jch, jc), p.H(jch + 1, jc), c, s);
                                rotate(p.T(jch, jc), p.T(jch + 1, jc), c, s);
                            }
                            if (ilazr2) p.H(jch, jch - 1) = scale(c, p.H(jch, jch - 1));
                            ilazr2 = false;
                            if (abs1(p.T(jch + 1, jch + 1)) >= btol) {
                                if (jch + 1 >= ilast) {
                                    action = kDeflate;
                                } else {
                                    action = kSweep;
                                    ifirst = jch + 1;
                                }
                                break;
                            }
                            p.T(jch + 1, jch + 1) = {0.0, 0.0};
                        }
                    } else {
                        // Only T(j, j) is negligible: chase the zero down to T(ilast, ilast).
                        for (int32_t jch = j; jch <= ilast - 1; ++jch) {
                            sm_eig_rotation(p.T(jch, jch + 1), p.T(jch + 1, jch + 1), &c, &s,
                                            &p.T(jch, jch + 1));
                            p.T(jch + 1, jch + 1) = {0.0, 0.0};
                            for (int32_t jc = jch + 2; jc <= n; ++jc)
                                rotate(p.T(jch, jc), p.T(jch + 1, jc), c, s);
                            for (int32_t jc = jch - 1; jc <= n; ++jc)
                                rotate(p.H(jch, jc), p.H(jch + 1, jc), c, s);
                            sm_eig_rotation(p.H(jch + 1, jch), p.H(jch + 1, jch - 1), &c, &s,
                                            &p.H(jch + 1, jch));
                            p.H(jch + 1, jch - 1) = {0.0, 0.0};
                            p.rotate_h_cols(jch, jch - 1, 1, jch, c, s);
                            p.rotate_t_cols(jch, jch - 1, 1, jch - 1, c, s);
                            p.rotate_z_cols(jch, jch - 1, c, s);
                        }
                        action = kZeroAtBottom;
                    }
                    break;
                }
                if (ilazro) {
                    ifirst = j;
                    action = kSweep;
                    break;
                }
            }
        }

        if (action == kZeroAtBottom) {
            // T(ilast, ilast) = 0: clear H(ilast, ilast - 1) so that a 1x1 block splits off.
            sm_eig_rotation(p.H(ilast, ilast), p.H(ilast, ilast - 1), &c, &s, &p.H(ilast, ilast));
            p.H(ilast, ilast - 1) = {0.0, 0.0};
            p.rotate_h_cols(ilast, ilast - 1, 1, ilast - 1, c, s);
            p.rotate_t_cols(ilast, ilast - 1, 1, ilast - 1, c, s);
            p.rotate_z_cols(ilast, ilast - 1, c, s);
            action = kDeflate;
        }
        if (action == kDeflate) {
            p.standardise(ilast, alpha, beta);
            --ilast;
            if (ilast < ilo) {
                converged = true;
                break;
            }
            iiter = 0;
            eshift = {0.0, 0.0};
            continue;
        }

        // QZ step on rows and columns ifirst..ilast.
        ++iiter;
        SmComplex shift;
        const int32_t l = ilast;
        if (iiter % 10 != 0) {
            // Wilkinson shift: the eigenvalue of the bottom 2x2 block of A B^-1 nearer to
            // its bottom-right entry, with B factored as U D.
            const SmComplex tll = scale(bscale, p.T(l, l));
            const SmComplex tmm = scale(bscale, p.T(l - 1, l - 1));
            const SmComplex u12 = sm_complex_div(scale(bscale, p.T(l - 1, l)), tll);
            const SmComplex ad11 = sm_complex_div(scale(ascale, p.H(l - 1, l - 1)), tmm);
            const SmComplex ad21 = sm_complex_div(scale(ascale, p.H(l, l - 1)), tmm);
            const SmComplex ad12 = sm_complex_div(scale(ascale, p.H(l - 1, l)), tll);
            const SmComplex ad22 = sm_complex_div(scale(ascale, p.H(l, l)), tll);
            const SmComplex abi22 = sub(ad22, mul(u12, ad21));
            const SmComplex abi12 = sub(ad12, mul(u12, ad11));
            const SmComplex t1 = scale(0.5, add(ad11, abi22));
            // The discriminant t1^2 - det from the half difference of the diagonal: formed as
            // t1^2 + ad12 ad21 - ad11 ad22 it cancels to rounding noise when the block's
            // eigenvalues nearly coincide (1 +- 1e-9), the shift lands between them, where a
            // symmetric block does not move, and the iteration ends with NaN eigenvalues.
            const SmComplex x = scale(0.5, sub(ad11, abi22));
            SmComplex rtdisc = add(mul(x, x), mul(abi12, ad21));
            sm_complex_sqrt(&rtdisc);
            // The root nearer to abi22: x is t1 - abi22.
            const double temp = x.re * rtdisc.re + x.im * rtdisc.im;
            shift = temp <= 0.0 ? add(t1, rtdisc) : sub(t1, rtdisc);
        } else {
            // Exceptional shift.
            eshift = add(eshift, sm_complex_div(scale(ascale, p.H(l, l - 1)),
                                                scale(bscale, p.T(l - 1, l - 1))));
            shift = eshift;
        }

        // Start where two consecutive subdiagonal entries are small enough.
        int32_t istart = ifirst;
        SmComplex ctemp = {0.0, 0.0};
        bool started = false;
        for (int32_t j = l - 1; j >= ifirst + 1; --j) {
            ctemp = sub(scale(ascale, p.H(j, j)), mul(shift, scale(bscale, p.T(j, j))));
            double t = abs1(ctemp);
            double t2 = ascale * abs1(p.H(j + 1, j));
            const double tr = std::fmax(t, t2);
            if (tr < 1.0 && tr != 0.0) {
                t = t / tr;
                t2 = t2 / tr;
            }
            if (abs1(p.H(j, j - 1)) * t2 <= t * atol) {
                istart = j;
                started = true;
                break;
            }
        }
        if (!started) {
            istart = ifirst;
            ctemp = sub(scale(ascale, p.H(ifirst, ifirst)),
                        mul(shift, scale(bscale, p.T(ifirst, ifirst))));
        }

        // Implicit-shift sweep.
        sm_eig_rotation_cs(ctemp, scale(ascale, p.H(istart + 1, istart)), &c, &s);
        for (int32_t j = istart; j <= l - 1; ++j) {
            if (j > istart) {
                sm_eig_rotation(p.H(j, j - 1), p.H(j + 1, j - 1), &c, &s, &p.H(j, j - 1));
                p.H(j + 1, j - 1) = {0.0, 0.0};
            }
            for (int32_t jc = j; jc <= n; ++jc) {
                rotate(p.H(j, jc), p.H(j + 1, jc), c, s);
                rotate(p.T(j, jc), p.T(j + 1, jc), c, s);
            }
            sm_eig_rotation(p.T(j + 1, j + 1), p.T(j + 1, j), &c, &s, &p.T(j + 1, j + 1));
            p.T(j + 1, j) = {0.0, 0.0};
            p.rotate_h_cols(j + 1, j, 1, j + 2 < l ? j + 2 : l, c, s);
            p.rotate_t_cols(j + 1, j, 1, j, c, s);
            p.rotate_z_cols(j + 1, j, c, s);
        }
    }

    if (!converged) {
        // Out of iterations: the eigenvalues not yet found and all of Z are unknown.
        *info = ilast;
        const SmComplex nan = {sm_nan_value, 0.0};
        for (int32_t k = 0; k < ilast; ++k) alpha[k] = beta[k] = nan;
        for (size_t k = 0; k < static_cast<size_t>(n) * static_cast<size_t>(n); ++k) z[k] = nan;
        return;
    }
    for (int32_t j = 1; j <= ilo - 1; ++j) p.standardise(j, alpha, beta);
}
