// Default result allocators and releasers of the network-system methods,
// evaluate-into-new and the default options check.

#include <array>
#include <cstring>
#include <utility>

#include "runtime/engine/ne_system.h"
#include "runtime/engine/ne_system_methods.h"
#include "runtime/foundation/sparse/pm_pattern.h"

namespace {

// Sizes come from the record at the time of the call, so a stage that changes
// a size word gets results of the new size.
size_t size_of(const NeSystem* s, int word) {
    return word == NE_SIZE_ONE ? 1 : static_cast<size_t>(ne_system_size_word(s, word));
}

// Asks for all three sizes for every kind. For a vector, columns and nnz are 0, which is not a
// size word, so both read as 0 and ne_result_allocate does not use them.
void* allocate_shape(const NeSystem* s, const NeMethodShape& shape, PmAllocator* a) {
    return ne_result_allocate(shape.kind, size_of(s, shape.rows), size_of(s, shape.columns),
                              size_of(s, shape.nnz), a);
}

// One instance per method number gives each slot a plain function that fits NeSystemAllocate,
// whose arguments carry no method number; K picks the row of ne_system_method_shapes.
template <int K>
void* default_allocate(NeSystem* s, PmAllocator* a) {
    return allocate_shape(s, ne_system_method_shapes[K], a);
}

template <int K>
void default_free(void* result, PmAllocator* a) {
    ne_result_free(ne_system_method_shapes[K].kind, result, a);
}

// Expands default_allocate<0> through default_allocate<K...> into an array, so element k is the
// allocator of method k.
template <int... K>
constexpr std::array<NeSystemAllocate, sizeof...(K)> allocate_slots(
    std::integer_sequence<int, K...>) {
    return {default_allocate<K>...};
}

template <int... K>
constexpr std::array<NeSystemFree, sizeof...(K)> free_slots(std::integer_sequence<int, K...>) {
    return {default_free<K>...};
}

// Both tables are built at compile time over NE_SYSTEM_METHOD_COUNT entries, the same bound as the
// loop in ne_system_record_init_defaults.
constexpr auto kAllocate =
    allocate_slots(std::make_integer_sequence<int, NE_SYSTEM_METHOD_COUNT>{});
constexpr auto kFree = free_slots(std::make_integer_sequence<int, NE_SYSTEM_METHOD_COUNT>{});

// The method's status is deliberately not looked at.
void* default_eval_into_new(NeSystem* s, const NeDaeArgs* args, PmAllocator* a, int32_t k) {
    // A method number out of range gives NULL before either slot array is indexed.
    if (k < 0 || k >= NE_SYSTEM_METHOD_COUNT) return nullptr;
    // Uses the record's own slots rather than kAllocate, so replaced allocators and methods are
    // honoured. If allocation fails, NULL is returned. If the method slot is empty, the freshly
    // allocated result is returned unevaluated.
    void* result = s->allocate[k](s, a);
    if (result != nullptr && s->method[k] != nullptr) s->method[k](s, args, result);
    return result;
}

// Options mismatch status of operation 407.
constexpr int32_t kOptionsDiffer = 4;

int32_t default_options_check(NeSystem* s, const NeSolverOptions* options) {
    // Argument 0 of op408 selects the record below; the result is NULL when the slot is empty.
    NeSystem* inner = s->op408_inner_system != nullptr ? s->op408_inner_system(s, 0) : nullptr;
    // Without a record below there is nothing the options could be checked against.
    if (inner == nullptr || inner == s || inner->op407_options_check == nullptr)
        return kOptionsDiffer;
    // The inner check may itself be this default, which walks one more level down.
    return inner->op407_options_check(inner, options);
}

}  // namespace

// Dispatches on kind; a pattern takes nnz first, a vector uses rows only. A kind outside the four
// enumerators falls through to NULL.
void* ne_result_allocate(NeResultKind kind, size_t rows, size_t columns, size_t nnz,
                         PmAllocator* a) {
    switch (kind) {
        case NeResultKind::Pattern:
            return pm_pattern_new(nnz, rows, columns, a);
        case NeResultKind::Real:
            return pm_real_vector_new(rows, a);
        case NeResultKind::Int:
            return pm_int_vector_new(rows, a);
        case NeResultKind::Bool:
            return pm_bool_vector_new(rows, a);
    }
    return nullptr;
}

// The kind must be the one used to allocate, since it alone chooses the cast and the release
// function.
void ne_result_free(NeResultKind kind, void* result, PmAllocator* a) {
    if (result == nullptr) return;
    switch (kind) {
        case NeResultKind::Pattern:
            pm_pattern_free(static_cast<PmSparsityPattern*>(result), a);
            break;
        case NeResultKind::Real:
            pm_real_vector_free(static_cast<PmRealVector*>(result), a);
            break;
        case NeResultKind::Int:
            pm_int_vector_free(static_cast<PmIntVector*>(result), a);
            break;
        case NeResultKind::Bool:
            pm_bool_vector_free(static_cast<PmBoolVector*>(result), a);
            break;
    }
}

namespace {
// Size words are 1..59 and the run-time parameter length 84.
bool is_size_word(int k) { return (k >= 1 && k <= 59) || k == 84; }
}  // namespace

// Numbers outside 1..59 and 84 read as 0. memcpy avoids an aliased or misaligned load; k = 2, for
// example, reads the eight bytes at offset 16.
uint64_t ne_system_size_word(const NeSystem* system, int k) {
    if (!is_size_word(k)) return 0;
    // Size words are consecutive 64-bit fields at offset 8k (checked in the header).
    uint64_t w;
    std::memcpy(&w, reinterpret_cast<const char*>(system) + 8 * static_cast<size_t>(k), sizeof w);
    return w;
}

// Writes to non-size numbers are dropped without effect.
void ne_system_set_size_word(NeSystem* system, int k, uint64_t value) {
    if (!is_size_word(k)) return;
    std::memcpy(reinterpret_cast<char*>(system) + 8 * static_cast<size_t>(k), &value, sizeof value);
}

// The nine flags are consecutive bytes from f0_outputs_affine, numbered 0..8; any other k reads 0.
uint8_t ne_system_flag(const NeSystem* system, int k) {
    if (k < 0 || k > 8) return 0;
    return reinterpret_cast<const uint8_t*>(system)[offsetof(NeSystem, f0_outputs_affine) + k];
}

void ne_system_set_flag(NeSystem* system, int k, uint8_t value) {
    if (k < 0 || k > 8) return;
    reinterpret_cast<uint8_t*>(system)[offsetof(NeSystem, f0_outputs_affine) + k] = value;
}

// Sets only the allocate and free slots and the two default words; method slots and op408 are left
// as they are, so a caller can still replace any default after this call.
void ne_system_record_init_defaults(NeSystem* system) {
    for (int k = 0; k < NE_SYSTEM_METHOD_COUNT; ++k) {
        system->allocate[k] = kAllocate[k];
        system->free[k] = kFree[k];
    }
    system->w400_eval_into_new = default_eval_into_new;
    system->op407_options_check = default_options_check;
}

void ne_system_release(NeSystem* system, PmAllocator* allocator) {
    if (system == nullptr) return;
    // The record is destroyed only when the count reaches zero and a destroy operation is present;
    // a NULL record is ignored.
    if (--system->w0_ref_count == 0 && system->op405_destroy != nullptr)
        system->op405_destroy(system, allocator);
}

// Returns its argument so the call can be used inline.
NeSystem* ne_system_add_ref(NeSystem* system) {
    if (system != nullptr) ++system->w0_ref_count;
    return system;
}
