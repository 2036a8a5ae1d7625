// Barycentric weights of a face's origin projection and how far each shape's points miss them.
#include "runtime/contact/sm_epa.h"

#include "runtime/contact/sm_minmax.h"
#include "runtime/multibody/sm_qr.h"

#include <cmath>

void sm_epa_barycentric(const SmEpaFace* face, const SmSimplexVertex* vertices, const double* point,
                        double* weights) {
    // [w0 w1 w2; 1 1 1] lambda = [point; 1], least squares (a face may be nearly flat).
    double a[12], lead[3], work[3], x[4];
    int32_t pivot[3] = {0, 0, 0};
    for (int j = 0; j < 3; ++j) {
        const double* w = vertices[face->vertex[j]].w;
        for (int i = 0; i < 3; ++i) a[4 * j + i] = w[i];
        a[4 * j + 3] = 1.0;
    }
    for (int i = 0; i < 3; ++i) x[i] = point[i];
    x[3] = 1.0;
    sm_qr_pivoted(4, 3, a, lead, pivot, work);
    sm_qr_solve_ls(4, 3, a, lead, pivot, 1e-12, x);
    for (int j = 0; j < 3; ++j) weights[j] = x[j];
}

namespace {
bool same(const double* a, const double* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
}  // namespace

double sm_epa_barycentric_violation(int32_t which, const int32_t* face_vertices,
                                    const SmSimplexVertex* vertices, const double* weights) {
    const double* p[3];
    for (int k = 0; k < 3; ++k) {
        const SmSimplexVertex& v = vertices[face_vertices[k]];
        p[k] = which == 0 ? v.p1 : v.p2;
    }
    const bool ab = same(p[0], p[1]), ac = same(p[0], p[2]), bc = same(p[1], p[2]);
    if (ab && ac) return 0.0;
    double violation;
    if (ab || ac || bc) {
        // Two points merge into one: only the third point's weight matters.
        const double q = ab ? weights[2] : (ac ? weights[1] : weights[0]);
        violation = q < 0.5 ? -q : q - 1.0;
    } else {
        const double lo = sm_fmin(weights[0], sm_fmin(weights[1], weights[2]));
        const double hi = sm_fmax(weights[0], sm_fmax(weights[1], weights[2]));
        violation = sm_fmax(-lo, hi - 1.0);
    }
    return violation > 0.0 ? violation : 0.0;
}
