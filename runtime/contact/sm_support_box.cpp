// Box and point support mappings.
#include "runtime/contact/sm_support.h"

void sm_box_support(const void* extents, const double* d, double* point) {
    sm_box_support_point(static_cast<const double*>(extents), d, point);
}

// Half the largest full extent: extents (2, 6, 4) give 6 / 2 = 3.
double sm_box_scale(const double* extents) {
    double m = extents[0];
    if (extents[1] > m) m = extents[1];
    if (extents[2] > m) m = extents[2];
    return m / 2.0;
}

// Every direction, a zero or NaN one included, maps to the origin.
void sm_point_support(const void*, const double*, double* point) {
    point[0] = point[1] = point[2] = 0.0;
}
