// The steps of the assembly solver: violated blocks, active-set expansion, targets, Jacobian
// rows, velocity residual, scaled steps and their target transforms, fix-ups.
#include <cmath>
#include <cstring>

#include "runtime/multibody/sm_assembly.h"
#include "runtime/multibody/sm_dense.h"
#include "runtime/multibody/sm_geometry.h"

namespace {
uint32_t u32(uint64_t n) { return static_cast<uint32_t>(n); }

// The entry index is the joint's first entry plus the element, the same rule that resolve applies.
const SmPair& target_range(const SmKinematicRecord* r, const SmPair& target) {
    return r->coord_ranges.data[r->joint_offsets.data[target.first] + target.second];
}
}  // namespace

// A NaN entry never compares greater, so it is skipped and cannot raise the result.
double sm_largest_magnitude(const double* v, uint64_t k) {
    double out = 0.0;
    for (uint64_t i = 0; i < k; ++i) {
        const double a = std::fabs(v[i]);
        if (a > out) out = a;
    }
    return out;
}

void sm_mark_violated_blocks(SmKinematicRecord* r, SmWork* work, const double* x,
                             const int32_t* modes, double tolerance, SmByteArray* flags) {
    sm_byte_array_clear_all(flags);
    double* q = r->workspace->q.data;
    // q is refreshed at x before any block residual reads it.
    r->h.compute_kinematics(r->context, work, x, q);
    double buffer[6];
    for (uint64_t b = 0; b < r->block_count; ++b) {
        const uint64_t k = r->h.block_residual(r->context, work, b, modes, q, buffer);
        // A block counts as violated unless all of its first six residual entries are below the
        // tolerance.
        if (!(sm_largest_magnitude(buffer, k < 6 ? k : 6) < tolerance)) sm_byte_array_set(flags, b);
    }
}

// Grows the active sets to a fixed point. Each round adds the current blocks, collects their free
// coordinates that are not yet active, then takes the eligible inactive blocks touching those. For
// example, if violated block A uses free coordinate 3 and eligible block B also uses 3, B joins
// the next round even though it holds. The loop ends when no block or no new coordinate is found,
// and each round that continues adds a coordinate.
void sm_expand_active_sets(SmKinematicRecord* r, const SmByteArray* violated,
                           const SmByteArray* eligible, const SmByteArray* free_coords,
                           SmByteArray* active_blocks, SmByteArray* active_coords) {
    SmKinematicWorkspace* ws = r->workspace;
    SmByteArray* f = &ws->expand_blocks;
    SmByteArray* g = &ws->expand_coords;
    sm_byte_array_clear_all(active_blocks);
    sm_byte_array_clear_all(active_coords);
    // Only violated blocks that are also eligible seed the search.
    sm_byte_array_and(violated, eligible, f);
    const uint64_t* offsets = r->block_offsets.data;
    const uint64_t* coords = r->block_coords.data;
    while (sm_byte_array_count(f)) {
        sm_byte_array_or(active_blocks, f, active_blocks);
        // G: the free coordinates of F's blocks that are not active yet.
        sm_byte_array_clear_all(g);
        for (uint64_t b = 0; b < f->size; ++b) {
            if (!f->data[b]) continue;
            for (uint64_t i = offsets[b]; i < offsets[b + 1]; ++i) {
                const uint64_t c = coords[i];
                if (!active_coords->data[c] && free_coords->data[c]) g->data[c] = 1;
            }
        }
        if (!sm_byte_array_count(g)) break;
        sm_byte_array_or(active_coords, g, active_coords);
        // F: eligible blocks not active yet that touch G.
        sm_byte_array_clear_all(f);
        for (uint64_t b = 0; b < f->size; ++b) {
            if (!eligible->data[b] || active_blocks->data[b]) continue;
            for (uint64_t i = offsets[b]; i < offsets[b + 1]; ++i)
                if (g->data[coords[i]]) {
                    f->data[b] = 1;
                    break;
                }
        }
    }
}

// A target whose first coordinate is already active is skipped. Otherwise its whole range becomes
// active and its index in targets is recorded, so a duplicate target is added only once.
void sm_add_target_coordinates(const SmWordArray* offsets, const SmPairArray* ranges,
                               const SmPairArray* targets, SmWordArray* added,
                               SmByteArray* active_coords) {
    sm_word_array_clear(added);
    for (uint64_t i = 0; i < targets->size; ++i) {
        const SmPair& t = targets->data[i];
        const SmPair& range = ranges->data[offsets->data[t.first] + t.second];
        if (active_coords->data[range.first]) continue;
        for (uint64_t c = range.first; c < range.second; ++c) active_coords->data[c] = 1;
        sm_word_array_push(added, i);
    }
}

uint64_t sm_constraint_jacobian(SmKinematicRecord* r, SmWork* work, const double* x,
                                const int32_t* modes, const SmWordArray* blocks, uint8_t velocity) {
    SmKinematicWorkspace* ws = r->workspace;
    const uint64_t v = r->velocity_coords, m = r->constraint_rows;
    double* rows = sm_scratch(&ws->jacobian_rows, v * m);
    // The whole V × constraint_rows buffer is zeroed, so any entry a block leaves unwritten reads
    // as 0.
    if (v * m != 0) std::memset(rows, 0, sizeof(double) * v * m);
    sm_clear_velocity_rhs(r);
    const double* q = ws->q.data;
    // Without a block list, full_jacobian fills every row and reports the count.
    if (!blocks) return r->h.full_jacobian(r->context, work, x, modes, q, rows);
    uint64_t total = 0;
    for (uint64_t i = 0; i < blocks->size; ++i)
        total += r->h.block_jacobian(r->context, work, blocks->data[i], velocity, x, modes, q,
                                     rows + total * v);
    return total;
}

double* sm_velocity_residual(SmKinematicRecord* r, SmWork* work, const double* x,
                             const int32_t* modes, uint64_t* count) {
    SmKinematicWorkspace* ws = r->workspace;
    const uint64_t v = r->velocity_coords;
    r->h.compute_kinematics(r->context, work, x, ws->q.data);
    // Uses all blocks in velocity mode; the result is transposed so that J g can be taken with a
    // column-major product.
    const uint64_t rows = sm_constraint_jacobian(r, work, x, modes, nullptr, 1);
    *count = rows;
    double* jt = sm_scratch(&ws->jacobian_t, rows * v);
    sm_transpose_to(u32(rows), u32(v), ws->jacobian_rows.data, jt);
    sm_clear_velocity_rhs(r);
    return sm_jacobian_times_velocities(r, jt, rows, x, &ws->residual);
}

double* sm_jacobian_times_velocities(SmKinematicRecord* r, const double* jacobian, uint64_t rows,
                                     const double* x, SmRealArray* out) {
    const uint64_t v = r->velocity_coords;
    double* g = sm_scratch(&r->workspace->velocities, v);
    // Velocities are gathered from their slots in x through velocity_index into a packed V-vector.
    for (uint64_t i = 0; i < v; ++i) g[i] = x[r->velocity_index.data[i]];
    double* y = sm_scratch(out, rows);
    // y starts at zero because sm_mat_vec_add accumulates into it.
    for (uint64_t i = 0; i < rows; ++i) y[i] = 0.0;
    sm_mat_vec_add(u32(rows), u32(v), jacobian, g, y);
    return y;
}

void sm_apply_scaled_step(SmKinematicRecord* r, const SmWordArray* active, const double* step,
                          double scale, double* point) {
    SmKinematicWorkspace* ws = r->workspace;
    const uint64_t v = r->velocity_coords;
    double* inc = sm_scratch(&ws->increment, v);
    for (uint64_t i = 0; i < v; ++i) inc[i] = 0.0;
    // Compacted entry i goes to coordinate active[i]; inactive coordinates receive zero.
    for (uint64_t i = 0; i < active->size; ++i) inc[active->data[i]] = scale * step[i];
    r->h.add_increment(r->context, inc, point);
    // Targets added to the column set are reapplied after the increment, from saved_iterate and at
    // their level; this always reads pos_targets.
    for (uint64_t i = 0; i < ws->added_targets.size; ++i) {
        const uint64_t t = ws->added_targets.data[i];
        const SmPair& target = ws->pos_targets.data[t];
        r->h.reapply_target(r->context, target.first, target.second, ws->saved_iterate.data,
                            static_cast<int32_t>(ws->pos_target_levels.data[t]), point);
    }
}

void sm_transform_target_step(SmKinematicRecord* r, const double* point, const SmPairArray* targets,
                              const SmWordArray* levels, uint8_t velocity, double* step) {
    SmKinematicWorkspace* ws = r->workspace;
    const uint64_t* map = ws->coord_position_map.data;
    for (uint64_t i = 0; i < ws->added_targets.size; ++i) {
        const uint64_t t = ws->added_targets.data[i];
        const SmPair& target = targets->data[t];
        const SmPair& range = target_range(r, target);
        const uint64_t len = range.second - range.first;
        // T (L x L), then the gathered entries and their product.
        double* scratch = sm_scratch(&ws->target_columns, len * len + 2 * len);
        double* tm = scratch;
        double* in = scratch + len * len;
        double* out = in + len;
        auto transform = velocity ? r->h.target_transform_velocity : r->h.target_transform;
        transform(r->context, target.first, target.second, point,
                  static_cast<int32_t>(levels->data[t]), tm);
        // The map turns the target's coordinate numbers into positions in the compacted step. The
        // target's coordinates are active, so their map entries were set.
        for (uint64_t k = 0; k < len; ++k) in[k] = step[map[range.first + k]];
        sm_mat_vec(u32(len), u32(len), tm, in, out);
        for (uint64_t k = 0; k < len; ++k) step[map[range.first + k]] = out[k];
    }
}

void sm_transform_target_columns(SmKinematicRecord* r, const double* point,
                                 const SmPairArray* targets, const SmWordArray* levels,
                                 uint64_t rows, uint8_t velocity, double* matrix) {
    SmKinematicWorkspace* ws = r->workspace;
    for (uint64_t i = 0; i < ws->added_targets.size; ++i) {
        const uint64_t t = ws->added_targets.data[i];
        const SmPair& target = targets->data[t];
        const SmPair& range = target_range(r, target);
        const uint64_t len = range.second - range.first;
        double* scratch = sm_scratch(&ws->target_columns, len * len + rows * len);
        double* tm = scratch;
        double* product = scratch + len * len;
        auto transform = velocity ? r->h.target_transform_velocity : r->h.target_transform;
        transform(r->context, target.first, target.second, point,
                  static_cast<int32_t>(levels->data[t]), tm);
        // The target's columns start at the column of its first coordinate, so this must run
        // before compaction. The rows × L block is multiplied on the right by T and copied back.
        double* cols = matrix + range.first * rows;
        sm_mat_mul(u32(rows), u32(len), u32(len), cols, tm, product);
        if (rows * len != 0) std::memcpy(cols, product, sizeof(double) * rows * len);
    }
}

void sm_compact_columns(const SmWordArray* list, uint64_t rows, uint64_t columns, double* matrix) {
    // A list covering every column leaves nothing to move.
    if (list->size >= columns) return;
    // The list ascends, so every column moves left onto one already moved or unused.
    for (uint64_t i = 0; i < list->size; ++i)
        if (list->data[i] != i)
            std::memmove(matrix + i * rows, matrix + list->data[i] * rows, sizeof(double) * rows);
}

double sm_residual_norm(const double* values, uint64_t count) {
    double s = 0.0;
    for (uint64_t i = 0; i < count; ++i) s += values[i] * values[i];
    // A plain Euclidean norm with no NaN skipping, unlike sm_largest_magnitude.
    return std::sqrt(s);
}

void sm_fix_rotations(const SmPairArray* ranges, double* x) {
    for (uint64_t i = 0; i < ranges->size; ++i) {
        const SmPair& r = ranges->data[i];
        double out[3];
        // The three entries at range.second are replaced by sm_quat_apply_inverse of the rotation
        // stored at range.first, applied to those entries.
        sm_quat_apply_inverse(x + r.first, x + r.second, out);
        std::memcpy(x + r.second, out, sizeof out);
    }
}

void sm_fix_velocity_pairs(const SmPairArray* ranges, const SmRealArray* angles, double* x) {
    for (uint64_t i = 0; i < ranges->size; ++i) {
        const uint64_t p = ranges->data[i].first, v = ranges->data[i].second;
        const double w = angles->data[i];
        const double a = x[p], b = x[p + 1], c = x[p + 2];
        const double d = x[v], e = x[v + 1];
        // The velocity pair is zeroed first, so a zero first position entry leaves it at zero.
        x[v] = 0.0;
        x[v + 1] = 0.0;
        if (a == 0.0) continue;
        // t is the sign of a, with a = 0 already excluded.
        const double t = a < 0.0 ? -1.0 : 1.0;
        const double g = std::sqrt(b * b + c * c);
        const double l = std::sqrt(c * c + a * a);
        const double o = std::sqrt(a * a + b * b);
        double cc, uu;
        // When b and c are both zero, the stored angle w supplies the coefficients. For example, a
        // = 1, b = c = 0 and w = 0 give cc = 1, uu = 0 and l = o = 1, so x[v] = 0 and x[v + 1] =
        // d.
        if (g != 0.0) {
            cc = c * t / g;
            uu = -b * t / g;
        } else {
            cc = std::cos(w);
            uu = std::sin(w);
        }
        const double ee = 2.0 * g * e;
        const double dd = d / std::fabs(a);
        x[v] = (-cc * ee - uu * dd) * l * t;
        x[v + 1] = (cc * dd - ee * uu) * o * t;
    }
}

void sm_clear_velocity_rhs(SmKinematicRecord* r) {
    SmKinematicWorkspace* ws = r->workspace;
    double* rhs = sm_scratch(&ws->velocity_rhs, r->constraint_rows);
    // Zeroes the first constraint_rows entries of the workspace's velocity right-hand side.
    for (uint64_t i = 0; i < r->constraint_rows; ++i) rhs[i] = 0.0;
}

void sm_reset_flags_from(uint64_t index, SmByteArray* flags) {
    // An index at or past the size clears nothing.
    for (uint64_t i = index; i < flags->size; ++i) flags->data[i] = 0;
}
