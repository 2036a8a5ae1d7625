#pragma once
// Small objects a simulation instance and its output objects are made of: the
// unpacking of four-value input signals into an argument block's inputs and
// input derivatives, and the packing of a network's state into one real vector.
// All storage is allocated at creation; unpacking and packing never allocate.

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_sim_data.h"
#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"

// Values per input signal: value, first derivative, second derivative, event marker.
inline constexpr int NE_SIGNAL_WIDTH = 4;

// The input unpacker of the state block: u and du over the solver's inputs.
struct NeInputUnpacker {
    PmRealVector u;
    PmRealVector du;
    size_t input_count;
    size_t signal_count;  // the input count, halved for second-order inputs
    uint8_t second_order;
    PmAllocator* allocator;
};
// NULL when memory runs out.
NeInputUnpacker* ne_input_unpacker_create(size_t input_count, int second_order,
                                          PmAllocator* allocator);
void ne_input_unpacker_free(NeInputUnpacker* unpacker);
// Signal i starts at offsets[i] of the inputs. A signal that the views do not
// hold (offsets missing or past the end) reads as zeros rather than out of bounds.
void ne_input_unpacker_unpack(NeInputUnpacker* unpacker, const NeSimView* inputs,
                              const NeSimIntView* offsets);

// The views an output object hands to its block input unpacker.
struct NeBlockViews {
    const NeSimView* time;
    const NeSimView* inputs;
    const NeSimIntView* offsets;
};

// The input unpacker of an output block: an own argument block whose inputs come
// from the signals and whose state vectors come from the packed-state port that
// follows them (when the network has state).
struct NeBlockInputUnpacker {
    NeDaeArgs* args;  // own storage except the time, which views the caller's
    // The own storage of the states and real discrete values, which the argument block views
    // in place of the packed port's values when the port holds them all.
    PmRealVector own_vars, own_real_discrete;
    NeInputUnpacker* signals;
    size_t packed_width;  // states + real discrete + modes + integer discrete
    uint8_t packed_present;
    size_t port_count;  // signals, plus one for the packed state
    PmAllocator* allocator;
};
NeBlockInputUnpacker* ne_block_input_unpacker_create(const NeDaeSizes* sizes, int second_order,
                                                     PmAllocator* allocator);
void ne_block_input_unpacker_free(NeBlockInputUnpacker* unpacker);
// Fills the own argument block; returns it.
NeDaeArgs* ne_block_input_unpacker_unpack(NeBlockInputUnpacker* unpacker,
                                          const NeBlockViews* views);

// Packs vector 5 (states), 6 (real discrete), 0 (modes) and 1 (integer discrete),
// the last two as reals, in this order.
struct NeStatePacker {
    NeDaeSizes sizes;
    size_t width;  // the four counts' sum, worked out once
};
NeStatePacker* ne_state_packer_create(const NeDaeSizes* sizes, PmAllocator* allocator);
void ne_state_packer_free(NeStatePacker* packer, PmAllocator* allocator);
size_t ne_state_packer_width(const NeStatePacker* packer);
// out holds ne_state_packer_width values; a shorter argument vector leaves zeros.
void ne_state_packer_pack(const NeStatePacker* packer, const NeDaeArgs* args, double* out);
