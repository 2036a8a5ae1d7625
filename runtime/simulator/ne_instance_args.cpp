// The exported builders of the argument block (ne_instance_args.h) and the work areas' views.
#include "runtime/simulator/ne_instance_args.h"

#include "runtime/simulator/ne_instance.h"

using namespace ne_instance_detail;

namespace ne_instance_detail {

// Run once at creation for a network without work areas. modes and int_discrete then have zero
// length, so every view set here is empty, and view_work_areas returns early for records read in
// place.
void view_empty_work_areas(NeInstancePrivate* p) {
    NeDaeArgs* a = &p->args;
    a->int_discrete = PmIntVector{0, p->zero_ints.data};
    a->real_discrete = a->reals = PmRealVector{0, nullptr};
    a->modes = p->modes;
    a->ints = p->int_discrete;
}

// A view shorter than the whole discrete-real width gives NULL. The caller then skips the
// conversion, so modes and integer values keep what the last call converted.
double* discrete_area(NeInstancePrivate* p, NeSimView* v) {
    return v->data != nullptr && v->count >= p->sizes.discrete_real_width ? v->data : nullptr;
}
double* discrete_area(NeInstancePrivate* p, NeSimData* data) {
    return discrete_area(p, data->discrete_b(data));
}

}  // namespace ne_instance_detail

NeDaeArgs* ne_instance_build_args(NeSimInstance* self, NeSimData* data) {
    return build_args(priv(self), data);
}

// Time, sample hits and work areas keep what the last call left.
NeDaeArgs* ne_instance_build_states_inputs(NeSimInstance* self, NeSimData* data) {
    NeInstancePrivate* p = priv(self);
    NeSimDataPrivate* own = ne_sim_data_default_items(data);
    view_states(p, data, own);
    unpack_inputs(p, data, own);
    return &p->args;
}

NeDaeArgs* ne_instance_build_packed_state(NeSimInstance* self, NeSimData* data) {
    return view_packed_state(priv(self), data, ne_sim_data_default_items(data));
}
