// Visits the 49 arrays of one or two workspaces in their record order (internal to the
// record's life cycle).
#pragma once
#include "runtime/multibody/sm_kinematic.h"

// Calls f on matching fields of a and b in one fixed order, so a and b must be of the same type.
// Passing one workspace twice gives a single visit, as init and release do. f must accept byte,
// word, pair, real and int arrays, which the generic lambdas and the empty, drop and keep
// overloads provide. The lengths numbered 1-49 in sm_template_workspace_sizes line up with this
// order: entries 1-6 are P for the position flags and entries 7-12 are V for the velocity flags.
template <class W, class F>
void sm_workspace_for_each(W* a, W* b, F&& f) {
    // Flag sets, then the lists, target pairs, fix-ups and real/int scratch.
    f(a->pos_locked, b->pos_locked);
    f(a->pos_second, b->pos_second);
    f(a->pos_other, b->pos_other);
    f(a->pos_level1, b->pos_level1);
    f(a->pos_level3, b->pos_level3);
    f(a->pos_level2, b->pos_level2);
    f(a->vel_locked, b->vel_locked);
    f(a->vel_second, b->vel_second);
    f(a->vel_other, b->vel_other);
    f(a->vel_level1, b->vel_level1);
    f(a->vel_level3, b->vel_level3);
    f(a->vel_level2, b->vel_level2);
    f(a->eligible_blocks, b->eligible_blocks);
    f(a->active_blocks, b->active_blocks);
    f(a->active_coords, b->active_coords);
    f(a->active_coords_targets, b->active_coords_targets);
    f(a->expand_blocks, b->expand_blocks);
    f(a->expand_coords, b->expand_coords);
    f(a->violated_blocks, b->violated_blocks);
    // From here on come the word lists, and the block list is sized by B while the other two are
    // sized by V.
    f(a->active_block_list, b->active_block_list);
    f(a->active_coord_list, b->active_coord_list);
    f(a->coord_position_map, b->coord_position_map);
    f(a->pos_targets, b->pos_targets);
    f(a->vel_targets, b->vel_targets);
    f(a->pos_target_levels, b->pos_target_levels);
    f(a->vel_target_levels, b->vel_target_levels);
    f(a->added_targets, b->added_targets);
    f(a->rotation_fixups, b->rotation_fixups);
    f(a->velocity_fixups, b->velocity_fixups);
    f(a->fixup_angles, b->fixup_angles);
    f(a->start_point, b->start_point);
    f(a->saved_iterate, b->saved_iterate);
    f(a->line_start, b->line_start);
    // The solve vector has length n; the run-time solves load the states into it and store them
    // back from it.
    f(a->solve_vector, b->solve_vector);
    // modes is the only int array, and the template gives it length 0.
    f(a->modes, b->modes);
    f(a->jacobian_rows, b->jacobian_rows);
    f(a->jacobian_t, b->jacobian_t);
    f(a->target_columns, b->target_columns);
    f(a->velocity_rhs, b->velocity_rhs);
    f(a->residual, b->residual);
    f(a->saved_residual, b->saved_residual);
    f(a->candidates, b->candidates);
    f(a->factor_work, b->factor_work);
    f(a->increment, b->increment);
    f(a->trial_point, b->trial_point);
    f(a->trial_residual, b->trial_residual);
    f(a->velocities, b->velocities);
    f(a->neg_rhs, b->neg_rhs);
    f(a->q, b->q);
}
