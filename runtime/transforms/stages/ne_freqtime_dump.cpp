// The frequency-time operators as assignment statements, for debugging.

#include "runtime/foundation/core/pm_dump.h"
#include "runtime/transforms/stages/ne_ss_freqtime.h"

// Prints the five matrices with their values under short labels; for the two expression trees only
// their sparsity patterns are printed, with no values passed.
void ne_freqtime_matrices_dump(const NeFreqtimeMatrices* m) {
    pm_dump_sparse_matrix("Rl4", m->analysis);
    pm_dump_sparse_matrix("Rm", m->time_extract);
    pm_dump_sparse_matrix("N", m->time_embed);
    pm_dump_sparse_matrix("S4", m->equation_select);
    pm_dump_sparse_matrix("Jm", m->derivative_coupling);
    pm_dump_sparse("R", nullptr, m->modulation->pattern);
    pm_dump_sparse("R4", nullptr, m->sampling->pattern);
}
