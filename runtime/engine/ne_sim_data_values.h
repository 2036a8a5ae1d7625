#pragma once
// What the target code reads and writes through a simulation data record and
// its diagnostic tree, in the forms network source files share.

#include <cstdint>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_sim_data.h"

// The diagnostic tree as the target code uses it.
NeDiagTree* ne_diag_tree_create_default(void);
// Discards every node and returns the root view. Runs before every simulator call: a clean tree
// with the installed reset is answered here, without a call.
inline NeDiagNode* ne_diag_tree_reset(NeDiagTree* tree) {
    if (tree->reset == ne_diag_tree_installed_reset && tree->priv->clean)
        return &tree->priv->root_view;
    return tree->reset(tree);
}
void ne_diag_tree_destroy(NeDiagTree* tree);

// Simulation-data values: flag byte k (0..7), the result byte, and whether any
// sample-hit flag is set.
uint8_t ne_sim_data_flag_value(NeSimData* data, int32_t k);
void ne_sim_data_set_result(NeSimData* data, int64_t value);
uint8_t ne_sim_data_result(NeSimData* data);
int32_t ne_sim_data_any_sample_hit(NeSimData* data);

// Copies of the views by accessor slot: the real views (slots 0, 1, 3, 5 to 9,
// 11, 13, 15 to 18), the integer views (2, 4, 19) and the pattern views (10, 12,
// 14). Another slot gives an empty view.
NeSimView ne_sim_data_view_copy(NeSimData* data, int32_t slot);
NeSimIntView ne_sim_data_int_view_copy(NeSimData* data, int32_t slot);
NeSimPatternView ne_sim_data_pattern_view_copy(NeSimData* data, int32_t slot);
