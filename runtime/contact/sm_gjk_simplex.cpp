// Simplex bookkeeping of the distance iteration and its signed-volume reductions.
#include "runtime/contact/sm_gjk.h"

#include "runtime/contact/sm_minmax.h"
#include "runtime/multibody/sm_geometry.h"
#include "runtime/multibody/sm_qr.h"

#include <cmath>

void sm_pose_normalize(const double* pose, double* out) {
    double len =
        std::sqrt(pose[0] * pose[0] + pose[1] * pose[1] + pose[2] * pose[2] + pose[3] * pose[3]);
    // Squares of a quaternion beyond about 1e154 overflow, below about 1e-154 they lose their
    // digits or vanish: such a length is taken as a running hypotenuse.
    if (len < 1e-150 || std::isinf(len)) sm_norm2_safe(pose, 4, &len);
    if (len == 0.0) {
        out[0] = 1.0;
        out[1] = out[2] = out[3] = 0.0;
    } else {
        out[0] = pose[0] / len;
        out[1] = pose[1] / len;
        out[2] = pose[2] / len;
        out[3] = pose[3] / len;
    }
    out[4] = pose[4];
    out[5] = pose[5];
    out[6] = pose[6];
}

namespace {
double squared_point(const SmSimplexVertex* vertices, int32_t mask, const double* weight) {
    double v[3];
    sm_simplex_point(vertices, mask, weight, v);
    return sm_dot3(v, v);
}

// Index (in list order) of the largest |c[j]|, the earliest on ties.
int largest(const double* c, int n) {
    int best = 0;
    for (int j = 1; j < n; ++j)
        if (std::fabs(c[j]) > std::fabs(c[best])) best = j;
    return best;
}

double signed_area(const double* a, const double* b, const double* c, int i, int j) {
    return (b[i] - a[i]) * (c[j] - a[j]) - (b[j] - a[j]) * (c[i] - a[i]);
}
using Reduction = void (*)(const SmSimplexVertex*, const int32_t*, int32_t, int32_t*, double*);

// The squared length of the longest edge among the n vertices.
double longest_edge_squared(const SmSimplexVertex* vertices, const int32_t* slots, int n) {
    double m = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            double d[3];
            sm_vec3_sub(vertices[slots[i]].w, vertices[slots[j]].w, d);
            m = sm_fmax(m, sm_dot3(d, d));
        }
    return m;
}

// Whether a simplex is flat against its own size, by a test that holds from some squared edge
// length up. No edge is longer than twice the longest from the first vertex: a simplex not flat
// at that bound (five times its square, for rounding) is not flat, and most are settled there
// without their other edges being measured.
template <class FlatAt>
bool flat_for_size(const SmSimplexVertex* vertices, const int32_t* slots, int n, FlatAt flat_at) {
    const double* w0 = vertices[slots[0]].w;
    double e2 = 0.0;
    for (int i = 1; i < n; ++i) {
        double e[3];
        sm_vec3_sub(vertices[slots[i]].w, w0, e);
        e2 = sm_fmax(e2, sm_dot3(e, e));
    }
    return flat_at(5.0 * e2) && flat_at(longest_edge_squared(vertices, slots, n));
}

// The reduction nearest to the origin among the faces left by dropping each vertex j that
// drops(j) allows, each reduced holding the vertex `held` (-1: none). A reduction is taken when
// nearer than 1e100 (or, with `any`, whatever the first gives); false when none was.
template <class Drops>
bool nearest_reduction(const SmSimplexVertex* vertices, const int32_t* slots, int n,
                       Reduction lower, int32_t held, bool any, Drops drops, int32_t* mask,
                       double* weight) {
    double best = 1e100;
    int32_t best_mask = 0;
    double best_weight[4] = {0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < n; ++j) {
        if (!drops(j)) continue;
        int32_t rest[3], r = 0;
        for (int i = 0; i < n; ++i)
            if (i != j) rest[r++] = slots[i];
        int32_t m;
        double w[4] = {0.0, 0.0, 0.0, 0.0};
        lower(vertices, rest, held, &m, w);
        const double d2 = squared_point(vertices, m, w);
        if ((any && best_mask == 0) || d2 < best) {
            best = d2;
            best_mask = m;
            for (int i = 0; i < 4; ++i) best_weight[i] = w[i];
        }
    }
    if (best_mask == 0) return false;
    *mask = best_mask;
    for (int i = 0; i < 4; ++i)
        if (best_mask & (1 << i)) weight[i] = best_weight[i];
    return true;
}

// The nearest of the faces left by dropping each vertex in turn, each reduced with no vertex held.
void nearest_face(const SmSimplexVertex* vertices, const int32_t* slots, int n, Reduction lower,
                  int32_t* mask, double* weight) {
    nearest_reduction(
        vertices, slots, n, lower, -1, true, [](int) { return true; }, mask, weight);
}

// Common end of the triangle and tetrahedron reductions, from the weight numerators c of the n
// vertices and their total mu: a degenerate simplex gives way to its nearest face; else each
// vertex (but the newest) whose sign disagrees proposes the reduction of the others, the
// proposal nearest to the origin wins, and without proposals all vertices stay.
void reduce_by_signs(const SmSimplexVertex* vertices, const int32_t* slots, int n, const double* c,
                     double mu, bool flat, int32_t newest, Reduction lower, int32_t* mask,
                     double* weight) {
    double cmax = 0.0;
    for (int j = 0; j < n; ++j) cmax = sm_fmax(cmax, std::fabs(c[j]));
    if (flat || cmax * 1e-10 > std::fabs(mu)) {
        nearest_face(vertices, slots, n, lower, mask, weight);
        return;
    }
    auto disagrees = [&](int j) { return slots[j] != newest && c[j] * mu <= 0.0; };
    if (nearest_reduction(vertices, slots, n, lower, newest, false, disagrees, mask, weight))
        return;
    // Numerators that are rounding noise (a simplex too flat for its signs, with the origin near
    // its span) give weights that are no convex combination: take the nearest face instead, as
    // the simplex itself holds no nearer point.
    double w[4], sum = 0.0;
    bool convex = true;
    for (int j = 0; j < n; ++j) {
        w[j] = c[j] / mu;
        convex = convex && w[j] >= 0.0;
        sum += w[j];
    }
    if (!convex || !(std::fabs(sum - 1.0) <= 1e-9)) {
        nearest_face(vertices, slots, n, lower, mask, weight);
        return;
    }
    *mask = 0;
    for (int j = 0; j < n; ++j) {
        *mask |= 1 << slots[j];
        weight[slots[j]] = w[j];
    }
}
}  // namespace

void sm_gjk_signed_volume_1d(const SmSimplexVertex* vertices, const int32_t* slots, int32_t newest,
                             int32_t* mask, double* weight) {
    const double* w0 = vertices[slots[0]].w;
    const double* w1 = vertices[slots[1]].w;
    double m[3], c0[3], c1[3], t[3], p[3];
    for (int i = 0; i < 3; ++i) {
        m[i] = (w0[i] + w1[i]) / 2.0;
        c0[i] = w0[i] - m[i];
        c1[i] = w1[i] - m[i];
        t[i] = w1[i] - w0[i];
    }
    const double tt = sm_dot3(t, t);
    // Coincident ends have no line to project on: the origin itself stands in.
    const double s = tt != 0.0 ? -(sm_dot3(m, t) / tt) : 0.0;
    for (int i = 0; i < 3; ++i) p[i] = s * t[i];
    int k = 0;
    if (std::fabs(t[1]) > std::fabs(t[k])) k = 1;
    if (std::fabs(t[2]) > std::fabs(t[k])) k = 2;
    const double c[2] = {p[k] - c1[k], c0[k] - p[k]};
    const double mu = c0[k] - c1[k];
    if (sm_fmax(std::fabs(c[0]), std::fabs(c[1])) * 1e-10 > std::fabs(mu)) {
        const int keep = 1 - largest(c, 2);
        *mask = 1 << slots[keep];
        weight[slots[keep]] = 1.0;
        return;
    }
    double best = 1e100;
    int chosen = -1;
    for (int j = 0; j < 2; ++j) {
        if (slots[j] == newest || !(c[j] * mu <= 0.0)) continue;
        const double* o = vertices[slots[1 - j]].w;
        const double d2 = sm_dot3(o, o);
        if (d2 < best) {
            best = d2;
            chosen = 1 - j;
        }
    }
    if (chosen >= 0) {
        *mask = 1 << slots[chosen];
        weight[slots[chosen]] = 1.0;
        return;
    }
    // A weight below zero puts the point off the segment (the newest end held against noisy
    // signs): the nearer end stands instead.
    const double w[2] = {c[0] / mu, c[1] / mu};
    if (w[0] < 0.0 || w[1] < 0.0) {
        const int keep = sm_dot3(w1, w1) < sm_dot3(w0, w0) ? 1 : 0;
        *mask = 1 << slots[keep];
        weight[slots[keep]] = 1.0;
        return;
    }
    *mask = (1 << slots[0]) | (1 << slots[1]);
    weight[slots[0]] = w[0];
    weight[slots[1]] = w[1];
}

void sm_gjk_signed_volume_2d(const SmSimplexVertex* vertices, const int32_t* slots, int32_t newest,
                             int32_t* mask, double* weight) {
    const double* s0 = vertices[slots[0]].w;
    const double* s1 = vertices[slots[1]].w;
    const double* s2 = vertices[slots[2]].w;
    double n[3], cen[3], p[3];
    sm_triangle_normal(s0, s1, s2, n);
    for (int i = 0; i < 3; ++i) cen[i] = (s0[i] + s1[i] + s2[i]) / 3.0;
    const double nn = sm_dot3(n, n);
    const double s = nn != 0.0 ? sm_dot3(cen, n) / nn : 0.0;
    for (int i = 0; i < 3; ++i) p[i] = s * n[i];
    // Project on the coordinate plane facing the normal most.
    const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    int a, b;
    if (ax >= ay && ax >= az)
        a = 1, b = 2;
    else if (ay >= az)
        a = 2, b = 0;
    else
        a = 0, b = 1;
    const double mu = signed_area(s0, s1, s2, a, b);
    const double c[3] = {signed_area(p, s1, s2, a, b), signed_area(s0, p, s2, a, b),
                         signed_area(s0, s1, p, a, b)};
    // Flat against its own size: with the origin near its line the numerators are as small as
    // mu and only noise, so their signs cannot choose.
    const bool flat =
        flat_for_size(vertices, slots, 3, [nn](double l2) { return nn <= 1e-20 * l2 * l2; });
    reduce_by_signs(vertices, slots, 3, c, mu, flat, newest, sm_gjk_signed_volume_1d, mask, weight);
}

void sm_gjk_signed_volume_3d(const SmSimplexVertex* vertices, const int32_t* slots, int32_t newest,
                             int32_t* mask, double* weight) {
    const double* w0 = vertices[slots[0]].w;
    const double* w1 = vertices[slots[1]].w;
    const double* w2 = vertices[slots[2]].w;
    const double* w3 = vertices[slots[3]].w;
    double x23[3], x13[3], x12[3];
    sm_cross3(w2, w3, x23);
    sm_cross3(w1, w3, x13);
    sm_cross3(w1, w2, x12);
    const double c[4] = {-sm_dot3(w1, x23), sm_dot3(w0, x23), -sm_dot3(w0, x13), sm_dot3(w0, x12)};
    const double mu = c[0] + c[1] + c[2] + c[3];
    // Flat against its own size (see the triangle's test).
    const bool flat = flat_for_size(vertices, slots, 4, [mu](double l2) {
        return std::fabs(mu) <= 1e-10 * l2 * std::sqrt(l2);
    });
    reduce_by_signs(vertices, slots, 4, c, mu, flat, newest, sm_gjk_signed_volume_2d, mask, weight);
}
