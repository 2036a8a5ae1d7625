// Life cycle of a kinematic record and its workspace.
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "runtime/multibody/sm_kinematic_workspace.h"

namespace {

// Overloads per array kind, so that one visitor covers the whole workspace.
void empty(SmByteArray& a) { sm_byte_array_init(&a, 0); }
void empty(SmRealArray& a) { sm_real_array_init(&a, 0, 0.0); }
void empty(SmIntArray& a) { sm_int_array_init(&a, 0, 0); }
void empty(SmWordArray& a) { sm_word_array_init(&a, 0, 0); }
// Pair arrays take their fill value by pointer, so a zero pair is passed even though the length is
// 0.
void empty(SmPairArray& a) {
    const SmPair z{0, 0};
    sm_pair_array_init(&a, 0, &z);
}

void drop(SmByteArray& a) { sm_byte_array_release(&a); }
void drop(SmRealArray& a) { sm_real_array_release(&a); }
void drop(SmIntArray& a) { sm_int_array_release(&a); }
void drop(SmWordArray& a) { sm_word_array_release(&a); }
void drop(SmPairArray& a) { sm_pair_array_release(&a); }

// A workspace copy keeps each source array's capacity.
void keep(SmByteArray& d, const SmByteArray& s) { sm_byte_array_copy(&d, &s); }
// The copy is followed by a reserve up to the source's capacity, so the destination has at least
// as much room as the source.
void keep(SmRealArray& d, const SmRealArray& s) {
    sm_real_array_copy(&d, &s);
    sm_real_array_reserve(&d, s.capacity);
}
void keep(SmIntArray& d, const SmIntArray& s) {
    sm_int_array_copy(&d, &s);
    sm_int_array_reserve(&d, s.capacity);
}
void keep(SmWordArray& d, const SmWordArray& s) {
    sm_word_array_copy(&d, &s);
    sm_word_array_reserve(&d, s.capacity);
}
void keep(SmPairArray& d, const SmPairArray& s) {
    sm_pair_array_copy(&d, &s);
    sm_pair_array_reserve(&d, s.capacity);
}

// The eleven tables in record order.
template <class R, class F>
void for_each_table(R* a, R* b, F&& f) {
    // The tables are only pair, int (marks) and word arrays, which is why the copy lambda needs
    // only three branches.
    f(a->joint_keys, b->joint_keys);
    f(a->joint_offsets, b->joint_offsets);
    f(a->value_ranges, b->value_ranges);
    f(a->coord_ranges, b->coord_ranges);
    f(a->extra_entries, b->extra_entries);
    f(a->angles, b->angles);
    f(a->block_velocity_rows, b->block_velocity_rows);
    f(a->marks, b->marks);
    f(a->velocity_index, b->velocity_index);
    f(a->block_coords, b->block_coords);
    f(a->block_offsets, b->block_offsets);
}

// The memcpy covers every field before joint_keys: the kind codes, the tolerance and the nine
// counts. The handlers and context are assigned separately, and the workspace pointer is not
// copied here.
void copy_scalars(SmKinematicRecord* dst, const SmKinematicRecord* src) {
    std::memcpy(dst, src, offsetof(SmKinematicRecord, joint_keys));
    dst->h = src->h;
    dst->context = src->context;
}

}  // namespace

// The record is zeroed first, so the counts, handlers and context start at 0 or NULL before the
// tables and the new workspace's arrays are emptied.
void sm_kinematic_record_init(SmKinematicRecord* r) {
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    for_each_table(r, r, [](auto& a, auto&) { empty(a); });
    SmKinematicWorkspace* ws = sm_kinematic_workspace_alloc(r);
    sm_workspace_for_each(ws, ws, [](auto& a, auto&) { empty(a); });
}

SmKinematicWorkspace* sm_kinematic_workspace_alloc(SmKinematicRecord* r) {
    // Zero-filled, so that a record whose filling failed part way releases only what it made.
    auto* ws = static_cast<SmKinematicWorkspace*>(std::calloc(1, sizeof(SmKinematicWorkspace)));
    if (ws == nullptr) throw std::bad_alloc();
    r->workspace = ws;
    return ws;
}

void sm_kinematic_record_copy(SmKinematicRecord* dst, const SmKinematicRecord* src) {
    // copy_scalars leaves the tables as they were, so they still hold whatever dst contained until
    // the disown below clears them.
    copy_scalars(dst, src);
    // Empty first, so that a copy stopped by a failed allocation can be released.
    sm_kinematic_record_disown(dst);
    // Tables get capacity = the source's size.
    for_each_table(dst, const_cast<SmKinematicRecord*>(src), [](auto& d, auto& s) {
        using A = std::remove_reference_t<decltype(d)>;
        if constexpr (std::is_same_v<A, SmPairArray>)
            sm_pair_array_copy(&d, &s);
        else if constexpr (std::is_same_v<A, SmIntArray>)
            sm_int_array_copy(&d, &s);
        else
            sm_word_array_copy(&d, &s);
    });
    // The pointer is cleared before any allocation, so a source without a workspace gives a copy
    // without one, and a failed calloc leaves nothing to free.
    dst->workspace = nullptr;
    if (!src->workspace) return;
    SmKinematicWorkspace* ws = sm_kinematic_workspace_alloc(dst);
    sm_workspace_for_each(ws, src->workspace, [](auto& d, const auto& s) { keep(d, s); });
}

// Assigning {} clears each table's fields without releasing them, so any storage they pointed to
// stays with its other owner.
void sm_kinematic_record_disown(SmKinematicRecord* r) {
    for_each_table(r, r, [](auto& a, auto&) { a = {}; });
    r->workspace = nullptr;
}

void sm_kinematic_record_release(SmKinematicRecord* r) {
    for_each_table(r, r, [](auto& a, auto&) { drop(a); });
    if (r->workspace) {
        sm_workspace_for_each(r->workspace, r->workspace, [](auto& a, auto&) { drop(a); });
        std::free(r->workspace);
        // Nulling the pointer makes a second release skip the workspace.
        r->workspace = nullptr;
    }
}
