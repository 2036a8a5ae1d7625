/*
 * Typed wrappers over the host's single generic callback. Each helper packs its arguments into a
 * local value or small record, passes that record's address with a code, and reads the answer back
 * from the same place. When the callback is absent, nothing is written, so queries return the
 * defaults set before the call. The zero-crossing and option helpers bind fixed codes onto these
 * wrappers.
 */
#include "bridge/sfcn_callbacks.h"

namespace {
SsGenericFcn callback_of(SimStruct* S) {
    // A null S or a null mdlInfo means no callback, just like a null genericFcn.
    return (S && S->mdlInfo) ? S->mdlInfo->genericFcn : nullptr;
}

// What a query answers when the host gives no callback: fixed per code, not per caller.
int int_default(int code) {
    // The default depends only on the code. For example, a kSsGcbZcSignalAdd query with no
    // callback returns -1, while an unlisted code returns 0.
    return (code == kSsGcbZcSignalAdd || code == kSsGcbIndexQuery194) ? -1 : 0;
}
double real_default(int code) { return code == kSsGcbZcSignalReal ? -1.0 : 0.0; }
// With no callback, the event-mask query answers 63 and every other byte query answers 0.
unsigned char byte_default(int code) { return code == kSsGcbZcSignalEventMaskQuery ? 63 : 0; }
}  // namespace

int sfcn_gcb_call(SimStruct* S, int code, int iarg, void* parg) {
    SsGenericFcn f = callback_of(S);
    // The result is the callback's return value, or 0 when there is no callback.
    return f ? f(S, code, iarg, parg) : 0;
}

int sfcn_gcb_int_query(SimStruct* S, int code, int index) {
    // The value is preset so that a callback that never writes it leaves the default in place.
    int v = int_default(code);
    sfcn_gcb_call(S, code, index, &v);
    return v;
}

double sfcn_gcb_real_query(SimStruct* S, int code, int index) {
    double v = real_default(code);
    sfcn_gcb_call(S, code, index, &v);
    return v;
}

void* sfcn_gcb_ptr_query(SimStruct* S, int code, int index) {
    void* v = nullptr;
    sfcn_gcb_call(S, code, index, &v);
    return v;
}

unsigned char sfcn_gcb_byte_query(SimStruct* S, int code, int index) {
    unsigned char v = byte_default(code);
    sfcn_gcb_call(S, code, index, &v);
    return v;
}

int sfcn_gcb_pair_query(SimStruct* S, int code, int a, int b) {
    // The callback is expected to write its answer into q.out, which starts at 0.
    SsPairQuery q{a, b, 0};
    sfcn_gcb_call(S, code, 0, &q);
    return q.out;
}

int sfcn_gcb_set_int(SimStruct* S, int code, int index, int value) {
    // The value is passed by address, so the callback may change the local copy, but the change is
    // discarded. sfcn_gcb_inout_int returns it instead.
    return sfcn_gcb_call(S, code, index, &value);
}
int sfcn_gcb_set_real(SimStruct* S, int code, int index, double value) {
    return sfcn_gcb_call(S, code, index, &value);
}

int sfcn_gcb_set_int_pair(SimStruct* S, int code, int index, int a, int b) {
    // The two ints go to the callback as one two-element array.
    int rec[2] = {a, b};
    return sfcn_gcb_call(S, code, index, rec);
}

int sfcn_gcb_inout_int(SimStruct* S, int code, int index, int value) {
    sfcn_gcb_call(S, code, index, &value);
    return value;
}

int sfcn_gcb_ptr_out(SimStruct* S, int code, void* ptr) {
    SsPtrQuery q{ptr, 0};
    sfcn_gcb_call(S, code, 0, &q);
    return q.out;
}

int sfcn_gcb_ptr_value_out(SimStruct* S, int code, void* ptr, int value) {
    SsPtrValueQuery q{ptr, value, 0};
    sfcn_gcb_call(S, code, 0, &q);
    return q.out;
}

int sfcn_zc_signal_add(SimStruct* S) { return sfcn_gcb_int_query(S, kSsGcbZcSignalAdd, 0); }
int sfcn_zc_signal_set_name(SimStruct* S, int entry, const char* name) {
    // The name goes through the callback's non-const pointer argument.
    return sfcn_gcb_call(S, kSsGcbZcSignalName, entry, const_cast<char*>(name));
}
int sfcn_zc_signal_set_width(SimStruct* S, int entry, int width) {
    return sfcn_gcb_set_int(S, kSsGcbZcSignalWidth, entry, width);
}
int sfcn_zc_signal_set_event_mask(SimStruct* S, int entry, int mask) {
    return sfcn_gcb_set_int(S, kSsGcbZcSignalEventMask, entry, mask);
}
int sfcn_zc_signal_set_option184(SimStruct* S, int entry, int value) {
    return sfcn_gcb_set_int(S, kSsGcbZcSignalOption184, entry, value);
}
int sfcn_zc_signal_set_option188(SimStruct* S, int entry, int value) {
    return sfcn_gcb_set_int(S, kSsGcbZcSignalOption188, entry, value);
}
unsigned char sfcn_zc_signal_event_mask(SimStruct* S, int entry) {
    return sfcn_gcb_byte_query(S, kSsGcbZcSignalEventMaskQuery, entry);
}
double sfcn_zc_signal_real(SimStruct* S, int entry) {
    return sfcn_gcb_real_query(S, kSsGcbZcSignalReal, entry);
}

int sfcn_set_option302(SimStruct* S, unsigned char value) {
    // The byte travels as the integer argument, with no pointer.
    return sfcn_gcb_call(S, kSsGcbOption302, value, nullptr);
}
int sfcn_set_option340(SimStruct* S, void* ptr) {
    return sfcn_gcb_call(S, kSsGcbOption340, 0, ptr);
}
