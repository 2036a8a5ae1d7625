// The convex pair query: distance iteration, penetration when in contact, witnesses, normals;
// and its box-pair entries.
#include "runtime/contact/sm_proximity.h"

#include "runtime/contact/sm_epa.h"
#include "runtime/contact/sm_minmax.h"
#include "runtime/multibody/sm_geometry.h"

#include <pthread.h>

#include <cmath>
#include <limits>
#include <memory>

bool sm_face_normal_orient(const void* shape, SmSupportFn support, const double* witness,
                           const double* n, double* normal) {
    double m[3], up[3], down[3], d[3];
    sm_vec3_negate(n, m);
    sm_cso_shape_support(shape, support, n, up);
    sm_cso_shape_support(shape, support, m, down);
    sm_vec3_sub(up, witness, d);
    const double a = std::fabs(sm_dot3(d, n));
    sm_vec3_sub(down, witness, d);
    const double b = std::fabs(sm_dot3(d, n));
    // The witness lies on the side the normal leaves through: there the support is nearest.
    const double len = sm_vec3_norm(n);
    const double s = a > b ? -len : len;
    for (int i = 0; i < 3; ++i) normal[i] = n[i] / s;
    // No width along n (a box of zero thickness seen edge-on): a and b tie and the sign is arbitrary.
    sm_vec3_sub(up, down, d);
    return sm_dot3(d, n) <= 1e-12 * sm_vec3_norm(d) * len;
}

bool sm_direction_normal_orient(const void* shape, SmSupportFn support, const double* pose,
                                const double* witness, const double* b, const double* fallback,
                                double* normal) {
    double dir[3] = {b[0], b[1], b[2]};
    if (dir[0] == 0.0 && dir[1] == 0.0 && dir[2] == 0.0) {
        for (int i = 0; i < 3; ++i) dir[i] = fallback[i];
        if (dir[0] == 0.0 && dir[1] == 0.0 && dir[2] == 0.0) dir[2] = 1.0;
    }
    double local[3];
    sm_transform_rotate_inverse(pose, dir, local);
    return sm_face_normal_orient(shape, support, witness, local, normal);
}

namespace {
bool same(const double* a, const double* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Distinct local points of one shape among the vertices used, in order of first appearance.
int distinct(const SmSimplexVertex* vertices, const int32_t* indices, int32_t count, int which,
             const double** out) {
    int n = 0;
    for (int32_t i = 0; i < count; ++i) {
        const double* p = which == 0 ? vertices[indices[i]].p1 : vertices[indices[i]].p2;
        bool seen = false;
        for (int j = 0; j < n; ++j) seen = seen || same(out[j], p);
        if (!seen) out[n++] = p;
    }
    return n;
}

// The part of x orthogonal to e.
void orthogonal_part(const double* x, const double* e, double* out) {
    const double s = sm_dot3(x, e) / sm_dot3(e, e);
    for (int i = 0; i < 3; ++i) out[i] = x[i] - s * e[i];
}

// World direction of the edge between two local points of a shape.
void world_edge(const double* pose, const double* a, const double* b, double* out) {
    double d[3];
    sm_vec3_sub(b, a, d);
    sm_transform_rotate(pose, d, out);
}

// The other shape's normal: the opposite world direction in its own frame.
void opposite(const double* from_pose, const double* normal, const double* to_pose, double* out) {
    double w[3];
    sm_transform_rotate(from_pose, normal, w);
    sm_vec3_negate(w, w);
    sm_transform_rotate_inverse(to_pose, w, out);
}

// Where the shape that oriented the normals is flat along them (no width, as a box of zero
// thickness seen edge-on) their side was arbitrary: the other shape chooses it instead, and when
// it is flat too, the world gap from the first shape's witness to the other's decides.
void settle_flat(const double* pose, const double* witness, double* normal, const void* other,
                 SmSupportFn other_support, const double* other_pose, const double* other_witness,
                 double* other_normal) {
    double oriented[3];
    bool flip;
    if (!sm_face_normal_orient(other, other_support, other_witness, other_normal, oriented)) {
        flip = sm_dot3(oriented, other_normal) < 0.0;
    } else {
        double w[3], ow[3], gap[3], world[3];
        sm_transform_point(pose, witness, w);
        sm_transform_point(other_pose, other_witness, ow);
        sm_vec3_sub(ow, w, gap);
        sm_transform_rotate(pose, normal, world);
        flip = sm_dot3(world, gap) < 0.0;
    }
    if (!flip) return;
    sm_vec3_negate(normal, normal);
    sm_vec3_negate(other_normal, other_normal);
}

// The other shape's normal, opposite the one a shape oriented, settled where that one is flat.
inline void pair_normals(bool flat, const double* pose, const double* witness, double* normal,
                         const void* other, SmSupportFn other_support, const double* other_pose,
                         const double* other_witness, double* other_normal) {
    opposite(pose, normal, other_pose, other_normal);
    if (flat)
        settle_flat(pose, witness, normal, other, other_support, other_pose, other_witness,
                    other_normal);
}
}  // namespace

void sm_witness_normals(const void* shape1, SmSupportFn support1, const void* shape2,
                        SmSupportFn support2, const double* pose1, const double* pose2,
                        const SmSimplexVertex* vertices, const int32_t* indices, int32_t count,
                        const double* witness1, const double* witness2, double* normal1,
                        double* normal2) {
    const double* a[4];
    const double* b[4];
    const int n1 = distinct(vertices, indices, count, 0, a);
    const int n2 = distinct(vertices, indices, count, 1, b);
    double n[3];
    if (n1 >= 3) {
        sm_triangle_normal(a[0], a[1], a[2], n);
        const bool flat = sm_face_normal_orient(shape1, support1, witness1, n, normal1);
        pair_normals(flat, pose1, witness1, normal1, shape2, support2, pose2, witness2, normal2);
        return;
    }
    if (n2 >= 3) {
        sm_triangle_normal(b[0], b[1], b[2], n);
        const bool flat = sm_face_normal_orient(shape2, support2, witness2, n, normal2);
        pair_normals(flat, pose2, witness2, normal2, shape1, support1, pose1, witness1, normal1);
        return;
    }
    double ww1[3], ww2[3], gap[3], dir[3], fallback[3];
    sm_transform_point(pose1, witness1, ww1);
    sm_transform_point(pose2, witness2, ww2);
    sm_vec3_sub(ww2, ww1, gap);
    sm_vec3_sub(pose2 + 4, pose1 + 4, fallback);
    bool on_second = false;
    if (n1 == 2 && n2 == 2) {
        double e1[3], e2[3];
        world_edge(pose1, a[0], a[1], e1);
        world_edge(pose2, b[0], b[1], e2);
        sm_cross3(e1, e2, dir);
        const double shorter = sm_fmin(sm_dot3(e1, e1), sm_dot3(e2, e2));
        if (sm_dot3(dir, dir) < 1.0000000000000001e-16 * shorter) orthogonal_part(gap, e1, dir);
    } else if (n1 == 2 && n2 == 1) {
        double e1[3];
        world_edge(pose1, a[0], a[1], e1);
        orthogonal_part(gap, e1, dir);
    } else if (n1 == 1 && n2 == 2) {
        double e2[3], back[3];
        world_edge(pose2, b[0], b[1], e2);
        sm_vec3_negate(gap, back);
        orthogonal_part(back, e2, dir);
        on_second = true;
    } else {
        for (int i = 0; i < 3; ++i) dir[i] = gap[i];
    }
    if (on_second) {
        const bool flat =
            sm_direction_normal_orient(shape2, support2, pose2, witness2, dir, fallback, normal2);
        pair_normals(flat, pose2, witness2, normal2, shape1, support1, pose1, witness1, normal1);
    } else {
        const bool flat =
            sm_direction_normal_orient(shape1, support1, pose1, witness1, dir, fallback, normal1);
        pair_normals(flat, pose1, witness1, normal1, shape2, support2, pose2, witness2, normal2);
    }
}

double sm_convex_pair_query(const void* shape1, SmSupportFn support1, const void* shape2,
                            SmSupportFn support2, const double* pose1, const double* pose2,
                            double scale, double tolerance, int32_t distance_only, double* witness1,
                            double* witness2, double* normal1, double* normal2,
                            SmEpaWorkspace* work) {
    double p1[7], p2[7];
    sm_pose_normalize(pose1, p1);
    sm_pose_normalize(pose2, p2);
    SmGjkSimplex simplex;
    const int32_t outcome =
        sm_gjk(shape1, support1, shape2, support2, p1, p2, scale, tolerance, &simplex);

    double separation;
    int32_t used[4];
    int32_t used_count = 0;
    const SmSimplexVertex* vertices = simplex.vertex;
    if (outcome == SM_GJK_CONTACT) {
        if (work == nullptr) work = sm_epa_thread_workspace();
        for (int s = 0; s < 4; ++s) work->vertices[s] = simplex.vertex[s];
        double w1[3], w2[3];
        sm_epa(shape1, support1, shape2, support2, p1, p2, distance_only, work, simplex.mask, used,
               &separation, w1, w2);
        if (distance_only) return separation;
        used_count = 3;
        vertices = work->vertices;
        for (int i = 0; i < 3; ++i) witness1[i] = w1[i], witness2[i] = w2[i];
    } else {
        for (int s = 0; s < 4; ++s)
            if (simplex.mask & (1 << s)) used[used_count++] = s;
        if (outcome == SM_GJK_NOT_A_NUMBER) {
            separation = std::numeric_limits<double>::quiet_NaN();
            if (distance_only) return separation;
            for (int i = 0; i < 3; ++i) witness1[i] = witness2[i] = separation;
        } else {
            separation = sm_vec3_norm(simplex.v);
            if (distance_only) return separation;
            for (int i = 0; i < 3; ++i) {
                double a = 0.0, b = 0.0;
                for (int32_t j = 0; j < used_count; ++j) {
                    a += simplex.weight[used[j]] * simplex.vertex[used[j]].p1[i];
                    b += simplex.weight[used[j]] * simplex.vertex[used[j]].p2[i];
                }
                witness1[i] = a;
                witness2[i] = b;
            }
        }
    }
    sm_witness_normals(shape1, support1, shape2, support2, p1, p2, vertices, used, used_count,
                       witness1, witness2, normal1, normal2);
    return separation;
}

double sm_box_pair_proximity(const double* extents1, const double* extents2, const double* pose1,
                             const double* pose2, double* witness1, double* witness2,
                             double* normal1, double* normal2, SmEpaWorkspace* work) {
    const double s1 = sm_box_scale(extents1), s2 = sm_box_scale(extents2);
    return sm_convex_pair_query(extents1, sm_box_support, extents2, sm_box_support, pose1, pose2,
                                s1 > s2 ? s1 : s2, 1e-12, 0, witness1, witness2, normal1, normal2,
                                work);
}

double sm_box_pair_distance(const double* extents1, const double* extents2, const double* pose1,
                            const double* pose2, SmEpaWorkspace* work) {
    const double s1 = sm_box_scale(extents1), s2 = sm_box_scale(extents2);
    return sm_convex_pair_query(extents1, sm_box_support, extents2, sm_box_support, pose1, pose2,
                                s1 > s2 ? s1 : s2, 1e-12, 1, nullptr, nullptr, nullptr, nullptr,
                                work);
}

namespace {
// The calling thread's workspace, made at its first query that needs one. Constant-initialised
// and trivially destructible, in the static TLS block: a read takes no look-up, and a thread's
// first use takes no allocation of the loader's (a loaded library's dynamic TLS block is made
// then, and glibc ends the process when the heap cannot give it).
constinit thread_local SmEpaWorkspace* t_workspace [[gnu::tls_model("initial-exec")]] = nullptr;

// A thread's workspace goes when the thread ends, through a key made when the library loads:
// a thread_local owner would register its destructor at the thread's first use, which allocates,
// and glibc ends the process when that fails. Unloading the library deletes the key, so that no
// thread ends into its code afterwards, and frees the unloading thread's workspace.
struct ThreadWorkspaces {
    pthread_key_t key{};
    bool made = false;
    ThreadWorkspaces() { made = pthread_key_create(&key, release) == 0; }
    ~ThreadWorkspaces() {
        if (made) pthread_key_delete(key);
        delete t_workspace;
        t_workspace = nullptr;
    }
    ThreadWorkspaces(const ThreadWorkspaces&) = delete;
    ThreadWorkspaces& operator=(const ThreadWorkspaces&) = delete;
    static void release(void* work) {
        t_workspace = nullptr;
        delete static_cast<SmEpaWorkspace*>(work);
    }
};
const ThreadWorkspaces g_thread_workspaces;

[[gnu::noinline]] SmEpaWorkspace* new_thread_workspace() {
    // On the heap: a thread's stack may be far smaller than the workspace. Where the key cannot
    // hold it (the process has used every key, or the heap failed the key's slot), the thread
    // keeps it to its end and it is not freed then.
    auto work = std::make_unique<SmEpaWorkspace>();
    if (g_thread_workspaces.made) pthread_setspecific(g_thread_workspaces.key, work.get());
    t_workspace = work.release();
    return t_workspace;
}
}  // namespace

SmEpaWorkspace* sm_epa_thread_workspace() {
    SmEpaWorkspace* work = t_workspace;
    return work != nullptr ? work : new_thread_workspace();
}
