#pragma once
// The network adapter: the first network system of the transform chain ("ne_ss_crude_"),
// built over a plant's generated network. Quantities that never change during a
// simulation are evaluated once at build time and answered from a cache; every other
// method converts the engine's ten-vector block into the network's twenty-vector block
// and calls one network method.

#include <cstdint>

#include "runtime/engine/ne_generated_network.h"
#include "runtime/engine/ne_solver_config.h"
#include "runtime/engine/ne_system.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"

// One F-Jacobian: a constant part the adapter applies itself (exact zeros dropped), the
// network's variable part and, with delayed expressions, the delay term V D (U - W).
struct NeNetworkMatrixBlocks {
    PmSparsityPattern* constant_pattern;
    PmRealVector* constant_values;
    PmRealVector* delay_diagonal;               // D's values; NULL without delays
    const PmSparsityPattern* variable_pattern;  // variable part plus delay term (in total)
    PmMatrixExpr* total;                        // constant + variable (+ delay term)
    PmAllocator* allocator;
    // The constant part's transpose, for the residual's row-by-row product.
    PmSparsityPattern* constant_rows_pattern;
    PmRealVector* constant_rows_values;
    PmIntVector* constant_rows_used;  // the rows with entries, ascending
};

// Evaluates the network's constant pair (cp, cv) at the block, and builds evaluators over
// the variable pair (vp, vv) and, when the network has delays, the delay pair (dp, dv);
// the evaluators read the block's vectors 10 and 11 and its parameters. With the time
// flag the delay term's U is a column of ones. NULL when an allocation fails.
NeNetworkMatrixBlocks* ne_network_matrix_blocks_create(NeGeneratedNetwork* network,
                                                       PmAllocator* allocator, NeNetworkMethodId cp,
                                                       NeNetworkMethodId cv, NeNetworkMethodId vp,
                                                       NeNetworkMethodId vv, NeNetworkMethodId dp,
                                                       NeNetworkMethodId dv, bool time_flag,
                                                       const NeDaeArgsExt* block);
void ne_network_matrix_blocks_free(NeNetworkMatrixBlocks* blocks);

// The adapter over the network, taking over the caller's reference to it (also when the
// build fails and NULL is returned). Reference count 1.
NeSystem* ne_network_system_create(NeGeneratedNetwork* network, const NeSolverOptions* options,
                                   const NeSolverConfig* configuration, PmAllocator* allocator);

// The twenty counts of the network's extended block.
NeDaeSizesExt ne_network_args_layout(const NeGeneratedNetwork* network);
// An all-zero extended block of that layout; NULL when an allocation fails.
NeDaeArgsExt* ne_network_default_args_create(const NeGeneratedNetwork* network,
                                             PmAllocator* allocator);

// The converted block of an adapter: args' vectors 0-9, the delayed values, the start
// time and the parameters (views, nothing copied). The delayed form first brings the
// delayed values to the block's time.
NeDaeArgsExt ne_network_input_block(const NeDaeArgs* args, NeSystem* system);
NeDaeArgsExt ne_network_input_block_delayed(const NeDaeArgs* args, NeSystem* system);

// Gj's pattern at the block united with the given pattern; NULL on failure.
PmSparsityPattern* ne_network_pattern_union(NeGeneratedNetwork* network, PmAllocator* allocator,
                                            NeNetworkMethodId j, const NeDaeArgsExt* block,
                                            const PmSparsityPattern* pattern);
