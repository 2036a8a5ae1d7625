// The assembly check: position violations first, then velocity violations and singular
// blocks among the blocks whose positions hold.
#include <initializer_list>

#include "runtime/multibody/sm_assembly.h"

int32_t sm_check_assembly(SmKinematicRecord* r, SmWork* work, const double* x, const int32_t* modes,
                          SmWordArray* position_set, SmWordArray* velocity_set,
                          SmWordArray* singular_set) {
    // The sets are emptied even when the record has no blocks.
    for (SmWordArray* set : {position_set, velocity_set, singular_set})
        if (set) sm_word_array_clear(set);
    uint64_t rows = 0;
    // Also fills q at x, which the block residuals below read.
    const double* v = sm_velocity_residual(r, work, x, modes, &rows);
    if (r->block_count == 0) return SM_ASSEMBLED;

    const double* q = r->workspace->q.data;
    bool position = false, velocity = false, singular = false;
    uint64_t offset = 0;
    double buffer[6];
    for (uint64_t b = 0; b < r->block_count; ++b) {
        const uint64_t block_rows = r->block_velocity_rows.data[b];
        const uint64_t k = r->h.block_residual(r->context, work, b, modes, q, buffer);
        // Only the first six entries of a block's residual are judged.
        if (!(sm_largest_magnitude(buffer, k < 6 ? k : 6) < r->tolerance)) {
            position = true;
            if (position_set) sm_word_array_push(position_set, b);
        } else {
            // Velocity and singularity are checked only for blocks whose positions hold.
            if (!(sm_largest_magnitude(v + offset, block_rows) < r->tolerance)) {
                velocity = true;
                if (velocity_set) sm_word_array_push(velocity_set, b);
            }
            if (r->h.block_singular(r->context, work, b, modes, q)) {
                singular = true;
                if (singular_set) sm_word_array_push(singular_set, b);
            }
        }
        // offset advances for every block, failing or not, so each block reads its own velocity
        // rows.
        offset += block_rows;
    }
    // Position failures outrank velocity failures, which outrank singular blocks, even when
    // several occur.
    if (position) return SM_ASSEMBLY_POSITION;
    if (velocity) return SM_ASSEMBLY_VELOCITY;
    if (singular) return SM_ASSEMBLY_SINGULAR;
    return SM_ASSEMBLED;
}
