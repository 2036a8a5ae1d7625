// Hill-climbing support mapping of a convex polyhedron with vertex adjacency.
#include "runtime/contact/sm_support.h"

namespace {
double along(const double* d, const double* v) { return d[0] * v[0] + d[1] * v[1] + d[2] * v[2]; }

// Quadrants follow the start layout: (+,+) 0, (-,+) 1, (-,-) 2, (+,-) 3, a zero component counting
// as +; dz of zero or below adds 4, so (-1, 2, 0) gives 5.
int octant(const double* d) {
    int q;
    if (d[0] >= 0.0)
        q = d[1] >= 0.0 ? 0 : 3;
    else
        q = d[1] >= 0.0 ? 1 : 2;
    return d[2] > 0.0 ? q : q + 4;
}
}  // namespace

void sm_polyhedron_support(const void* polyhedron, const double* d, double* point) {
    const SmPolyhedron* p = static_cast<const SmPolyhedron*>(polyhedron);
    int32_t v = p->start[octant(d)];
    double best = along(d, p->vertices + 3 * v);
    // The climb moves to the first neighbour that scores strictly higher, not the best one; ties
    // never move it, and it ends when no neighbour improves or after iteration_bound steps.
    for (int32_t step = 0; step < p->iteration_bound; ++step) {
        int32_t next = -1;
        for (int32_t j = p->neighbour_offsets[v]; j < p->neighbour_offsets[v + 1]; ++j) {
            const int32_t u = p->neighbours[j];
            const double s = along(d, p->vertices + 3 * u);
            if (s > best) {
                best = s;
                next = u;
                break;
            }
        }
        if (next < 0) break;
        v = next;
    }
    for (int i = 0; i < 3; ++i) point[i] = p->vertices[3 * v + i];
}

double sm_polyhedron_scale(const SmPolyhedron* polyhedron) { return polyhedron->size / 2.0; }
