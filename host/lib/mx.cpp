// Host arrays: creation, access and destruction.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "host/lib/mx_array.h"

namespace {

using msp::host::detail::scope_track;

// Bytes per element of each class: chars are two-byte UTF-16 code units, which mxCreateString and
// text_of read as char16_t, and cells, structs and objects hold pointers. Any other class gives 0,
// which mxGetElementSize reports as is.
size_t element_size(mxClassID c) {
    switch (c) {
        case mxLOGICAL_CLASS:
        case mxINT8_CLASS:
        case mxUINT8_CLASS:
            return 1;
        case mxCHAR_CLASS:
        case mxINT16_CLASS:
        case mxUINT16_CLASS:
            return 2;
        case mxSINGLE_CLASS:
        case mxINT32_CLASS:
        case mxUINT32_CLASS:
            return 4;
        case mxDOUBLE_CLASS:
        case mxINT64_CLASS:
        case mxUINT64_CLASS:
            return 8;
        case mxCELL_CLASS:
        case mxSTRUCT_CLASS:
        case mxOBJECT_CLASS:
            return sizeof(void*);
        default:
            return 0;
    }
}

// The array is freed if the scope cannot take it in: memory may run out in either.
mxArray* tracked_array(std::unique_ptr<mxArray> a) {
    // Tracking only happens inside an open call scope, and inserting into the scope's set can
    // throw. The unique_ptr keeps ownership until it succeeds, so a throw frees the array on
    // unwinding.
    scope_track(a.get());
    return a.release();
}

bool is_numeric(mxClassID c) {
    return c == mxDOUBLE_CLASS || c == mxSINGLE_CLASS || (c >= mxINT8_CLASS && c <= mxUINT64_CLASS);
}

// Whether m x n elements of `each` entries each fit a store of at most `limit` entries. A
// product that wrapped around gave an array that claimed its whole size over a small buffer.
bool fits(size_t m, size_t n, size_t each, size_t limit) {
    // Both products are checked for wraparound before the limit. For example, m=3, n=4 and each=8
    // gives 96 bytes, while m=n=2^33 wraps in the first product and fails.
    size_t count = 0;
    return !__builtin_mul_overflow(m, n, &count) && !__builtin_mul_overflow(count, each, &count) &&
           count <= limit;
}

mxArray* make_numeric(size_t m, size_t n, mxClassID cls, mxComplexity cx) {
    // Only numeric, logical and char arrays are made here; structs and cells have their own
    // creators.
    if (!is_numeric(cls) && cls != mxLOGICAL_CLASS && cls != mxCHAR_CLASS) return nullptr;
    auto a = std::make_unique<mxArray>();
    // The size is refused up front with a null result rather than letting assign throw on an
    // oversized request.
    if (!fits(m, n, element_size(cls), a->data.max_size())) return nullptr;
    a->cls = cls;
    a->m = m;
    a->n = n;
    a->complex = cx == mxCOMPLEX;
    // The store is always zero-filled, so the Uninit creator returns zeros too. For example, a 2x3
    // double array gets 48 bytes.
    a->data.assign(m * n * element_size(cls), 0);
    // The imaginary part is a separate buffer of the same size as the real part.
    if (a->complex) a->imag.assign(m * n * element_size(cls), 0);
    return tracked_array(std::move(a));
}

// Stores value in a container slot, destroying the array the slot held. The old array's parent is
// cleared first so that mxDestroyArray does not scan the container's items for it.
void adopt(mxArray* parent, mxArray*& slot, mxArray* value) {
    // Storing the array already in the slot would otherwise destroy the very value being stored.
    if (slot == value) return;
    if (slot) {
        slot->parent = nullptr;
        mxDestroyArray(slot);
    }
    slot = value;
    if (value) {
        // Once held by a container, the array leaves the call scope's set and is freed with its
        // parent instead.
        msp::host::detail::scope_untrack(value);
        value->parent = parent;
    }
}

}  // namespace

mxArray* mxCreateDoubleMatrix_800(size_t m, size_t n, mxComplexity c) {
    return make_numeric(m, n, mxDOUBLE_CLASS, c);
}
mxArray* mxCreateNumericMatrix_800(size_t m, size_t n, mxClassID cls, mxComplexity c) {
    return make_numeric(m, n, cls, c);
}
mxArray* mxCreateUninitNumericMatrix_800(size_t m, size_t n, mxClassID cls, mxComplexity c) {
    return make_numeric(m, n, cls, c);
}

mxArray* mxCreateStructMatrix_800(size_t m, size_t n, int nfields, const char** names) {
    // A negative field count, or fields without a names list, gives null.
    if (nfields < 0 || (nfields > 0 && !names)) return nullptr;
    auto a = std::make_unique<mxArray>();
    // The second check bounds m*n itself even when there are no fields, since the getters compare
    // indexes against m*n.
    if (!fits(m, n, static_cast<size_t>(nfields), a->items.max_size()) ||
        !fits(m, n, 1, a->items.max_size()))
        return nullptr;
    a->cls = mxSTRUCT_CLASS;
    a->m = m;
    a->n = n;
    // Field names are arbitrary texts, not identifiers.
    for (int f = 0; f < nfields; ++f) a->fields.emplace_back(names[f] ? names[f] : "");
    // Items are grouped by element, each element's fields side by side. For example, with 3
    // fields, element 1's field 2 sits at 1*3+2 = 5.
    a->items.assign(m * n * static_cast<size_t>(nfields), nullptr);
    return tracked_array(std::move(a));
}

mxArray* mxCreateCellMatrix_800(size_t m, size_t n) {
    auto a = std::make_unique<mxArray>();
    if (!fits(m, n, 1, a->items.max_size())) return nullptr;
    a->cls = mxCELL_CLASS;
    a->m = m;
    a->n = n;
    a->items.assign(m * n, nullptr);
    return tracked_array(std::move(a));
}

mxArray* mxCreateString_800(const char* text) {
    const size_t len = text ? std::strlen(text) : 0;
    // Null or empty text gives a 0x0 char array; otherwise the array is 1 x len.
    mxArray* a = make_numeric(len ? 1 : 0, len, mxCHAR_CLASS, mxREAL);
    auto* d = reinterpret_cast<char16_t*>(a->data.data());
    // Each byte is widened to one code unit without decoding, so bytes above 0x7F become units
    // 0x80 to 0xFF.
    for (size_t i = 0; i < len; ++i) d[i] = static_cast<unsigned char>(text[i]);
    return a;
}

mxArray* mxCreateDoubleScalar_800(double v) {
    mxArray* a = make_numeric(1, 1, mxDOUBLE_CLASS, mxREAL);
    // memcpy writes the double into the byte store without an aligned typed store.
    std::memcpy(a->data.data(), &v, sizeof v);
    return a;
}

mxArray* mxGetFieldByNumber_800(const mxArray* s, size_t index, int field) {
    if (!s || s->cls != mxSTRUCT_CLASS || field < 0 ||
        static_cast<size_t>(field) >= s->fields.size() || index >= s->m * s->n)
        return nullptr;
    return s->items[index * s->fields.size() + static_cast<size_t>(field)];
}

void mxSetFieldByNumber_800(mxArray* s, size_t index, int field, mxArray* value) {
    if (!s || s->cls != mxSTRUCT_CLASS || field < 0 ||
        static_cast<size_t>(field) >= s->fields.size() || index >= s->m * s->n)
        return;
    // The struct takes ownership of value through adopt, and its previous occupant is destroyed.
    adopt(s, s->items[index * s->fields.size() + static_cast<size_t>(field)], value);
}

mxArray* mxGetCell_800(const mxArray* c, size_t index) {
    // For a cell, items.size() equals m*n, so this bounds the index.
    if (!c || c->cls != mxCELL_CLASS || index >= c->items.size()) return nullptr;
    return c->items[index];
}

void mxSetCell_800(mxArray* c, size_t index, mxArray* value) {
    if (!c || c->cls != mxCELL_CLASS || index >= c->items.size()) return;
    adopt(c, c->items[index], value);
}

void* mxGetData_800(const mxArray* a) {
    // An array with no elements gives null whatever its class.
    if (!a || a->data.empty()) return nullptr;
    return const_cast<unsigned char*>(a->data.data());
}

double* mxGetPr_800(const mxArray* a) {
    // Read directly rather than through the exported mxGetData_800: a module reads its flag
    // this way at every method call.
    if (!a || a->cls != mxDOUBLE_CLASS || a->data.empty()) return nullptr;
    return reinterpret_cast<double*>(const_cast<unsigned char*>(a->data.data()));
}

double* mxGetPi(const mxArray* a) {
    // Only complex double arrays have an imaginary buffer; others give null.
    if (!a || a->cls != mxDOUBLE_CLASS || a->imag.empty()) return nullptr;
    return reinterpret_cast<double*>(const_cast<unsigned char*>(a->imag.data()));
}

double mxGetScalar_800(const mxArray* a) {
    // Reads only the first element, converted from the array's class. Structs, cells and objects
    // give 0, and 64-bit integers beyond 2^53 are rounded.
    if (!a || a->data.empty()) return 0.0;
    const void* p = a->data.data();
    switch (a->cls) {
        case mxDOUBLE_CLASS:
            return *static_cast<const double*>(p);
        case mxSINGLE_CLASS:
            return *static_cast<const float*>(p);
        case mxLOGICAL_CLASS:
        case mxUINT8_CLASS:
            return *static_cast<const uint8_t*>(p);
        case mxINT8_CLASS:
            return *static_cast<const int8_t*>(p);
        case mxCHAR_CLASS:
        case mxUINT16_CLASS:
            return *static_cast<const uint16_t*>(p);
        case mxINT16_CLASS:
            return *static_cast<const int16_t*>(p);
        case mxINT32_CLASS:
            return *static_cast<const int32_t*>(p);
        case mxUINT32_CLASS:
            return *static_cast<const uint32_t*>(p);
        case mxINT64_CLASS:
            return static_cast<double>(*static_cast<const int64_t*>(p));
        case mxUINT64_CLASS:
            return static_cast<double>(*static_cast<const uint64_t*>(p));
        default:
            return 0.0;
    }
}

size_t mxGetM_800(const mxArray* a) { return a ? a->m : 0; }
size_t mxGetN_800(const mxArray* a) { return a ? a->n : 0; }
mxClassID mxGetClassID_800(const mxArray* a) { return a ? a->cls : mxUNKNOWN_CLASS; }
bool mxIsNumeric_800(const mxArray* a) { return a && is_numeric(a->cls); }
bool mxIsComplex_800(const mxArray* a) { return a && a->complex; }
size_t mxGetElementSize(const mxArray* a) { return a ? element_size(a->cls) : 0; }
int mxGetNumberOfFields(const mxArray* s) {
    return s && s->cls == mxSTRUCT_CLASS ? static_cast<int>(s->fields.size()) : 0;
}

const char* mxGetFieldNameByNumber(const mxArray* s, int field) {
    if (!s || s->cls != mxSTRUCT_CLASS || field < 0 ||
        static_cast<size_t>(field) >= s->fields.size())
        return nullptr;
    return s->fields[static_cast<size_t>(field)].c_str();
}

namespace {
// -1 means no limit; a count n lets the next n calls on this thread succeed and every later one
// fail.
thread_local long g_calloc_budget = -1;  // fail_calloc_after
}  // namespace

void msp::host::fail_calloc_after(long n) { g_calloc_budget = n; }

void* mxCalloc_800(size_t n, size_t size) {
    // For example, after fail_calloc_after(2) the budget goes 2 to 1 to 0 over two successful
    // calls, and the third returns null.
    if (g_calloc_budget == 0) return nullptr;
    if (g_calloc_budget > 0) --g_calloc_budget;
    // Zero counts are raised to 1 so that a successful call yields a real block; an n*size that
    // overflows makes calloc return null.
    void* p = std::calloc(n ? n : 1, size ? size : 1);
    if (p) {
        try {
            msp::host::detail::scope_track_block(p);
        } catch (...) {
            std::free(p);  // the scope could not take it in
            throw;
        }
    }
    return p;
}

void mxFree_800(void* p) {
    if (!p) return;
    // The block leaves the scope's set first, or the scope's end would free it a second time.
    msp::host::detail::scope_untrack_block(p);
    std::free(p);
}

size_t mxCalcSingleSubscript_800(const mxArray* a, size_t nsubs, const size_t* subs) {
    // Column-major: row + col*M (+ further dimensions, treated as size 1 beyond the second).
    if (!a || !subs) return 0;
    // Column-major indexing: in a 3x4 array, subscripts {2,1} give 2 + 1*3 = 5.
    size_t index = 0, stride = 1;
    for (size_t k = 0; k < nsubs; ++k) {
        index += subs[k] * stride;
        stride *= (k == 0) ? a->m : (k == 1 ? a->n : 1);
    }
    return index;
}

double mxGetInf(void) { return std::numeric_limits<double>::infinity(); }

void mxDestroyArray(mxArray* a) {
    if (!a) return;
    // The array leaves the scope's set so that the scope's end does not free it again.
    msp::host::detail::scope_untrack(a);
    // The container's slot is set to null so that it no longer points at the freed array.
    if (a->parent) {
        // Destroying a member: detach it from its container first.
        for (auto*& it : a->parent->items)
            if (it == a) it = nullptr;
        a->parent = nullptr;
    }
    // Each child's parent is cleared before recursing, so the child skips scanning this array's
    // items; the recursion is as deep as the nesting.
    for (mxArray* child : a->items)
        if (child) {
            child->parent = nullptr;
            mxDestroyArray(child);
        }
    delete a;
}

namespace msp::host {
std::string text_of(const mxArray* a) {
    // Each code unit is narrowed to its low byte, which undoes mxCreateString for byte text.
    if (!a || a->cls != mxCHAR_CLASS) return {};
    std::string s;
    const auto* d = reinterpret_cast<const char16_t*>(a->data.data());
    for (size_t i = 0; i < a->m * a->n; ++i) s.push_back(static_cast<char>(d[i]));
    return s;
}
}  // namespace msp::host
