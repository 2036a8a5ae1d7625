#pragma once
// Builder operations that a transform stage passes unchanged to the system it wraps
// (found through its operation 408), the snapshot of a stage that keeps no state of its
// own (an empty snapshot carrying the wrapped system's as its inner one), and the one
// installer every stage uses for operations 401 to 415.

#include <array>
#include <cstdint>
#include <utility>

#include "runtime/engine/ne_snapshot.h"
#include "runtime/engine/ne_system.h"

int32_t ne_ss_forward_delayed_values(NeSystem* self, const NeDaeArgs* args, PmRealVector* out);
int32_t ne_ss_forward_411(NeSystem* self, void* a, void* b, void* c);
int32_t ne_ss_forward_413(NeSystem* self, void* a, void* b, void* c);
// NULL when the heap cannot supply the snapshot.
NeSnapshot* ne_ss_snapshot_take(NeSystem* self);
int32_t ne_ss_snapshot_restore(NeSnapshot* snapshot, NeSystem* self);

// A stage's own builder operations. Those left NULL are installed as plain forwards to
// the wrapped system (conversion 409: the values of the source block copied into the
// target); 410, 411, 413, 414 and 415 are always the forwards above, and 407 keeps the
// record default. inner, destroy and rebuild are required.
struct NeSsStageOperations {
    NeSystem* (*inner)(NeSystem* self, int32_t flag);                                 // 408
    void (*destroy)(NeSystem* self, PmAllocator* allocator);                          // 405
    NeSystem* (*rebuild)(NeSystem* self);                                             // 406
    void (*initialise)(NeSystem* self, NeDaeArgs* args);                              // 401
    int32_t (*discrete_update)(NeSystem* self, NeDaeArgs* args);                      // 402
    int32_t (*post_update)(NeSystem* self, NeDaeArgs* args);                          // 403
    int32_t (*set_parameters)(NeSystem* self, const NeParameterVectors*);             // 404
    void (*convert)(NeSystem* self, void* target, const void* source, int32_t flag);  // 409
    int32_t (*record_values)(NeSystem* self, const NeDaeArgs* args, void* result);    // 412
};
void ne_ss_install_operations(NeSystem* system, const NeSsStageOperations& operations);

// Method K of a stage whose private record (type Data) holds the wrapped system in its
// `wrapped` member: the wrapped system's method K, or 0 when it has none.
template <class Data, int K>
int32_t ne_ss_forward_method(NeSystem* self, const NeDaeArgs* args, void* result) {
    NeSystem* w = static_cast<Data*>(self->w416_private)->wrapped;
    return w->method[K] != nullptr ? w->method[K](w, args, result) : 0;
}
// All 103 of them, to install before a stage sets its own methods.
template <class Data, int... K>
constexpr auto ne_ss_forward_table(std::integer_sequence<int, K...>) {
    return std::array<NeSystemMethod, sizeof...(K)>{ne_ss_forward_method<Data, K>...};
}
template <class Data>
constexpr auto ne_ss_forward_methods =
    ne_ss_forward_table<Data>(std::make_integer_sequence<int, NE_SYSTEM_METHOD_COUNT>{});
