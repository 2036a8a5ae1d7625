// Start values of an argument block (the shared operation 401).

#include <algorithm>
#include <cstring>

#include "runtime/engine/ne_system.h"

void ne_system_initialise_default(NeSystem* system, NeDaeArgs* args) {
    if (args->int_discrete.count != 0)
        std::memset(args->int_discrete.data, 0, args->int_discrete.count * sizeof(int32_t));
    system->method[NE_M47_START_VALUES](system, args, &args->vars);
    PmRealVector& d = args->real_discrete;
    if (d.count != 0) std::memset(d.data, 0, d.count * sizeof(double));
    // Bounded by the block as well, so a block sized for another record is not overrun.
    const size_t nd = system->w65_discrete_states == nullptr
                          ? 0
                          : std::min<size_t>(d.count, system->w6_discrete_states);
    for (size_t i = 0; i < nd; ++i) d.data[i] = system->w65_discrete_states[i].start;
    const size_t nm =
        system->w66_modes == nullptr ? 0 : std::min<size_t>(args->modes.count, system->w8_modes);
    for (size_t i = 0; i < nm; ++i) args->modes.data[i] = system->w66_modes[i].start_mode;
}
