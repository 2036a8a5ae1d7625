// Text dumps of the polytope and of weighted simplex features, for diagnosis.
#include "runtime/contact/sm_epa.h"

#include "runtime/foundation/core/pm_output.h"

// Prints one row per stored vertex: its index, then shape 1's local point, shape 2's local point
// and the obstacle point w.
void sm_epa_dump_vertices(const SmSimplexVertex* vertices, int32_t count) {
    pm_print("Vertices (%d):\n", count);
    for (int32_t i = 0; i < count; ++i) {
        const SmSimplexVertex& v = vertices[i];
        pm_print(
            "[%2d]  [ %+9.6f  %+9.6f  %+9.6f ][ %+9.6f  %+9.6f  %+9.6f ][ %+9.6f  %+9.6f  %+9.6f "
            "]\n",
            i, v.p1[0], v.p1[1], v.p1[2], v.p2[0], v.p2[1], v.p2[2], v.w[0], v.w[1], v.w[2]);
    }
}

// Walks heap positions 1..next-1 rather than the face array, so only faces still in the heap are
// listed, in heap order; an empty heap prints just the count and header.
void sm_epa_dump_faces(const SmEpaFace* faces, const SmEpaHeap* heap) {
    pm_print("Triangles (%d):\n", heap->next - 1);
    pm_print("Heap  Array  Vertices      Neighbors     Plane\n");
    for (int32_t p = 1; p < heap->next; ++p) {
        const int32_t f = heap->entry[p];
        const SmEpaFace& face = faces[f];
        // Each row gives heap position, face slot, a "degen" tag for flagged faces, vertex
        // indices, neighbour slots, then normal and offset.
        pm_print(
            "[%2d] (%2d) %5s [%2d  %2d  %2d]  [%2d  %2d  %2d]  [ %+9.6f  %+9.6f  %+9.6f    %+10.6f "
            "]\n",
            p, f, face.degenerate ? "degen" : "", face.vertex[0], face.vertex[1], face.vertex[2],
            face.neighbour[0], face.neighbour[1], face.neighbour[2], face.normal[0], face.normal[1],
            face.normal[2], face.offset);
    }
}

void sm_simplex_feature_text(const SmSimplexVertex* vertices, int32_t which, int32_t count,
                             const int32_t* indices, const double* weights, char* buffer,
                             size_t size) {
    // Nothing can be written without room for at least the terminator.
    if (buffer == nullptr || size == 0) return;
    // Merge coincident points, adding their weights.
    const double* point[4];
    double weight[4];
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        const SmSimplexVertex& v = vertices[indices[i]];
        const double* p = which == 0 ? v.p1 : (which == 1 ? v.p2 : v.w);
        // Exact equality only: points differing in the last digit stay separate. A repeated point
        // adds its weight; once four distinct points are stored, further distinct ones are
        // dropped.
        int32_t j = 0;
        while (j < n && !(point[j][0] == p[0] && point[j][1] == p[1] && point[j][2] == p[2])) ++j;
        if (j < n) {
            weight[j] += weights[i];
        } else if (n < 4) {
            point[n] = p;
            weight[n++] = weights[i];
        }
    }
    // For example, three vertices whose shape-1 points coincide give n == 1 and a Vertex line.
    if (n == 0) {
        buffer[0] = '\0';
    } else if (n == 1) {
        pm_format(buffer, size, "Vertex [%+.2f, %+.2f, %+.2f]", point[0][0], point[0][1],
                  point[0][2]);
    } else if (n == 2) {
        // Only the second point's merged weight is shown; weights 0.25 and 0.75 on two distinct
        // points print 0.75.
        pm_format(buffer, size,
                  "Edge [%+.2f, %+.2f, %+.2f] -> [%+.2f, %+.2f, %+.2f], lambda = %+19.12e",
                  point[0][0], point[0][1], point[0][2], point[1][0], point[1][1], point[1][2],
                  weight[1]);
    } else {
        // Reached for three or four distinct points; a fourth point and its weight are not
        // printed.
        pm_format(buffer, size,
                  "Face [%+.2f, %+.2f, %+.2f] [%+.2f, %+.2f, %+.2f] [%+.2f, %+.2f, %+.2f], lambda "
                  "= [%+.2f, %+.2f, %+.2f]",
                  point[0][0], point[0][1], point[0][2], point[1][0], point[1][1], point[1][2],
                  point[2][0], point[2][1], point[2][2], weight[0], weight[1], weight[2]);
    }
}
