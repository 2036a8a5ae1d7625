// State descriptors: defaults, deep copy of the unit text, release.
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/multibody/sm_kinematic.h"

namespace {
char* dup_text(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    char* out = static_cast<char*>(std::malloc(n));
    if (out == nullptr) throw std::bad_alloc();  // as the growable arrays
    std::memcpy(out, text, n);
    return out;
}
}  // namespace

void sm_state_descriptor_init(SmStateDescriptor* d) {
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    d->type = -1;
    d->joint_key = -1;
    d->element = -1;
    d->kind = -1;
    d->scale = 1.0;
}

void sm_state_descriptor_copy(const SmStateDescriptor* src, SmStateDescriptor* dst) {
    // Duplicate first: a failure leaves dst as it was, not holding the source's text.
    char* text = dup_text(src->text);
    std::memcpy(static_cast<void*>(dst), src, sizeof *dst);
    dst->text = text;
}

void sm_state_descriptor_release(SmStateDescriptor* d) {
    std::free(d->text);
    d->text = nullptr;
}

void sm_state_descriptor_set_name(const char* text, SmStateDescriptor* d) {
    // Duplicate first: the new text may be the old one.
    char* copy = dup_text(text);
    std::free(d->text);
    d->text = copy;
}
