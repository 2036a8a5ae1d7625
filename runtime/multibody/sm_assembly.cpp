// The assembly solver: placement of the descriptor values, the levelled position phase, the
// fix-ups, the velocity phase and the finish handlers.
#include <cstring>

#include "runtime/foundation/core/pm_math.h"
#include "runtime/multibody/sm_assembly.h"
#include "runtime/multibody/sm_dense.h"
#include "runtime/multibody/sm_geometry.h"
#include "runtime/multibody/sm_lcg.h"
#include "runtime/multibody/sm_svd.h"

namespace {

// A fixed seed, so every position level that reaches the perturbation draws the same sequence, and
// the same record and start always give the same result.
constexpr uint32_t kPerturbSeed = 30042007;
// Passed unchanged to sm_svd_solve_candidates with the active Jacobian; that routine alone decides
// how they shape and limit the candidate steps.
constexpr double kTightTol = 0.001, kLooseTol = 1e-9, kCandidateRatio = 0.1;
// The threshold handed to sm_svd_solve in the velocity phase. It is kept apart from the record's
// own tolerance, which only judges residuals.
constexpr double kVelocityTol = 1e-8;

// Narrows sizes to the 32-bit dimensions that the dense and SVD routines take; only the low 32
// bits survive.
uint32_t u32(uint64_t n) { return static_cast<uint32_t>(n); }

// The table entry of a descriptor's joint element, or false when the descriptor is ignored:
// kind code 0, an unknown joint key, or an element outside its joint's entries.
bool resolve(const SmKinematicRecord* r, const SmStateDescriptor& d, uint64_t* joint,
             uint64_t* entry) {
    // The kind code at index 0 marks a descriptor to skip, and a negative element cannot name an
    // entry.
    if (d.kind == r->kind_codes[0] || d.element < 0) return false;
    const uint64_t k = sm_pair_array_find(&r->joint_keys, static_cast<uint64_t>(d.joint_key));
    // The search reports a miss by returning the array's size.
    if (k == r->joint_keys.size) return false;
    const uint64_t j = r->joint_keys.data[k].second;
    // Joint j needs both off[j] and off[j + 1] to bound its entries, so the last offset cannot
    // start a joint.
    if (j + 1 >= r->joint_offsets.size) return false;
    const uint64_t* off = r->joint_offsets.data;
    // The entry index is the joint's first entry plus the element. For example, off[j] = 4 and
    // element 2 give entry 6, which is kept only if 6 < off[j + 1] and both range tables reach
    // index 6.
    const uint64_t e = off[j] + static_cast<uint64_t>(d.element);
    if (e >= off[j + 1] || e >= r->value_ranges.size || e >= r->coord_ranges.size) return false;
    *joint = j;
    *entry = e;
    return true;
}

// Writes each accepted descriptor into x and queues its targets and fix-ups in the workspace
// lists, which sm_assemble_iterate empties first. A descriptor that resolve rejects leaves x and
// the lists untouched.
void place(SmKinematicRecord* r, uint64_t count, const SmStateDescriptor* descriptors, double* x) {
    SmKinematicWorkspace* ws = r->workspace;
    const uint64_t n = r->solve_length;
    for (uint64_t i = 0; i < count; ++i) {
        const SmStateDescriptor& d = descriptors[i];
        uint64_t j, e;
        if (!resolve(r, d, &j, &e)) continue;
        const SmPair range = r->value_ranges.data[e];
        // A value range holds two start slots, not an interval: the first for position values and
        // the second for velocity values.
        const uint64_t slot = d.velocity_flag ? range.second : range.first;
        // At most five values are copied, and none past the solve length. value_count 7 copies
        // five, and a slot at n − 2 takes only two.
        const uint64_t values = d.value_count < 5 ? d.value_count : 5;
        for (uint64_t k = 0; k < values && slot + k < n; ++k) x[slot + k] = d.values[k];
        // Type 0 replaces the first copied value with its scaled form: scale 2 and values[0] = 0.5
        // store 1.0.
        if (d.type == 0 && slot < n) x[slot] = d.scale * d.values[0];

        // Each target keeps (joint, element) and its level in parallel arrays at the same index.
        // The target transforms and reapply_target read them back by that index.
        if (d.target_flag) {
            const SmPair target{j, static_cast<uint64_t>(d.element)};
            // Widened through int64_t so a negative level sign-extends; the transforms cast it
            // back to int32_t, which restores the value.
            const uint64_t level = static_cast<uint64_t>(static_cast<int64_t>(d.target_level));
            if (d.velocity_flag) {
                sm_pair_array_push(&ws->vel_targets, &target);
                sm_word_array_push(&ws->vel_target_levels, level);
            } else {
                sm_pair_array_push(&ws->pos_targets, &target);
                sm_word_array_push(&ws->pos_target_levels, level);
            }
        }
        // Queued for sm_fix_rotations, which rewrites three entries at range.second from the
        // entries at range.first.
        if (d.type == 2 && d.third_flag == 0) sm_pair_array_push(&ws->rotation_fixups, &range);
        // The range and values[4] are pushed together so that sm_fix_velocity_pairs can pair them
        // by index.
        if (d.type == 3 && d.velocity_flag) {
            sm_pair_array_push(&ws->velocity_fixups, &range);
            sm_real_array_push(&ws->fixup_angles, d.values[4]);
        }
    }
}

// Flags the coordinates from first up to end − 1, clipped at the set size; an empty or reversed
// range marks nothing.
void mark(SmByteArray* set, uint64_t first, uint64_t end) {
    for (uint64_t c = first; c < end && c < set->size; ++c) set->data[c] = 1;
}

// Coordinate kind sets and the three level sets of each phase, cut at P.
void build_sets(SmKinematicRecord* r, uint64_t count, const SmStateDescriptor* descriptors) {
    SmKinematicWorkspace* ws = r->workspace;
    // Rows are the phases (position, velocity) and columns are the three kinds chosen below. All
    // six sets start cleared, so earlier calls leave no marks.
    SmByteArray* kinds[2][3] = {{&ws->pos_locked, &ws->pos_second, &ws->pos_other},
                                {&ws->vel_locked, &ws->vel_second, &ws->vel_other}};
    for (auto& phase : kinds)
        for (SmByteArray* s : phase) sm_byte_array_clear_all(s);
    for (uint64_t i = 0; i < count; ++i) {
        const SmStateDescriptor& d = descriptors[i];
        uint64_t j, e;
        if (!resolve(r, d, &j, &e)) continue;
        // Kind code 3 counts as locked, kind code 2 as second, and every other accepted kind as
        // other.
        const int which = d.kind == r->kind_codes[3] ? 0 : d.kind == r->kind_codes[2] ? 1 : 2;
        const SmPair range = r->coord_ranges.data[e];
        // Coordinate ranges, unlike value ranges, are half-open intervals [first, second).
        mark(kinds[d.velocity_flag ? 1 : 0][which], range.first, range.second);
    }
    SmByteArray* levels[2][3] = {{&ws->pos_level1, &ws->pos_level2, &ws->pos_level3},
                                 {&ws->vel_level1, &ws->vel_level2, &ws->vel_level3}};
    for (int p = 0; p < 2; ++p) {
        // Level 3 frees every coordinate that is not locked, level 2 also drops second ones, and
        // level 1 drops other ones too, so level 1 ⊆ level 2 ⊆ level 3. A coordinate marked second
        // becomes free only at level 3.
        sm_byte_array_not(kinds[p][0], levels[p][2]);
        sm_byte_array_and_not(levels[p][2], kinds[p][1], levels[p][1]);
        sm_byte_array_and_not(levels[p][1], kinds[p][2], levels[p][0]);
        // Clears every flag at or above r->position_coords, so only coordinates below that index
        // can be freed in either phase.
        for (SmByteArray* s : levels[p]) sm_reset_flags_from(r->position_coords, s);
    }
    SmByteArray* eligible = &ws->eligible_blocks;
    // Every block starts eligible; after the position phase, sm_assemble_iterate narrows this to
    // the blocks whose residuals hold.
    for (uint64_t b = 0; b < eligible->size; ++b) eligible->data[b] = 1;
}

// Ascending lists of the active blocks and of C, and C's coordinate-to-position map.
uint64_t list_sets(SmKinematicRecord* r) {
    SmKinematicWorkspace* ws = r->workspace;
    // Each list is filled in ascending flag order, so entry i of the coordinate list is the
    // coordinate of compacted Jacobian column i.
    sm_word_array_reserve(&ws->active_block_list, ws->active_blocks.size);
    sm_word_array_from_flags(&ws->active_block_list, &ws->active_blocks);
    sm_word_array_reserve(&ws->active_coord_list, ws->active_coords_targets.size);
    sm_word_array_from_flags(&ws->active_coord_list, &ws->active_coords_targets);
    SmWordArray* map = &ws->coord_position_map;
    sm_word_array_reserve(map, ws->active_coords_targets.size);
    // The map is indexed by coordinate number across the whole flag set, but only active
    // coordinates receive entries; the others keep whatever the buffer held.
    map->size = ws->active_coords_targets.size;
    for (uint64_t i = 0; i < ws->active_coord_list.size; ++i)
        map->data[ws->active_coord_list.data[i]] = i;
    return ws->active_coord_list.size;
}

// Residual entries of the active blocks at the current q, one block after the other.
uint64_t active_residual(SmKinematicRecord* r, SmWork* work, const int32_t* modes,
                         SmRealArray* out) {
    SmKinematicWorkspace* ws = r->workspace;
    uint64_t total = 0;
    for (uint64_t i = 0; i < ws->active_block_list.size; ++i) {
        // Room for six more entries is secured before each block writes. block_residual returns
        // how many entries it wrote, so entries are packed with no gaps: blocks of 3 and 2 entries
        // fill 0–2 and 3–4.
        double* dst = sm_scratch(out, total + 6) + total;
        total += r->h.block_residual(r->context, work, ws->active_block_list.data[i], modes,
                                     ws->q.data, dst);
    }
    return total;
}

void wrap_angles(SmKinematicRecord* r, double* x) {
    // Each listed angle coordinate is wrapped by sm_wrap_angle_near, using its value in
    // start_point as the reference. start_point is the snapshot taken right after place.
    const double* start = r->workspace->start_point.data;
    for (uint64_t i = 0; i < r->angles.size; ++i) {
        const uint64_t c = r->angles.data[i];
        x[c] = sm_wrap_angle_near(start[c], x[c]);
    }
}

// The Jacobian rows of the active blocks as an m_a x V column-major matrix.
double* active_matrix(SmKinematicRecord* r, SmWork* work, const double* x, const int32_t* modes,
                      uint8_t velocity, uint64_t rows_hint, uint64_t* rows) {
    SmKinematicWorkspace* ws = r->workspace;
    const uint64_t v = r->velocity_coords;
    // The Jacobian is built row-major, with V entries per row, and then transposed to column-major
    // for the dense routines.
    const uint64_t got =
        sm_constraint_jacobian(r, work, x, modes, &ws->active_block_list, velocity);
    *rows = rows_hint ? rows_hint : got;
    double* m = sm_scratch(&ws->jacobian_t, *rows * v);
    sm_transpose_to(u32(*rows), u32(v), ws->jacobian_rows.data, m);
    return m;
}

// One position level; true when it converged.
bool position_level(SmKinematicRecord* r, SmWork* work, const int32_t* modes,
                    const SmByteArray* level_set, int32_t iterations, double* x) {
    SmKinematicWorkspace* ws = r->workspace;
    void* ctx = r->context;
    const uint64_t n = r->solve_length, v = r->velocity_coords;
    const double tol = r->tolerance;

    // Violations are judged at the record tolerance; the active sets then grow from the violated
    // eligible blocks over this level's free coordinates.
    sm_mark_violated_blocks(r, work, x, modes, tol, &ws->violated_blocks);
    sm_expand_active_sets(r, &ws->violated_blocks, &ws->eligible_blocks, level_set,
                          &ws->active_blocks, &ws->active_coords);
    // active_coords stays as the expansion left it; target coordinates are added only to this
    // copy.
    sm_byte_array_assign(&ws->active_coords_targets, &ws->active_coords);
    list_sets(r);
    // No violated eligible block means there is nothing to solve at this level, which counts as
    // converged.
    if (ws->active_block_list.size == 0) return true;

    r->h.compute_kinematics(ctx, work, x, ws->q.data);
    uint64_t ma = active_residual(r, work, modes, &ws->residual);
    // The residual is checked before any perturbation, so an already assembled point is left
    // untouched.
    if (sm_largest_magnitude(ws->residual.data, ma) < tol) return true;

    // Perturb the free coordinates of the active set from a fixed seed.
    uint32_t s;
    sm_lcg_seed(&s, kPerturbSeed);
    const uint64_t* off = r->joint_offsets.data;
    for (uint64_t j = 0; j < r->joint_count; ++j)
        for (uint64_t k = off[j]; k < off[j + 1]; ++k) {
            // An entry is perturbed only when the first coordinate of its range is active.
            if (!ws->active_coords_targets.data[r->coord_ranges.data[k].first]) continue;
            const double u = sm_lcg_symmetric(&s, 0.8);
            // The draw u is pushed away from zero by 0.2 and scaled by 1e-4, so every offset is at
            // least 2e-5 in size: u = 0.3 gives 5e-5, and u = −0.1 gives −3e-5.
            const double value = u >= 0.0 ? (u + 0.2) * 1e-4 : (u - 0.2) * 1e-4;
            r->h.set_coordinate(ctx, j, k - off[j], value, 0, x);
        }
    r->h.compute_kinematics(ctx, work, x, ws->q.data);
    ma = active_residual(r, work, modes, &ws->residual);
    if (sm_largest_magnitude(ws->residual.data, ma) < tol) return true;

    // Targets whose first coordinate is not yet active join the column set. Their indices into
    // pos_targets go to added_targets for the step and column transforms.
    sm_add_target_coordinates(&r->joint_offsets, &r->coord_ranges, &ws->pos_targets,
                              &ws->added_targets, &ws->active_coords_targets);
    const uint64_t nc = list_sets(r);
    if (nc == 0) return false;
    // saved_residual holds the residual of the accepted point; its negation is the right-hand side
    // of each iteration.
    double* saved_residual = sm_scratch(&ws->saved_residual, ma);
    std::memcpy(saved_residual, ws->residual.data, sizeof(double) * ma);
    // With no iteration budget, the level fails after the perturbation.
    if (iterations <= 0) return false;

    const uint64_t kmin = ma < nc ? ma : nc;
    // Room for kmin + 1 candidate steps of nc entries each: ma = 4 and nc = 6 give 6 × 5 = 30
    // doubles.
    double* candidates = sm_scratch(&ws->candidates, nc * (kmin + 1));
    double* svd_work =
        sm_scratch(&ws->factor_work, sm_svd_solve_candidates_work_size(u32(ma), u32(nc)));
    double* saved = sm_scratch(&ws->saved_iterate, n);
    double* trial = sm_scratch(&ws->trial_point, n);
    double* point = sm_scratch(&ws->line_start, n);

    for (int32_t it = 0; it < iterations; ++it) {
        r->h.compute_kinematics(ctx, work, x, ws->q.data);
        uint64_t rows;
        double* m = active_matrix(r, work, x, modes, 0, ma, &rows);
        // Target columns are transformed while the columns still sit at their coordinate numbers,
        // before compaction moves them.
        sm_transform_target_columns(r, x, &ws->pos_targets, &ws->pos_target_levels, ma, 0, m);
        double* rhs = sm_scratch(&ws->neg_rhs, ma);
        // Leaves the active columns first, in list order, forming the ma × nc matrix that the SVD
        // reads.
        sm_compact_columns(&ws->active_coord_list, ma, v, m);
        for (uint64_t i = 0; i < ma; ++i) rhs[i] = -saved_residual[i];
        const uint32_t count = sm_svd_solve_candidates(
            u32(ma), u32(nc), m, rhs, kTightTol, kLooseTol, kCandidateRatio, candidates, svd_work);
        // Every candidate's line search starts from this copy, and reapply_target in
        // sm_apply_scaled_step reads it as saved_iterate.
        std::memcpy(saved, x, sizeof(double) * n);
        // best stays at realmax unless some candidate in this iteration is accepted.
        double best = pm_realmax();
        for (uint32_t c = 0; c < count; ++c) {
            double* step = candidates + c * nc;
            sm_transform_target_step(r, x, &ws->pos_targets, &ws->pos_target_levels, 0, step);
            // Line search: 0, 1e-6 doubling to 0.524288, then 1; ties go to the larger scale.
            double chosen = -1.0, chosen_norm = pm_realmax(), scale = 0.0;
            for (int k = 0; k < 22; ++k) {
                scale = k == 0 ? 0.0 : k == 1 ? 1e-6 : k == 21 ? 1.0 : scale * 2.0;
                std::memcpy(trial, saved, sizeof(double) * n);
                sm_apply_scaled_step(r, &ws->active_coord_list, step, scale, trial);
                r->h.compute_kinematics(ctx, work, trial, ws->q.data);
                const uint64_t tn = active_residual(r, work, modes, &ws->trial_residual);
                const double norm = sm_residual_norm(ws->trial_residual.data, tn);
                // Scale 0 is tried first, so a positive scale wins only when its norm is no larger
                // than the unmoved point's norm.
                if (norm <= chosen_norm) {
                    chosen_norm = norm;
                    chosen = scale;
                }
            }
            // Skips a candidate whose best scale is 0. It also skips one whose scale is −1, which
            // happens when every norm was NaN and no comparison held.
            if (!(chosen > 0.0)) continue;
            // The trial buffer ends on scale 1, so the chosen scale is applied again from the
            // saved point to get its residual.
            std::memcpy(point, saved, sizeof(double) * n);
            sm_apply_scaled_step(r, &ws->active_coord_list, step, chosen, point);
            r->h.compute_kinematics(ctx, work, point, ws->q.data);
            const uint64_t pn = active_residual(r, work, modes, &ws->trial_residual);
            const double norm = sm_residual_norm(ws->trial_residual.data, pn);
            if (norm < best) {
                // An improving candidate replaces x and the saved residual at once, so the next
                // iteration linearises there. Later candidates in this iteration still start from
                // saved.
                std::memcpy(x, point, sizeof(double) * n);
                saved_residual = sm_scratch(&ws->saved_residual, pn);
                std::memcpy(saved_residual, ws->trial_residual.data, sizeof(double) * pn);
                if (sm_largest_magnitude(saved_residual, pn) < tol) return true;
                best = norm;
            }
        }
        // An iteration in which no candidate moved the point ends the level as failed.
        if (best == pm_realmax()) return false;
    }
    return false;
}

// The velocity phase; true when it ended on a small residual or an empty active set.
bool velocity_level(SmKinematicRecord* r, SmWork* work, const int32_t* modes,
                    const SmByteArray* level_set, double* x) {
    SmKinematicWorkspace* ws = r->workspace;
    const uint64_t n = r->solve_length, v = r->velocity_coords;
    const double tol = r->tolerance;

    uint64_t rows = 0;
    // res points into ws->residual, which the later call on the trial point reuses, so its values
    // must be used up before then.
    const double* res = sm_velocity_residual(r, work, x, modes, &rows);
    sm_byte_array_clear_all(&ws->violated_blocks);
    uint64_t offset = 0;
    // Block b owns the next block_velocity_rows[b] rows; it is violated unless all of them are
    // below the tolerance.
    for (uint64_t b = 0; b < r->block_count; ++b) {
        const uint64_t k = r->block_velocity_rows.data[b];
        if (!(sm_largest_magnitude(res + offset, k) < tol))
            sm_byte_array_set(&ws->violated_blocks, b);
        offset += k;
    }
    // The baseline that the trial point must beat before it replaces x.
    const double g_norm = sm_residual_norm(res, rows);

    // Eligible blocks are now those whose positions held after the position phase, so velocity
    // work never involves a block that is still out of place.
    sm_expand_active_sets(r, &ws->violated_blocks, &ws->eligible_blocks, level_set,
                          &ws->active_blocks, &ws->active_coords);
    sm_byte_array_assign(&ws->active_coords_targets, &ws->active_coords);
    sm_add_target_coordinates(&r->joint_offsets, &r->coord_ranges, &ws->vel_targets,
                              &ws->added_targets, &ws->active_coords_targets);
    const uint64_t nc = list_sets(r);
    if (ws->active_block_list.size == 0) return true;

    r->h.compute_kinematics(r->context, work, x, ws->q.data);
    uint64_t ma;
    double* m = active_matrix(r, work, x, modes, 1, 0, &ma);
    sm_clear_velocity_rhs(r);
    // J g is formed from the full V-column matrix, before the target transform and compaction
    // rewrite it.
    const double* rhs = sm_jacobian_times_velocities(r, m, ma, x, &ws->velocity_rhs);
    sm_transform_target_columns(r, x, &ws->vel_targets, &ws->vel_target_levels, ma, 1, m);
    sm_compact_columns(&ws->active_coord_list, ma, v, m);

    double* trial = sm_scratch(&ws->trial_point, n);
    std::memcpy(trial, x, sizeof(double) * n);
    if (nc > 0) {
        double* y = sm_scratch(&ws->neg_rhs, ma);
        for (uint64_t i = 0; i < ma; ++i) y[i] = -rhs[i];
        double* step = sm_scratch(&ws->candidates, nc);
        double* svd_work = sm_scratch(&ws->factor_work, sm_svd_solve_work_size(u32(ma), u32(nc)));
        // Solves the compacted system for the velocity correction that cancels J g in the
        // least-squares sense, using kVelocityTol.
        sm_svd_solve(u32(ma), u32(nc), m, y, kVelocityTol, step, svd_work);
        sm_transform_target_step(r, x, &ws->vel_targets, &ws->vel_target_levels, 1, step);
        // Compacted entry i belongs to coordinate active_coord_list[i], whose slot in x comes from
        // velocity_index.
        for (uint64_t i = 0; i < nc; ++i)
            trial[r->velocity_index.data[ws->active_coord_list.data[i]]] += step[i];
    }
    uint64_t zn = 0;
    const double* z = sm_velocity_residual(r, work, trial, modes, &zn);
    // x changes only when the correction strictly lowers the residual norm.
    if (g_norm > sm_residual_norm(z, zn)) std::memcpy(x, trial, sizeof(double) * n);
    // Success is judged on the trial point, whether or not it replaced x.
    return sm_largest_magnitude(z, zn) < tol;
}

}  // namespace

int32_t sm_assemble(SmKinematicRecord* r, SmWork* work, const int32_t* modes, uint64_t count,
                    SmStateDescriptor* descriptors, double* x) {
    return sm_assemble_iterate(r, work, modes, count, descriptors, 1, 1, 1, 100, x);
}

int32_t sm_assemble_with_options(SmKinematicRecord* r, SmWork* work, const int32_t* modes,
                                 uint64_t count, SmStateDescriptor* descriptors,
                                 int32_t first_level, int32_t last_level, int32_t velocity,
                                 int32_t iterations, double* x) {
    // Only the low byte of each flag counts: 256 turns the option off, and 257 turns it on.
    return sm_assemble_iterate(r, work, modes, count, descriptors,
                               static_cast<uint8_t>(first_level), static_cast<uint8_t>(last_level),
                               static_cast<uint8_t>(velocity), iterations, x);
}

int32_t sm_assemble_iterate(SmKinematicRecord* r, SmWork* work, const int32_t* modes,
                            uint64_t count, SmStateDescriptor* descriptors, uint8_t first_level,
                            uint8_t last_level, uint8_t velocity, int32_t iterations, double* x) {
    SmKinematicWorkspace* ws = r->workspace;
    void* ctx = r->context;
    const uint64_t n = r->solve_length;

    // init_point runs before place so that descriptor values overwrite what it sets. The workspace
    // lists are emptied so that place pushes only this call's targets and fix-ups.
    r->h.init_point(ctx, x, modes, count);
    sm_pair_array_clear(&ws->pos_targets);
    sm_pair_array_clear(&ws->vel_targets);
    sm_word_array_clear(&ws->pos_target_levels);
    sm_word_array_clear(&ws->vel_target_levels);
    sm_pair_array_clear(&ws->rotation_fixups);
    sm_pair_array_clear(&ws->velocity_fixups);
    sm_real_array_clear(&ws->fixup_angles);
    sm_word_array_clear(&ws->added_targets);

    place(r, count, descriptors, x);
    double* start = sm_scratch(&ws->start_point, n);
    // The snapshot that wrap_angles measures against. It is taken after place so that targeted
    // angles keep their requested values as the reference.
    std::memcpy(start, x, sizeof(double) * n);

    // With no constraint rows there is nothing to solve; only the fix-ups are applied.
    if (r->constraint_rows == 0) {
        sm_fix_rotations(&ws->rotation_fixups, x);
        sm_fix_velocity_pairs(&ws->velocity_fixups, &ws->fixup_angles, x);
    } else {
        build_sets(r, count, descriptors);
        const SmByteArray* pos_levels[3] = {&ws->pos_level1, &ws->pos_level2, &ws->pos_level3};
        // first_level = 0 and last_level = 0 run level 2 alone; with both set, levels 1, 2 and 3
        // run, stopping at the first that converges.
        const int first = first_level ? 1 : 2, last = last_level ? 3 : 2;
        for (int level = first; level <= last; ++level) {
            const bool converged =
                position_level(r, work, modes, pos_levels[level - 1], iterations, x);
            // Angles are wrapped after every level, whether it converged or not.
            wrap_angles(r, x);
            if (converged) break;
        }

        sm_fix_rotations(&ws->rotation_fixups, x);
        sm_fix_velocity_pairs(&ws->velocity_fixups, &ws->fixup_angles, x);
        // Fix-ups run before the final check, and eligible then becomes the blocks that are not
        // violated at that point.
        sm_mark_violated_blocks(r, work, x, modes, r->tolerance, &ws->violated_blocks);
        sm_byte_array_not(&ws->violated_blocks, &ws->eligible_blocks);

        if (velocity) {
            const SmByteArray* vel_levels[3] = {&ws->vel_level1, &ws->vel_level2, &ws->vel_level3};
            bool ended = false;
            // Velocity levels run from 1 upward until one reports success.
            for (int level = 0; level < 3 && !ended; ++level)
                ended = velocity_level(r, work, modes, vel_levels[level], x);
            // When no level succeeded and no coordinate was locked for velocity, every velocity is
            // set to zero.
            if (!ended && sm_byte_array_count(&ws->vel_locked) == 0)
                for (uint64_t i = 0; i < r->velocity_coords; ++i)
                    x[r->velocity_index.data[i]] = 0.0;
        }
    }

    // q must match the final x before the finish and result handlers read it.
    r->h.compute_kinematics(ctx, work, x, ws->q.data);
    r->h.assembly_finish(ctx, work, modes, ws->q.data, x);
    return r->h.assembly_result(ctx, work, x);
}
