#pragma once
// Shared by the simulation instance's sources (the per-call path in ne_instance.cpp, its
// argument block in ne_instance_args.cpp, the state operations in ne_instance_state_ops.cpp,
// set-up in ne_instance_create.cpp), not part of its interface.
#include "runtime/simulator/ne_instance.h"

namespace ne_instance_detail {

inline NeInstancePrivate* priv(NeSimInstance* self) {
    return static_cast<NeInstancePrivate*>(self->priv);
}

inline bool is_local_mode(const NeInstancePrivate* p) { return p->options.local_mode != 0; }

// The real work area of the simulation data when it holds the whole discrete-real width,
// else NULL.
double* discrete_area(NeInstancePrivate* p, NeSimView* v);
double* discrete_area(NeInstancePrivate* p, NeSimData* data);

// The work areas' views of a network that has none, every one empty.
void view_empty_work_areas(NeInstancePrivate* p);

// Refreshes the integer work area from solver output 26.
const char* refresh_int_discrete(NeInstancePrivate* p, NeDaeArgs* a, NeDiagTree* tree);

}  // namespace ne_instance_detail
