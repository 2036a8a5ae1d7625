// Application of the stored reflectors and the numerical-rank rules of the QR factor.
#include "runtime/multibody/sm_qr.h"

#include "runtime/foundation/core/pm_math.h"

#include <cmath>
#include <cstddef>

// Out-of-line form of sm_qr_reflect: y_l points at entry l of the vector, so only its last m - l
// entries change.
void sm_qr_apply_reflector(uint32_t m, uint32_t l, const double* a, const double* lead_l,
                           double* y_l) {
    sm_qr_reflect(m, l, a, lead_l, y_l);
}

namespace {
// Reflectors stored: min(n, m - 1), since the factorisation leaves no reflector for row m - 1; m =
// 4, n = 3 gives 3 and m = 3, n = 5 gives 2. Signed arithmetic makes m = 0 give -1, so the loops
// below run zero times.
int64_t reflector_count(uint32_t m, uint32_t n) {
    const int64_t mm1 = static_cast<int64_t>(m) - 1;
    return static_cast<int64_t>(n) < mm1 ? static_cast<int64_t>(n) : mm1;
}
}  // namespace

int32_t sm_qr_apply_qt(uint32_t m, uint32_t n, const double* a, const double* lead, double* y) {
    const int64_t p = reflector_count(m, n);
    for (int64_t l = 0; l < p; ++l)
        sm_qr_apply_reflector(m, static_cast<uint32_t>(l), a, lead + l, y + l);
    return 0;
}

// Same reflectors in reverse order, undoing the sequence sm_qr_apply_qt applies.
int32_t sm_qr_apply_q(uint32_t m, uint32_t n, const double* a, const double* lead, double* y) {
    const int64_t p = reflector_count(m, n);
    for (int64_t l = p - 1; l >= 0; --l)
        sm_qr_apply_reflector(m, static_cast<uint32_t>(l), a, lead + l, y + l);
    return 0;
}

// 1 + the last index whose diagonal passes, not the length of the leading passing run.
uint32_t sm_qr_rank_tol(const double* a, uint32_t m, uint32_t n, double tol) {
    const uint32_t k = m < n ? m : n;
    if (a == nullptr || k == 0) return 0;
    // The threshold is relative to |R(0, 0)|: diagonals 10, 0, 3 with tol 0.1 give bound 1 and
    // rank 3.
    const double bound = tol * std::fabs(a[0]);
    uint32_t r = 0;
    for (uint32_t i = 0; i < k; ++i)
        if (std::fabs(a[i * (static_cast<size_t>(m) + 1)]) > bound) r = i + 1;
    return r;
}

uint32_t sm_qr_rank(const double* a, uint32_t m, uint32_t n) {
    const uint32_t mx = m > n ? m : n;
    // Default tolerance: pm_eps() times the larger dimension.
    return sm_qr_rank_tol(a, m, n, pm_eps() * mx);
}
