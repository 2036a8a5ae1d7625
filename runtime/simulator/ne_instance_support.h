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

// Modes and integer discrete values are held as reals in the work areas and the packed state;
// they come back by truncation toward zero. Values an int cannot hold (NaN, huge) become 0
// rather than undefined behaviour; -2^31 is held. The instance and the output blocks read them
// through this one conversion, so that both sides of a value agree.
inline int32_t ne_real_to_int32(double x) {
    return x > -2147483649.0 && x < 2147483648.0 ? static_cast<int32_t>(x) : 0;
}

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
// The unpacking below for any input order and any views.
void ne_input_unpacker_unpack_any(NeInputUnpacker* unpacker, const NeSimView* inputs,
                                  const NeSimIntView* offsets);
namespace ne_input_unpacker_detail {
// Whether the views are there and name every signal, with room for one signal of the order.
template <bool Second>
inline bool views_usable(const NeInputUnpacker* u, const NeSimView* inputs,
                         const NeSimIntView* offsets) {
    return inputs != nullptr && offsets != nullptr && offsets->count >= u->signal_count &&
           inputs->data != nullptr && offsets->data != nullptr &&
           inputs->count >= (Second ? 3u : 2u);
}
// Copies the signals that the views hold whole, in order, up to the first they do not; returns
// how many. Each gives its value and first derivative, and a second-order signal also its first
// and second derivative to the block of derivatives behind the values.
template <bool Second>
inline size_t copy_held(NeInputUnpacker* u, const double* in, size_t count, const int32_t* off) {
    constexpr uint64_t width = Second ? 3 : 2;
    const size_t s = u->signal_count;
    double* uu = u->u.data;
    double* du = u->du.data;
    // o + width <= count as one unsigned test: a negative offset converts to at least 2^63,
    // and the limit is kept under that (an offset is below 2^31).
    const uint64_t last = count - (width - 1);
    const uint64_t limit = last < (uint64_t{1} << 31) ? last : uint64_t{1} << 31;
    size_t i = 0;
    for (; i < s; ++i) {
        const auto o = static_cast<uint64_t>(static_cast<int64_t>(off[i]));
        if (o >= limit) break;
        uu[i] = in[o];
        du[i] = in[o + 1];
        if constexpr (Second) {
            uu[s + i] = in[o + 1];
            du[s + i] = in[o + 2];
        }
    }
    return i;
}
}  // namespace ne_input_unpacker_detail

// Signal i starts at offsets[i] of the inputs. A signal that the views do not
// hold (offsets missing or past the end) reads as zeros rather than out of bounds.
inline void ne_input_unpacker_unpack(NeInputUnpacker* u, const NeSimView* inputs,
                                     const NeSimIntView* offsets) {
    // This runs at every evaluation, mostly over a few first-order signals that the views hold
    // whole: those are copied here, in the caller, with one test each. Anything else (second
    // order, a signal not named or not held) is left to the general unpacking, which writes the
    // signals copied so far again with the same values.
    namespace d = ne_input_unpacker_detail;
    if (u->second_order == 0 && d::views_usable<false>(u, inputs, offsets) &&
        d::copy_held<false>(u, inputs->data, inputs->count, offsets->data) == u->signal_count)
        return;
    ne_input_unpacker_unpack_any(u, inputs, offsets);
}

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
    uint8_t packed_ints;  // whether the port has modes or integer discrete values
    size_t port_count;    // signals, plus one for the packed state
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
// out and also (which may be out) hold ne_state_packer_width values and both receive them. Each
// of the four argument vectors holds at least its count (the instance's views always do).
void ne_state_packer_pack(const NeStatePacker* packer, const NeDaeArgs* args, double* out,
                          double* also);
