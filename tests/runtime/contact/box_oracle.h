// Exact box-box geometry for tests, written independently of the proximity query: penetration
// depth and direction from the separating-axis test over the 15 candidate axes, and the
// separation distance as the minimum over vertex-box and edge-edge feature pairs.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace box_oracle {

using V3 = std::array<double, 3>;

inline V3 add(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline V3 sub(V3 a, V3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline V3 mul(V3 a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline V3 cross(V3 a, V3 b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm(V3 a) { return std::sqrt(dot(a, a)); }

// Random unit quaternion.
template <class Rng>
void random_rotation(Rng& rng, double* q) {
    std::normal_distribution<double> g;
    double s = 0;
    for (int i = 0; i < 4; ++i) q[i] = g(rng), s += q[i] * q[i];
    for (int i = 0; i < 4; ++i) q[i] /= std::sqrt(s);
}

// A box: full extents, unit quaternion (w, x, y, z) and centre; axis[i] is its local axis i in
// world coordinates.
struct Box {
    V3 extents;
    double pose[7];
    V3 axis[3];
    V3 centre;

    Box(V3 e, const double* p) : extents(e) {
        for (int i = 0; i < 7; ++i) pose[i] = p[i];
        const double w = p[0], x = p[1], y = p[2], z = p[3];
        // Columns of the rotation matrix.
        axis[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)};
        axis[1] = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)};
        axis[2] = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
        centre = {p[4], p[5], p[6]};
    }
    double half(int i) const { return extents[i] / 2; }
    // Half the width of the box's projection on a unit direction.
    double radius(V3 n) const {
        double r = 0;
        for (int i = 0; i < 3; ++i) r += half(i) * std::fabs(dot(axis[i], n));
        return r;
    }
    V3 vertex(int k) const {
        V3 p = centre;
        for (int i = 0; i < 3; ++i) p = add(p, mul(axis[i], (k >> i & 1) ? half(i) : -half(i)));
        return p;
    }
    V3 to_world(V3 local) const {
        V3 p = centre;
        for (int i = 0; i < 3; ++i) p = add(p, mul(axis[i], local[i]));
        return p;
    }
    V3 to_local_dir(V3 d) const { return {dot(axis[0], d), dot(axis[1], d), dot(axis[2], d)}; }
    // Distance from a world point to the solid box.
    double distance_to(V3 p) const {
        const V3 d = sub(p, centre);
        double s = 0;
        for (int i = 0; i < 3; ++i) {
            const double c = dot(d, axis[i]);
            const double out = std::fabs(c) - half(i);
            if (out > 0) s += out * out;
        }
        return std::sqrt(s);
    }
    bool contains(V3 p, double slack) const {
        const V3 d = sub(p, centre);
        for (int i = 0; i < 3; ++i)
            if (std::fabs(dot(d, axis[i])) > half(i) + slack) return false;
        return true;
    }
};

// Overlap of the projections along unit n, positive when box b lies ahead of a along n by less
// than their widths: moving b by this much along n separates them.
inline double directed_overlap(const Box& a, const Box& b, V3 n) {
    return a.radius(n) + b.radius(n) - dot(sub(b.centre, a.centre), n);
}

struct Sat {
    double depth;    // minimum overlap over the axes (negative: a separating axis exists)
    V3 axis;         // unit axis of the minimum, pointing from a towards b
    double second;   // next smallest overlap among axes not parallel to the chosen one
    bool edge_edge;  // the minimum is an edge-edge cross product
};

inline Sat separating_axes(const Box& a, const Box& b) {
    V3 axes[15];
    bool edge[15];
    int n = 0;
    for (int i = 0; i < 3; ++i) axes[n] = a.axis[i], edge[n++] = false;
    for (int i = 0; i < 3; ++i) axes[n] = b.axis[i], edge[n++] = false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) axes[n] = cross(a.axis[i], b.axis[j]), edge[n++] = true;
    Sat s{1e300, {0, 0, 1}, 1e300, false};
    const V3 d = sub(b.centre, a.centre);
    for (int k = 0; k < 15; ++k) {
        const double len = norm(axes[k]);
        if (len < 1e-9) continue;  // parallel edges: covered by the face axes
        V3 u = mul(axes[k], 1 / len);
        if (dot(u, d) < 0) u = mul(u, -1);
        const double o = a.radius(u) + b.radius(u) - dot(d, u);
        if (o < s.depth) {
            if (std::fabs(dot(u, s.axis)) < 1 - 1e-12) s.second = s.depth;
            s.depth = o;
            s.axis = u;
            s.edge_edge = edge[k];
        } else if (o < s.second && std::fabs(dot(u, s.axis)) < 1 - 1e-12) {
            s.second = o;
        }
    }
    return s;
}

// Closest points of segments p0-p1 and q0-q1 (written to *cp, *cq); returns their distance.
inline double segment_distance(V3 p0, V3 p1, V3 q0, V3 q1, V3* cp, V3* cq) {
    const V3 d1 = sub(p1, p0), d2 = sub(q1, q0), r = sub(p0, q0);
    const double a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r);
    double s, t;
    const double c = dot(d1, r), b = dot(d1, d2), den = a * e - b * b;
    s = den > 1e-300 ? std::clamp((b * f - c * e) / den, 0.0, 1.0) : 0.0;
    t = (b * s + f) / e;
    if (t < 0) {
        t = 0;
        s = std::clamp(-c / a, 0.0, 1.0);
    } else if (t > 1) {
        t = 1;
        s = std::clamp((b - c) / a, 0.0, 1.0);
    }
    *cp = add(p0, mul(d1, s));
    *cq = add(q0, mul(d2, t));
    return norm(sub(*cp, *cq));
}

struct Distance {
    double value;
    V3 direction;    // unit vector from the closest point of a to that of b
    bool edge_edge;  // an edge-edge pair is strictly nearer than every vertex-box pair
};

// Nearest point of the solid box to a world point.
inline V3 nearest_in(const Box& x, V3 p) {
    const V3 d = sub(p, x.centre);
    V3 q = x.centre;
    for (int i = 0; i < 3; ++i)
        q = add(q, mul(x.axis[i], std::clamp(dot(d, x.axis[i]), -x.half(i), x.half(i))));
    return q;
}

// Separation of two disjoint boxes: the closest pair of points involves a vertex of one box, or
// an edge of each.
inline Distance exact_distance(const Box& a, const Box& b) {
    double vertex_box = 1e300, edges = 1e300;
    V3 from{}, to{};
    for (int k = 0; k < 8; ++k) {
        const V3 va = a.vertex(k), vb = b.vertex(k);
        const V3 qb = nearest_in(b, va), qa = nearest_in(a, vb);
        if (norm(sub(qb, va)) < vertex_box) vertex_box = norm(sub(qb, va)), from = va, to = qb;
        if (norm(sub(vb, qa)) < vertex_box) vertex_box = norm(sub(vb, qa)), from = qa, to = vb;
    }
    // Edge e of a box: along axis e / 4, the signs on the other two axes from e % 4.
    auto ends = [](const Box& x, int e, V3* p0, V3* p1) {
        const int ax = e / 4, o1 = (ax + 1) % 3, o2 = (ax + 2) % 3;
        const int k0 = ((e & 1) << o1) | (((e >> 1) & 1) << o2);
        *p0 = x.vertex(k0);
        *p1 = x.vertex(k0 | (1 << ax));
    };
    V3 efrom{}, eto{};
    for (int ea = 0; ea < 12; ++ea)
        for (int eb = 0; eb < 12; ++eb) {
            V3 p0, p1, q0, q1, cp, cq;
            ends(a, ea, &p0, &p1);
            ends(b, eb, &q0, &q1);
            const double dd = segment_distance(p0, p1, q0, q1, &cp, &cq);
            if (dd < edges) edges = dd, efrom = cp, eto = cq;
        }
    const bool edge_edge = edges < vertex_box * (1 - 1e-9);
    if (edges < vertex_box) from = efrom, to = eto;
    const double value = std::min(vertex_box, edges);
    return {value, mul(sub(to, from), 1 / value), edge_edge};
}

}  // namespace box_oracle
