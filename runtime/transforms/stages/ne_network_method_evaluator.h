#pragma once
// A generated-network method as a leaf matrix function over the engine's argument block.

#include <cstdint>

#include "runtime/engine/ne_generated_network.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"

// Values method k of the network over the pattern its method j gives once at creation
// (on a zero block of the network's sizes). Evaluate fills the network's extended block
// from the engine's vectors 0-9, vector B as delayed values (10), vector A as start time
// (11) and vectors 12-19 of the parameter block, all borrowed; A and B may be NULL (empty).
// NULL when j or k is not a method slot or an allocation fails.
NeMethodEvaluator* ne_network_method_evaluator_create(NeGeneratedNetwork* network,
                                                      NeNetworkMethodId j, NeNetworkMethodId k,
                                                      const PmRealVector* a, const PmRealVector* b,
                                                      const NeDaeArgsExt* parameters,
                                                      PmAllocator* allocator);

// The extended block the evaluator builds: args' vectors 0-9, then B, A and the
// parameter block's vectors 12-19.
NeDaeArgsExt ne_network_extended_block(const NeDaeArgs* args, const PmRealVector* a,
                                       const PmRealVector* b, const NeDaeArgsExt* parameters);

// Copies a ten-count sizes record.
void ne_sizes_copy(NeDaeSizes* dst, const NeDaeSizes* src);
