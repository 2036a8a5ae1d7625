// The distance iteration: support steps, stall and convergence rules, and the contact test.
#include "runtime/contact/sm_gjk.h"

#include "runtime/contact/sm_minmax.h"
#include "runtime/multibody/sm_geometry.h"

#include <cmath>

namespace {
// Lowest clear bit of a 4-slot mask: the slot a new vertex takes.
constexpr int32_t kFreeSlot[16] = {0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 4};

int slots_of(int32_t mask, int32_t* slots) {
    int n = 0;
    if (mask & 1) slots[n++] = 0;
    if (mask & 2) slots[n++] = 1;
    if (mask & 4) slots[n++] = 2;
    if (mask & 8) slots[n++] = 3;
    return n;
}

void reduce(SmGjkSimplex* s, int32_t newest) {
    int32_t slots[4];
    const int n = slots_of(s->mask, slots);
    switch (n) {
        case 1:
            s->weight[slots[0]] = 1.0;
            break;
        case 2:
            sm_gjk_signed_volume_1d(s->vertex, slots, newest, &s->mask, s->weight);
            break;
        case 3:
            sm_gjk_signed_volume_2d(s->vertex, slots, newest, &s->mask, s->weight);
            break;
        default:
            sm_gjk_signed_volume_3d(s->vertex, slots, newest, &s->mask, s->weight);
            break;
    }
}

bool same_point(const double* a, const double* b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}
}  // namespace

double sm_gjk_triangle_thickness(const void* shape1, SmSupportFn support1, const void* shape2,
                                 SmSupportFn support2, const double* pose1, const double* pose2,
                                 const double* w0, const double* w1, const double* w2) {
    double n[3], m[3], d[3];
    sm_triangle_normal(w0, w1, w2, n);
    sm_vec3_negate(n, m);
    SmSimplexVertex up, down;
    sm_cso_support(shape1, support1, shape2, support2, pose1, pose2, n, &up);
    sm_cso_support(shape1, support1, shape2, support2, pose1, pose2, m, &down);
    sm_vec3_sub(up.w, w0, d);
    const double a = sm_dot3(d, n);
    sm_vec3_sub(down.w, w0, d);
    const double b = sm_dot3(d, m);
    return (a < b ? a : b) / sm_vec3_norm(n);
}

int32_t sm_gjk_contact_test(const void* shape1, SmSupportFn support1, const void* shape2,
                            SmSupportFn support2, const double* pose1, const double* pose2,
                            const SmGjkSimplex* simplex, double tolerance) {
    if (simplex->mask == 15) return 1;
    int32_t slots[4];
    const int n = slots_of(simplex->mask, slots);
    double m = 0.0;
    for (int j = 0; j < n; ++j) m = sm_fmax(m, sm_vec3_norm(simplex->vertex[slots[j]].w));
    const double g = sm_vec3_norm(simplex->v);
    if (g <= tolerance * m) return 1;
    if (n == 3 && g <= 10.0 * tolerance * m) {
        const double t = sm_gjk_triangle_thickness(
            shape1, support1, shape2, support2, pose1, pose2, simplex->vertex[slots[0]].w,
            simplex->vertex[slots[1]].w, simplex->vertex[slots[2]].w);
        if (t > 1e-8 * m * m) return 1;
    }
    return 0;
}

int32_t sm_gjk(const void* shape1, SmSupportFn support1, const void* shape2, SmSupportFn support2,
               const double* pose1, const double* pose2, double scale, double tolerance,
               SmGjkSimplex* s) {
    double d[3];
    sm_vec3_sub(pose1 + 4, pose2 + 4, d);
    if (d[0] == 0.0 && d[1] == 0.0 && d[2] == 0.0) d[2] = 1.0;
    sm_cso_support(shape1, support1, shape2, support2, pose1, pose2, d, &s->vertex[0]);
    s->mask = 1;
    for (int j = 0; j < 4; ++j) s->weight[j] = 0.0;
    s->weight[0] = 1.0;
    for (int i = 0; i < 3; ++i) s->v[i] = s->vertex[0].w[i];

    auto outcome = [&] {
        return sm_gjk_contact_test(shape1, support1, shape2, support2, pose1, pose2, s, tolerance)
                   ? SM_GJK_CONTACT
                   : SM_GJK_SEPARATED;
    };
    double best_bound = 0.0;   // f: the best lower bound on the distance
    double stall_bound = 0.0;  // largest bound seen while stalling
    int stall = 0;
    // The nearest simplex found. Rounding can make a reduction lose ground (a nearly flat
    // tetrahedron whose one sign proposal lies far out), and the iteration then cycles between
    // two simplices until a bound ends it; it ends with the nearest simplex it found. A simplex
    // is kept only when the step after it loses ground and it is nearer than the one kept:
    // the reduction reads its vertices without moving them, so its slots still hold them.
    SmGjkSimplex nearest;
    double nearest_g2 = HUGE_VAL;  // none kept yet
    double g2 = sm_dot3(s->v, s->v);
    for (int iter = 0; iter < 200; ++iter) {
        SmSimplexVertex w;
        double minus_v[3];
        sm_vec3_negate(s->v, minus_v);
        sm_cso_support(shape1, support1, shape2, support2, pose1, pose2, minus_v, &w);
        const double g = sm_vec3_norm(s->v);
        if (std::isnan(g)) return SM_GJK_NOT_A_NUMBER;
        if (g > 0.0) {
            // Lower bound from the support plane; w . v is measured along v.
            const double h = sm_dot3(w.w, s->v) / g;
            if (h > best_bound) {
                best_bound = h;
                stall = 0;
            } else {
                // No progress. The bounds seen from the sixth such step on are tracked; from the
                // eleventh, one at least as high as all of those (compared before it joins
                // them) means the iteration only creeps: stop.
                if (stall > 10 && h >= stall_bound) break;
                if (stall > 5 && h > stall_bound) stall_bound = h;
            }
        }
        if (g < tolerance * scale + best_bound) return outcome();
        bool repeated = false;
        for (int j = 0; j < 4 && !repeated; ++j)
            repeated = (s->mask & (1 << j)) && same_point(w.w, s->vertex[j].w);
        if (repeated) return outcome();
        const int32_t before_mask = s->mask;
        double before_weight[4], before_v[3];
        for (int j = 0; j < 4; ++j) before_weight[j] = s->weight[j];
        for (int i = 0; i < 3; ++i) before_v[i] = s->v[i];
        const int32_t slot = kFreeSlot[s->mask];
        s->vertex[slot] = w;
        s->mask |= 1 << slot;
        reduce(s, slot);
        sm_simplex_point(s->vertex, s->mask, s->weight, s->v);
        ++stall;
        if (s->mask == 15) return outcome();
        const double before_g2 = g2;
        g2 = sm_dot3(s->v, s->v);
        if (g2 >= before_g2 && before_g2 < nearest_g2) {
            for (int j = 0; j < 4; ++j) nearest.vertex[j] = s->vertex[j];
            nearest.mask = before_mask;
            for (int j = 0; j < 4; ++j) nearest.weight[j] = before_weight[j];
            for (int i = 0; i < 3; ++i) nearest.v[i] = before_v[i];
            nearest_g2 = before_g2;
        }
    }
    // Ended by the iteration count or the stall rule.
    if (nearest_g2 < g2) *s = nearest;
    return outcome();
}
