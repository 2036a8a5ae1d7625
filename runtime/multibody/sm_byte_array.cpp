// Fixed-size flag sets.
#include "runtime/multibody/sm_array.h"

#include <cstdlib>
#include <cstring>
#include <new>

void sm_byte_array_init(SmByteArray* a, uint64_t n) {
    // Zero-filled, so every flag starts cleared; a size of 0 still asks for one byte, so data is a
    // live pointer.
    auto* data = static_cast<uint8_t*>(std::calloc(n ? n : 1, 1));
    if (data == nullptr) throw std::bad_alloc();  // as the growable arrays
    a->data = data;
    a->size = n;
}

void sm_byte_array_copy(SmByteArray* dst, const SmByteArray* src) {
    // dst is set up from scratch with a buffer of its own, sized to src.
    sm_byte_array_init(dst, src->size);
    if (src->size) std::memcpy(dst->data, src->data, src->size);
}

void sm_byte_array_assign(SmByteArray* dst, const SmByteArray* src) {
    // Nothing is resized: dst must already hold at least src->size bytes. memmove lets the two
    // buffers overlap.
    if (dst == src || src->size == 0) return;
    std::memmove(dst->data, src->data, src->size);
}

void sm_byte_array_release(SmByteArray* a) {
    std::free(a->data);
    a->data = nullptr;
    a->size = 0;
}

uint64_t sm_byte_array_size(const SmByteArray* a) { return a->size; }

uint64_t sm_byte_array_count(const SmByteArray* a) {
    uint64_t n = 0;
    // Counts non-zero bytes, so any non-zero value is one set flag: {0, 2, 1} gives 2.
    for (uint64_t i = 0; i < a->size; ++i) n += a->data[i] != 0;
    return n;
}

bool sm_byte_array_test(const SmByteArray* a, uint64_t i) { return a->data[i] != 0; }

void sm_byte_array_clear_all(SmByteArray* a) {
    if (a->size) std::memset(a->data, 0, a->size);
}

void sm_byte_array_set(SmByteArray* a, uint64_t i) { a->data[i] = 1; }
void sm_byte_array_reset(SmByteArray* a, uint64_t i) { a->data[i] = 0; }

void sm_byte_array_not(const SmByteArray* a, SmByteArray* out) {
    // Writes 1 where a is 0 and 0 elsewhere, over a's size; out must be at least that long.
    for (uint64_t i = 0; i < a->size; ++i) out->data[i] = a->data[i] == 0;
}

void sm_byte_array_and(const SmByteArray* a, const SmByteArray* b, SmByteArray* out) {
    // The length is out's, so a and b must be at least as long. Results are 0 or 1 whatever
    // non-zero value was stored.
    for (uint64_t i = 0; i < out->size; ++i) out->data[i] = a->data[i] && b->data[i];
}

void sm_byte_array_or(const SmByteArray* a, const SmByteArray* b, SmByteArray* out) {
    for (uint64_t i = 0; i < out->size; ++i) out->data[i] = a->data[i] || b->data[i];
}

void sm_byte_array_and_not(const SmByteArray* a, const SmByteArray* b, SmByteArray* out) {
    for (uint64_t i = 0; i < out->size; ++i) out->data[i] = a->data[i] && !b->data[i];
}
