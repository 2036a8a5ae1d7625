// N-dimensional smooth lookup: precomputed values and mixed first partial derivatives
// (modified-Akima along each axis), and tensor-product cubic Hermite evaluation.
#include "runtime/foundation/lookup/pm_lookup_akima.h"
#include "runtime/foundation/lookup/pm_lookup_smooth.h"

#include <limits>

using namespace pm_lookup_detail;

namespace {

size_t grid_count(const size_t* sizes, size_t d) {
    size_t n = 1;
    for (size_t a = 0; a < d; ++a) {
        n *= sizes[a];
    }
    return n;
}

// Extent along axis a of the difference array of subset j: one more on the axes of j.
size_t extent(const size_t* sizes, size_t j, size_t a) { return sizes[a] + ((j >> a) & 1u); }

size_t extent_count(const size_t* sizes, size_t d, size_t j) {
    size_t n = 1;
    for (size_t a = 0; a < d; ++a) {
        n *= extent(sizes, j, a);
    }
    return n;
}

// Differences of src along axis i into dst: fibres of src have length s_i, of dst s_i + 1;
// inner is the product of the extents below i, outer above i (both shared).
void differences_along(const double* bp, size_t si, const double* src, double* dst, size_t inner,
                       size_t outer) {
    for (size_t o = 0; o < outer; ++o) {
        for (size_t in = 0; in < inner; ++in) {
            akima_secants(bp, si, src + in + o * inner * si, inner, dst + in + o * inner * (si + 1),
                          inner);
        }
    }
}

}  // namespace

// --- Precompute -----------------------------------------------------------------------

void pm_lookup_smooth_precompute_nd(const double* const* bp, const double* v, const size_t* sizes,
                                    size_t d, double* work_real, size_t* work_index, double* out) {
    const size_t N = grid_count(sizes, d);
    const size_t D = size_t{1} << d;
    bool degenerate = false;
    for (size_t a = 0; a < d; ++a) {
        degenerate = degenerate || sizes[a] < 2;
    }
    if (degenerate) {
        // An axis without an interval has no differences.
        for (size_t e = 0; e < N * D; ++e) {
            out[e] = std::numeric_limits<double>::quiet_NaN();
        }
        return;
    }

    // Real workspace: the weight arrays W^(a), then the difference arrays of subsets 1..D-1,
    // then D scratch entries for combining corners.
    // Index workspace: the grid point (d), the offsets of the difference arrays (D), the
    // offsets of the weight arrays (d).
    size_t* g = work_index;
    size_t* diff_off = work_index + d;
    size_t* w_off = work_index + d + D;

    size_t pos = 0;
    for (size_t a = 0; a < d; ++a) {
        w_off[a] = pos;
        pos += (sizes[a] + 2) * (N / sizes[a]);
    }
    diff_off[0] = 0;
    for (size_t j = 1; j < D; ++j) {
        diff_off[j] = pos;
        pos += extent_count(sizes, d, j);
    }
    double* corner = work_real + pos;
    auto diff = [&](size_t j) -> const double* { return j == 0 ? v : work_real + diff_off[j]; };

    // Step 1: divided differences; subset j differs from j - 2^i along its highest axis i.
    for (size_t i = 0; i < d; ++i) {
        for (size_t j = size_t{1} << i; j < (size_t{2} << i); ++j) {
            size_t inner = 1;
            for (size_t a = 0; a < i; ++a) {
                inner *= extent(sizes, j, a);
            }
            size_t outer = 1;
            for (size_t a = i + 1; a < d; ++a) {
                outer *= sizes[a];
            }
            differences_along(bp[i], sizes[i], diff(j - (size_t{1} << i)), work_real + diff_off[j],
                              inner, outer);
        }
    }

    // Step 2: weights along each axis from the differences of the values along it alone.
    for (size_t a = 0; a < d; ++a) {
        const size_t inner = grid_count(sizes, a);
        const size_t outer = N / (inner * sizes[a]);
        const size_t sa = sizes[a];
        const double* dv = diff(size_t{1} << a);
        double* W = work_real + w_off[a];
        for (size_t o = 0; o < outer; ++o) {
            for (size_t in = 0; in < inner; ++in) {
                akima_weights(dv + in + o * inner * (sa + 1), inner, sa,
                              W + in + o * inner * (sa + 2), inner);
            }
        }
    }

    // Step 3: each block at each grid point from the neighbouring differences, combined
    // axis by axis in increasing order.
    for (size_t e = 0; e < N; ++e) {
        out[e] = v[e];
    }
    for (size_t j = 1; j < D; ++j) {
        const double* dj = diff(j);
        double* block = out + j * N;
        for (size_t a = 0; a < d; ++a) {
            g[a] = 0;
        }
        for (size_t e = 0; e < N; ++e) {
            // Gather the 2^m corners: bit t of c is "upper" along the t-th axis of j.
            size_t m = 0;
            size_t base = 0;
            size_t stride = 1;
            size_t axis_stride[64];
            for (size_t a = 0; a < d; ++a) {
                base += g[a] * stride;
                if ((j >> a) & 1u) {
                    axis_stride[m++] = stride;
                }
                stride *= extent(sizes, j, a);
            }
            const size_t corners = size_t{1} << m;
            for (size_t c = 0; c < corners; ++c) {
                size_t off = base;
                for (size_t t = 0; t < m; ++t) {
                    if ((c >> t) & 1u) {
                        off += axis_stride[t];
                    }
                }
                corner[c] = dj[off];
            }
            // Reduce along each axis of j; pairs differ in the lowest remaining bit.
            size_t left = corners;
            for (size_t a = 0; a < d; ++a) {
                if (!((j >> a) & 1u)) {
                    continue;
                }
                // W^(a) at g: extent s_a + 2 along a, s elsewhere.
                size_t woff = 0;
                size_t ws = 1;
                size_t wa = 1;
                for (size_t b = 0; b < d; ++b) {
                    if (b == a) {
                        wa = ws;
                        woff += g[b] * ws;
                        ws *= sizes[b] + 2;
                    } else {
                        woff += g[b] * ws;
                        ws *= sizes[b];
                    }
                }
                const double* W = work_real + w_off[a];
                const double w_k = W[woff];
                const double w_k2 = W[woff + 2 * wa];
                left /= 2;
                for (size_t c = 0; c < left; ++c) {
                    corner[c] = akima_combine(w_k, w_k2, corner[2 * c], corner[2 * c + 1]);
                }
            }
            block[e] = corner[0];
            // Next grid point, axis 0 fastest.
            for (size_t a = 0; a < d; ++a) {
                if (++g[a] < sizes[a]) {
                    break;
                }
                g[a] = 0;
            }
        }
    }
}

void pm_lookup_nd_precompute(size_t d, const size_t* sizes, const double* const* bp,
                             const double* v, double* work_real, size_t* work_index, double* out) {
    pm_lookup_smooth_precompute_nd(bp, v, sizes, d, work_real, work_index, out);
}

void pm_lookup_nd_precompute_combined(size_t d, const size_t* sizes, const double* const* bp,
                                      const double* v, double* work_real, size_t* work_index) {
    const size_t blocks = grid_count(sizes, d) << d;
    pm_lookup_smooth_precompute_nd(bp, v, sizes, d, work_real + blocks, work_index, work_real);
}

// --- Evaluation -----------------------------------------------------------------------

void pm_lookup_smooth_eval_nd(const double* const* bp, const size_t* sizes, size_t d,
                              int mode_plus_1, double* work_real, size_t* work_index,
                              const double* blocks, int value_flag, size_t count,
                              const double* const* queries, const size_t* const* k,
                              const double* const* weights, double* out) {
    const size_t N = grid_count(sizes, d);
    const size_t D = size_t{1} << d;
    // Real workspace: four weights per axis. Index workspace: the interval per axis, then
    // the grid offset of each corner.
    double* w = work_real;
    size_t* kk = work_index;
    size_t* corner_off = work_index + d;
    for (size_t q = 0; q < count; ++q) {
        bool degenerate = false;
        for (size_t a = 0; a < d; ++a) {
            const size_t sa = sizes[a];
            if (sa < 2) {
                degenerate = true;
                break;
            }
            kk[a] = k ? k[a][q] : pm_lookup_interval_left(bp[a], sa, queries[a][q]);
            if (weights) {
                for (size_t r = 0; r < 4; ++r) {
                    w[4 * a + r] = weights[a][4 * q + r];
                }
            } else {
                pm_lookup_hermite_basis(w + 4 * a, value_flag ? 0 : 1, bp[a], sa, kk[a],
                                        queries[a][q], mode_plus_1 - 1);
            }
        }
        if (degenerate) {
            out[q] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        for (size_t c = 0; c < D; ++c) {
            size_t off = 0;
            size_t stride = 1;
            for (size_t a = 0; a < d; ++a) {
                off += (kk[a] + ((c >> a) & 1u)) * stride;
                stride *= sizes[a];
            }
            corner_off[c] = off;
        }
        // -0.0 is the additive identity that keeps the sign of a lone -0.0 term.
        double sum = -0.0;
        for (size_t c = 0; c < D; ++c) {
            for (size_t j = 0; j < D; ++j) {
                double term = blocks[j * N + corner_off[c]];
                for (size_t a = 0; a < d; ++a) {
                    // Lower corner: weights 0 (value) and 1 (slope); upper: 2 and 3.
                    const size_t r = 2 * ((c >> a) & 1u) + ((j >> a) & 1u);
                    term *= w[4 * a + r];
                }
                sum += term;
            }
        }
        out[q] = sum;
    }
}

void pm_lookup_nd_eval(size_t count, size_t d, const size_t* sizes, const double* const* bp,
                       int mode_plus_1, const double* blocks, int value_flag,
                       const double* const* queries, const size_t* const* k, double* work_real,
                       size_t* work_index, double* out) {
    pm_lookup_smooth_eval_nd(bp, sizes, d, mode_plus_1, work_real, work_index, blocks, value_flag,
                             count, queries, k, nullptr, out);
}

void pm_lookup_nd_eval_weights(size_t count, size_t d, const size_t* sizes, const double* blocks,
                               const size_t* const* k, const double* const* weights,
                               double* work_real, size_t* work_index, double* out) {
    // Without breakpoints the intervals and weights cannot be found: they must be given.
    if (k == nullptr || weights == nullptr) {
        for (size_t q = 0; q < count; ++q) out[q] = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    pm_lookup_smooth_eval_nd(nullptr, sizes, d, 0, work_real, work_index, blocks, 1, count, nullptr,
                             k, weights, out);
}
