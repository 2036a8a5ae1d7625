// Support mappings of convex shapes: the point of the shape, in its local coordinates, that lies
// farthest along a local direction. A mapping takes (shape record, direction, point out); each
// shape kind has a size function giving the query's length scale.
#pragma once
#include <cstdint>

using SmSupportFn = void (*)(const void* shape, const double* d, double* point);

// Box: record = 3 full extents. Signs of d times the half extents (+ for 0 and NaN).
void sm_box_support(const void* extents, const double* d, double* point);
// The same mapping inline, for the query's own calls on boxes.
inline void sm_box_support_point(const double* e, const double* d, double* point) {
    // "Not negative" rather than "positive": a zero or NaN component takes the + half extent.
    // Written out: the query asks for a support point at every step.
    point[0] = d[0] < 0.0 ? -(e[0] / 2.0) : e[0] / 2.0;
    point[1] = d[1] < 0.0 ? -(e[1] / 2.0) : e[1] / 2.0;
    point[2] = d[2] < 0.0 ? -(e[2] / 2.0) : e[2] / 2.0;
}
double sm_box_scale(const double* extents);

// Sphere: record = the radius.
void sm_sphere_support(const void* radius, const double* d, double* point);
void sm_sphere_support_tessellated(const void* radius, const double* d, double* point);
double sm_sphere_scale(const double* radius);

// Ellipsoid: record = 3 radii.
void sm_ellipsoid_support(const void* radii, const double* d, double* point);
void sm_ellipsoid_support_tessellated(const void* radii, const double* d, double* point);
double sm_ellipsoid_scale(const double* radii);

// Cylinder along local z: record = {radius, length}.
void sm_cylinder_support(const void* cylinder, const double* d, double* point);
void sm_cylinder_support_tessellated(const void* cylinder, const double* d, double* point);
double sm_cylinder_scale(const double* cylinder);

// Convex polyhedron climbed along vertex adjacency.
struct SmPolyhedron {
    const double* vertices;  // 3 doubles per vertex
    const int32_t*
        neighbour_offsets;  // vertex v's neighbours are entries [offsets[v], offsets[v+1])
    const int32_t* neighbours;
    int32_t iteration_bound;
    int32_t start[8];  // start vertex per octant of d: 0-3 counter-clockwise from +x+y for dz > 0,
                       // 4-7 likewise otherwise
    double size;
};
void sm_polyhedron_support(const void* polyhedron, const double* d, double* point);
double sm_polyhedron_scale(const SmPolyhedron* polyhedron);

// Profile of revolution about local z over the longitudes -sweep/2 .. +sweep/2. Profiles are
// (r, z) pairs; the end profile closes a partial sweep.
struct SmRevolvedProfile {
    const double* end_profile;
    int32_t end_count;
    const double* sweep_profile;
    int32_t sweep_count;
    double sweep_angle;
    uint8_t full_sweep;
    double bound;
};
// A revolved support point: the profile point (r, z) chosen, its longitude and whether the
// direction was clamped to the wedge or answered by the end profile.
struct SmRevolvedPoint {
    double point[3];
    double r, z, longitude;
    uint8_t clamped;
};
double sm_revolved_sweep_angle(const double* d);
void sm_revolved_profile_best(const SmRevolvedProfile* profile, const double* d, double* r,
                              double* z);
void sm_revolved_cap_best(const SmRevolvedProfile* profile, const double* d, double* point);
void sm_revolved_support_point(const SmRevolvedProfile* profile, const double* d,
                               SmRevolvedPoint* out);
void sm_revolved_support(const void* profile, const double* d, double* point);
void sm_revolved_support_tessellated(const void* profile, const double* d, double* point);
double sm_revolved_scale(const SmRevolvedProfile* profile);

// Point: the origin.
void sm_point_support(const void* unused, const double* d, double* point);
