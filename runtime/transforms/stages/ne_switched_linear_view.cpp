// The switched-linear record's views for the inner record's outputs: a step asks for several
// of them (zero crossings, modes, the delay update) at one point, and rebuilding z there from
// the linearisation is most of what each costs.
#include <cstring>

#include "runtime/transforms/stages/ne_switched_linear.h"

namespace {

// Stores count doubles at key; while *same holds, first checks whether they were there
// already, bit for bit (a NaN or a signed zero is a change only where its bits change), and
// clears it when not. Once a part has changed the rest are only stored.
void keep(bool* same, double* key, const double* values, size_t count) {
    if (count == 0) return;
    if (*same && std::memcmp(key, values, count * sizeof(double)) == 0) return;
    std::memcpy(key, values, count * sizeof(double));
    *same = false;
}

}  // namespace

void ne_switched_linear_output_view(NeDaeArgs* dst, NeSwitchedLinearData* d,
                                    const NeDaeArgs* args) {
    const size_t n = d->full_state->count, nd = d->dx->count, m = d->du->count;
    const double* disc = args->real_discrete.data;
    const NeSwitchedLinearSlot* slot = d->model->current;
    double* key = d->view_key->data;
    // x_d is compared with the state's own head, which every rebuild refreshes. Every other part
    // is stored in the key whatever the others give, so the key always names the last point.
    // x* and u* lie next to each other among the discrete states.
    bool same =
        nd == 0 || std::memcmp(d->view_state->data, args->vars.data, nd * sizeof(double)) == 0;
    keep(&same, key, args->inputs.data, m);
    keep(&same, key + m, disc + d->x_offset, n + m);
    same = same && d->view_built && d->view_slot == slot && d->view_fills == d->model->fills;
    if (!same) {
        ne_switched_linear_view_args(dst, d, args);
        if (n > 0) std::memcpy(d->view_state->data, d->full_state->data, n * sizeof(double));
        d->view_slot = slot;
        d->view_fills = d->model->fills;
        d->view_built = 1;
    } else {
        *dst = *args;
        dst->real_discrete.count = d->x_offset;
    }
    dst->vars = {n, d->view_state->data};
}

void ne_switched_linear_writable_view(NeDaeArgs* dst, NeSwitchedLinearData* d,
                                      const NeDaeArgs* args) {
    ne_switched_linear_output_view(dst, d, args);
    const size_t n = d->full_state->count;
    if (n > 0) std::memcpy(d->full_state->data, d->view_state->data, n * sizeof(double));
    dst->vars = {n, d->full_state->data};
}
