#include "runtime/simulator/ne_instance_support.h"

#include <cstring>

namespace {

// Start of signal i, or -1 when the offsets do not name it.
int64_t signal_start(const NeSimIntView* offsets, size_t i) {
    if (offsets == nullptr || offsets->data == nullptr || i >= offsets->count) return -1;
    return offsets->data[i];
}

}  // namespace

NeInputUnpacker* ne_input_unpacker_create(size_t input_count, int second_order,
                                          PmAllocator* allocator) {
    auto* u = pm_alloc<NeInputUnpacker>(allocator, 1);
    if (u == nullptr) return nullptr;
    u->allocator = allocator;
    u->input_count = input_count;
    u->second_order = second_order != 0;
    u->signal_count = u->second_order ? input_count / 2 : input_count;
    if (pm_real_vector_init(&u->u, input_count, allocator) != 0 ||
        pm_real_vector_init(&u->du, input_count, allocator) != 0) {
        ne_input_unpacker_free(u);
        return nullptr;
    }
    return u;
}

void ne_input_unpacker_free(NeInputUnpacker* u) {
    if (u == nullptr) return;
    pm_real_vector_release(&u->u, u->allocator);
    pm_real_vector_release(&u->du, u->allocator);
    pm_release(u->allocator, u);
}

namespace {

// Value k of the signal at offset o, zero where the views hold none.
double value_at(const double* in, size_t held, int64_t o, size_t k) {
    const size_t j = static_cast<size_t>(o) + k;
    return o >= 0 && j < held ? in[j] : 0.0;
}

// The signals of one input order; Width values of each are read: value and first derivative,
// and for second-order inputs the second derivative.
template <bool Second>
void unpack_signals(double* uu, double* du, size_t s, const double* in, size_t held,
                    const int32_t* off, size_t named) {
    constexpr size_t width = Second ? 3 : 2;
    for (size_t i = 0; i < s; ++i) {
        const int64_t o = i < named ? off[i] : -1;
        double v[width];
        if (o >= 0 && static_cast<size_t>(o) + width <= held) {
            for (size_t k = 0; k < width; ++k) v[k] = in[o + k];
        } else {
            for (size_t k = 0; k < width; ++k) v[k] = value_at(in, held, o, k);
        }
        uu[i] = v[0];
        du[i] = v[1];
        if constexpr (Second) {
            uu[s + i] = v[1];
            du[s + i] = v[2];
        }
    }
}

}  // namespace

void ne_input_unpacker_unpack_any(NeInputUnpacker* u, const NeSimView* inputs,
                                  const NeSimIntView* offsets) {
    const size_t s = u->signal_count;
    double* uu = u->u.data;
    double* du = u->du.data;
    const bool second = u->second_order != 0;
    // The usual case for second-order inputs (an even width); the general unpacking below
    // writes the signals copied here again with the same values when one is not held.
    if (second && 2 * s == u->input_count &&
        ne_input_unpacker_detail::views_usable<true>(u, inputs, offsets) &&
        ne_input_unpacker_detail::copy_held<true>(u, inputs->data, inputs->count, offsets->data) ==
            s)
        return;
    // Only what the signals below leave unwritten: an odd second-order width's last value
    // (a first-order width is the signal count).
    if (second && 2 * s < u->input_count) uu[2 * s] = du[2 * s] = 0.0;
    const double* in = inputs != nullptr ? inputs->data : nullptr;
    const size_t held = in != nullptr ? inputs->count : 0;
    const int32_t* off = offsets != nullptr ? offsets->data : nullptr;
    const size_t named = off != nullptr ? offsets->count : 0;
    if (second)
        unpack_signals<true>(uu, du, s, in, held, off, named);
    else
        unpack_signals<false>(uu, du, s, in, held, off, named);
}

NeBlockInputUnpacker* ne_block_input_unpacker_create(const NeDaeSizes* sizes, int second_order,
                                                     PmAllocator* allocator) {
    auto* b = pm_alloc<NeBlockInputUnpacker>(allocator, 1);
    if (b == nullptr) return nullptr;
    b->allocator = allocator;
    NeDaeSizes own = *sizes;
    own.count[2] = 0;  // the time is the caller's
    b->args = ne_dae_args_create(&own, allocator);
    b->signals = ne_input_unpacker_create(sizes->count[3], second_order, allocator);
    if (b->args == nullptr || b->signals == nullptr) {
        // The argument block still owns all its vectors: the unpacker's free would take
        // them for the signal unpacker's.
        ne_dae_args_free(b->args, allocator);
        b->args = nullptr;
        ne_block_input_unpacker_free(b);
        return nullptr;
    }
    b->packed_width = sizes->count[5] + sizes->count[6] + sizes->count[0] + sizes->count[1];
    b->packed_present = b->packed_width != 0;
    b->packed_ints = sizes->count[0] + sizes->count[1] != 0;
    b->port_count = b->signals->signal_count + (b->packed_present ? 1 : 0);
    // The unpacked inputs are the signal unpacker's vectors.
    pm_real_vector_release(&b->args->inputs, allocator);
    pm_real_vector_release(&b->args->input_derivs, allocator);
    b->args->inputs = b->signals->u;
    b->args->input_derivs = b->signals->du;
    b->own_vars = b->args->vars;
    b->own_real_discrete = b->args->real_discrete;
    return b;
}

void ne_block_input_unpacker_free(NeBlockInputUnpacker* b) {
    if (b == nullptr) return;
    if (b->args != nullptr) {
        // The input vectors belong to the signal unpacker.
        b->args->inputs = PmRealVector{0, nullptr};
        b->args->input_derivs = PmRealVector{0, nullptr};
        b->args->time = PmRealVector{0, nullptr};
        b->args->vars = b->own_vars;
        b->args->real_discrete = b->own_real_discrete;
        ne_dae_args_free(b->args, b->allocator);
    }
    ne_input_unpacker_free(b->signals);
    pm_release(b->allocator, b);
}

NeDaeArgs* ne_block_input_unpacker_unpack(NeBlockInputUnpacker* b, const NeBlockViews* views) {
    NeDaeArgs* a = b->args;
    a->time = views->time != nullptr ? PmRealVector{views->time->count, views->time->data}
                                     : PmRealVector{0, nullptr};
    ne_input_unpacker_unpack(b->signals, views->inputs, views->offsets);
    if (!b->packed_present) return a;
    // The packed port's values that the views hold, the rest zeros.
    const int64_t o = signal_start(views->offsets, b->signals->signal_count);
    const NeSimView* in = views->inputs;
    double* packed = nullptr;
    size_t held = 0;
    if (o >= 0 && in != nullptr && in->data != nullptr && static_cast<size_t>(o) < in->count) {
        packed = in->data + o;
        held = in->count - static_cast<size_t>(o);
    }
    size_t k = 0;
    auto reals = [&](PmRealVector& v) {
        const size_t n = v.count;
        const size_t copied = k < held ? (held - k < n ? held - k : n) : 0;
        if (copied != 0) std::memcpy(v.data, packed + k, copied * sizeof(double));
        for (size_t i = copied; i < n; ++i) v.data[i] = 0.0;
        k += n;
    };
    auto ints = [&](PmIntVector& v) {
        for (size_t i = 0; i < v.count; ++i, ++k)
            v.data[i] = k < held ? ne_real_to_int32(packed[k]) : 0;
    };
    // The states and real discrete values come first: viewed in place where the port holds
    // them all, else copied into the own storage with zeros past the port's values.
    const size_t nx = b->own_vars.count, nd = b->own_real_discrete.count;
    if (held >= nx + nd) {
        a->vars = nx != 0 ? PmRealVector{nx, packed} : b->own_vars;
        a->real_discrete = nd != 0 ? PmRealVector{nd, packed + nx} : b->own_real_discrete;
        k = nx + nd;
    } else {
        a->vars = b->own_vars;
        a->real_discrete = b->own_real_discrete;
        reals(a->vars);
        reals(a->real_discrete);
    }
    if (b->packed_ints) {
        ints(a->modes);
        ints(a->int_discrete);
    }
    return a;
}

NeStatePacker* ne_state_packer_create(const NeDaeSizes* sizes, PmAllocator* allocator) {
    auto* p = pm_alloc<NeStatePacker>(allocator, 1);
    if (p != nullptr) {
        p->sizes = *sizes;
        p->width = sizes->count[5] + sizes->count[6] + sizes->count[0] + sizes->count[1];
    }
    return p;
}

void ne_state_packer_free(NeStatePacker* p, PmAllocator* allocator) { pm_release(allocator, p); }

size_t ne_state_packer_width(const NeStatePacker* p) { return p->width; }

void ne_state_packer_pack(const NeStatePacker* p, const NeDaeArgs* a, double* out, double* also) {
    // Most networks have only some of the four parts, and few values in each: the values are
    // copied by a loop rather than a library call.
    size_t k = 0;
    auto put = [&](const auto& v, size_t n) {
        for (size_t i = 0; i < n; ++i) out[k + i] = also[k + i] = v.data[i];
        k += n;
    };
    put(a->vars, p->sizes.count[5]);
    // Many networks have states only, and a lookup's has nothing to pack at every pass.
    if (k == p->width) return;
    put(a->real_discrete, p->sizes.count[6]);
    put(a->modes, p->sizes.count[0]);
    put(a->int_discrete, p->sizes.count[1]);
}
