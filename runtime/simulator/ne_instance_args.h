#pragma once
// The argument block of an instance's call over the simulation data: views of the data's
// vectors (the real data is not copied), the unpacked inputs, and the modes and integer
// discrete values converted from the real work area. A call that reads only some vectors
// builds only those; the others keep what the last call left. Inline: every call of a step
// builds it, and a call of its own costs a good part of its work.
#include "runtime/simulator/ne_instance_internal.h"

namespace ne_instance_detail {

// A view the target code left shorter than the solver needs is replaced by the
// instance's spare storage, so that the solver never reads or writes past it.
inline PmRealVector real_part(const NeSimView* v, size_t offset, size_t n,
                              const PmRealVector& spare, size_t spare_offset) {
    if (n == 0) return PmRealVector{0, nullptr};
    if (v->data != nullptr && v->count >= offset + n) return PmRealVector{n, v->data + offset};
    return PmRealVector{n, spare.data + spare_offset};
}

// The stand-ins lie apart, the time's last: what the solver writes into one never shows in
// another, and the time stand-in stays 0.
inline double* time_stand_in(NeInstancePrivate* p) {
    return p->zero_reals.data + p->sizes.states + p->sizes.discrete_real_width;
}

inline void to_ints(const double* x, PmIntVector* out) {
    for (size_t i = 0; i < out->count; ++i) out->data[i] = ne_real_to_int32(x[i]);
}

// Every view is read through its accessor unless the record has the installed ones (the
// frame's), whose items are read in place. These run at every evaluation: they are inlined
// into the builders below, which the instance's per-step calls inline in turn.

// Vector 5: the states.
[[gnu::always_inline]] inline void view_states(NeInstancePrivate* p, NeSimData* data,
                                               NeSimDataPrivate* own) {
    p->args.vars = real_part(own != nullptr ? &own->states : data->states(data), 0, p->sizes.states,
                             p->zero_reals, 0);
}

// Vector 2, the time, and vector 7, the sample-hit flags.
[[gnu::always_inline]] inline void view_time_and_hits(NeInstancePrivate* p, NeSimData* data,
                                                      NeSimDataPrivate* own) {
    NeDaeArgs* a = &p->args;
    NeSimView* tv = own != nullptr ? &own->time : data->time(data);
    a->time = tv->data != nullptr && tv->count >= 1 ? PmRealVector{1, tv->data}
                                                    : PmRealVector{1, time_stand_in(p)};
    NeSimIntView* hv = own != nullptr ? &own->sample_hits : data->sample_hits(data);
    a->sample_hits =
        hv->data != nullptr ? PmIntVector{hv->count, hv->data} : PmIntVector{0, nullptr};
}

// Vectors 3 and 4: the inputs and their derivatives, unpacked.
[[gnu::always_inline]] inline void unpack_inputs(NeInstancePrivate* p, NeSimData* data,
                                                 NeSimDataPrivate* own) {
    if (own != nullptr)
        ne_input_unpacker_unpack(p->unpacker, &own->inputs, &own->input_offsets);
    else
        ne_input_unpacker_unpack(p->unpacker, data->inputs(data), data->input_offsets(data));
    p->args.inputs = p->unpacker->u;
    p->args.input_derivs = p->unpacker->du;
}

// Vector 1 from the integer work area; from the real work area (real discrete values,
// modes, further reals, further integers) vectors 6 and 8, and the modes and integer
// discrete values (vectors 0 and 9) converted.
[[gnu::always_inline]] inline void view_work_areas(NeInstancePrivate* p, NeSimData* data,
                                                   NeSimDataPrivate* own) {
    // Without work areas their views are empty, set at creation; a record with accessors of
    // its own is still asked for every view.
    if (p->work_areas == 0 && own != nullptr) return;
    const NeSolver* s = p->solver;
    NeDaeArgs* a = &p->args;
    NeSimIntView* iv = own != nullptr ? &own->discrete_a : data->discrete_a(data);
    a->int_discrete = iv->data != nullptr && iv->count >= p->sizes.discrete_int_width
                          ? PmIntVector{p->sizes.discrete_int_width, iv->data}
                          : PmIntVector{p->sizes.discrete_int_width, p->zero_ints.data};
    NeSimView* dv = own != nullptr ? &own->discrete_b : data->discrete_b(data);
    const size_t w2 = s->w2_discrete_states, w10 = s->w10_modes, w11 = s->w11_real_extras;
    a->real_discrete = real_part(dv, 0, w2, p->zero_reals, p->sizes.states);
    a->reals = real_part(dv, w2 + w10, w11, p->zero_reals, p->sizes.states + w2);
    const double* area =
        own != nullptr ? discrete_area(p, &own->discrete_b) : discrete_area(p, data);
    if (area != nullptr) {
        to_ints(area + w2, &p->modes);
        to_ints(area + w2 + w10 + w11, &p->int_discrete);
    }
    a->modes = p->modes;
    a->ints = p->int_discrete;
}

// The vectors an outputs call packs: the states and the work areas.
[[gnu::always_inline]] inline NeDaeArgs* view_packed_state(NeInstancePrivate* p, NeSimData* data,
                                                           NeSimDataPrivate* own) {
    view_states(p, data, own);
    view_work_areas(p, data, own);
    return &p->args;
}

// Every vector but the inputs and their derivatives.
[[gnu::always_inline]] inline NeDaeArgs* build_all_but_inputs(NeInstancePrivate* p, NeSimData* data,
                                                              NeSimDataPrivate* own) {
    view_time_and_hits(p, data, own);
    return view_packed_state(p, data, own);
}

// Every vector of the argument block, in this order: building the others first, as
// build_all_but_inputs does, and then the inputs costs more.
[[gnu::always_inline]] inline NeDaeArgs* build_args(NeInstancePrivate* p, NeSimData* data) {
    NeSimDataPrivate* own = ne_sim_data_default_items(data);
    view_time_and_hits(p, data, own);
    view_states(p, data, own);
    unpack_inputs(p, data, own);
    view_work_areas(p, data, own);
    return &p->args;
}

}  // namespace ne_instance_detail
