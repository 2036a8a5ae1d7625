#pragma once
// Host matrix library and MEX interface, as modules and the driver see them.
// Arrays are opaque; functions carry the interface-version suffix "_800", but for mxGetInf,
// mxDestroyArray and the host-side helpers.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/api.h"

struct mxArray;

// Class ids. Double and uint8 keep the host's numbers (6 and 9); cell, struct and
// char lie outside the numeric range 3, 6..13 that the data-type mapping uses.
enum mxClassID {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS = 1,
    mxSTRUCT_CLASS = 2,
    mxLOGICAL_CLASS = 3,
    mxCHAR_CLASS = 4,
    mxVOID_CLASS = 5,
    mxDOUBLE_CLASS = 6,
    mxSINGLE_CLASS = 7,
    mxINT8_CLASS = 8,
    mxUINT8_CLASS = 9,
    mxINT16_CLASS = 10,
    mxUINT16_CLASS = 11,
    mxINT32_CLASS = 12,
    mxUINT32_CLASS = 13,
    mxINT64_CLASS = 14,
    mxUINT64_CLASS = 15,
    mxFUNCTION_CLASS = 16,
    mxOBJECT_CLASS = 17,  // host message objects
};

enum mxComplexity { mxREAL = 0, mxCOMPLEX = 1 };

extern "C" {
MSP_HOST_API mxArray* mxCreateDoubleMatrix_800(size_t m, size_t n, mxComplexity c);
MSP_HOST_API mxArray* mxCreateNumericMatrix_800(size_t m, size_t n, mxClassID cls, mxComplexity c);
MSP_HOST_API mxArray* mxCreateUninitNumericMatrix_800(size_t m, size_t n, mxClassID cls,
                                                      mxComplexity c);
MSP_HOST_API mxArray* mxCreateStructMatrix_800(size_t m, size_t n, int nfields, const char** names);
MSP_HOST_API mxArray* mxCreateCellMatrix_800(size_t m, size_t n);
MSP_HOST_API mxArray* mxCreateString_800(const char* text);
MSP_HOST_API mxArray* mxCreateDoubleScalar_800(double v);
MSP_HOST_API mxArray* mxGetFieldByNumber_800(const mxArray* s, size_t index, int field);
MSP_HOST_API void mxSetFieldByNumber_800(mxArray* s, size_t index, int field, mxArray* value);
MSP_HOST_API mxArray* mxGetCell_800(const mxArray* c, size_t index);
MSP_HOST_API void mxSetCell_800(mxArray* c, size_t index, mxArray* value);
MSP_HOST_API void* mxGetData_800(const mxArray* a);
MSP_HOST_API double* mxGetPr_800(const mxArray* a);
MSP_HOST_API double mxGetScalar_800(const mxArray* a);
MSP_HOST_API size_t mxGetM_800(const mxArray* a);
MSP_HOST_API size_t mxGetN_800(const mxArray* a);
MSP_HOST_API mxClassID mxGetClassID_800(const mxArray* a);
MSP_HOST_API bool mxIsNumeric_800(const mxArray* a);
MSP_HOST_API bool mxIsComplex_800(const mxArray* a);
MSP_HOST_API void* mxCalloc_800(size_t n, size_t size);
MSP_HOST_API void mxFree_800(void* p);
MSP_HOST_API size_t mxCalcSingleSubscript_800(const mxArray* a, size_t nsubs, const size_t* subs);
MSP_HOST_API double mxGetInf(void);
MSP_HOST_API void mxDestroyArray(mxArray* a);

// Host-side helpers, without the suffix; the modules' SimState checks use the field queries.
MSP_HOST_API int mxGetNumberOfFields(const mxArray* s);
MSP_HOST_API const char* mxGetFieldNameByNumber(const mxArray* s, int field);
MSP_HOST_API size_t mxGetElementSize(const mxArray* a);
MSP_HOST_API double* mxGetPi(const mxArray* a);  // imaginary part of a complex double array

// MEX interface. "message" builds a message object from an id and its arguments;
// "error" raises it and does not return; "warning" prints it and returns.
MSP_HOST_API int mexCallHost_800(int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[],
                                 const char* fname);
MSP_HOST_API void mexWarnMsgTxt_800(const char* text);
}

namespace msp::host {

// Thrown by mexCallHost "error": the call unwinds to whoever entered the module.
class MSP_HOST_API HostError : public std::runtime_error {
public:
    HostError(std::string id, std::vector<std::string> args);
    ~HostError() override;
    const std::string& id() const { return id_; }
    const std::vector<std::string>& args() const { return args_; }

private:
    std::string id_;
    std::vector<std::string> args_;
};

namespace detail {
// A thread's call scopes: how deep they nest, and whether the outermost one may have tracked
// anything. Inline below, as the driver opens one around every method call; in the static TLS
// block, like the rest of the library's thread state, so that an access needs no look-up.
struct CallScope {
    int depth = 0;
    bool tracked = false;
};
MSP_HOST_API extern constinit thread_local CallScope g_call_scope
    [[gnu::tls_model("initial-exec")]];
// Frees what the outermost scope tracked.
MSP_HOST_API void scope_release();
}  // namespace detail

// Arrays and mxCalloc blocks created while a scope is open belong to it and are
// freed when it closes, as the host does at the end of a MEX call, unless they
// were handed over (placed in a struct or cell, returned, or released by keep()).
inline void scope_begin() { ++detail::g_call_scope.depth; }
inline void scope_end() {
    detail::CallScope& s = detail::g_call_scope;
    if (s.depth == 0) return;
    // Most calls create nothing to free.
    if (--s.depth == 0 && s.tracked) detail::scope_release();
}
// A scope open for as long as the guard lives: a call into a block holds one, so that what the
// call makes and does not hand over is freed when it ends, a raised error included.
struct ScopeGuard {
    ScopeGuard() { scope_begin(); }
    ~ScopeGuard() { scope_end(); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
};
MSP_HOST_API void keep(mxArray* a);

// Test hook: the calling thread's next n calls of mxCalloc_800 succeed and the ones after
// return NULL, as when memory runs out; a negative n (the default) never fails.
MSP_HOST_API void fail_calloc_after(long n);

// Contents of a char array; "" for anything else.
MSP_HOST_API std::string text_of(const mxArray* a);

// What the host printed or raised (warnings, plug-in events), for the driver and tests: the
// latest kKeptTexts of each, oldest first. Bounded, as a host process outlives many runs and
// every block's start and terminate raise events.
inline constexpr size_t kKeptTexts = 64;
MSP_HOST_API std::vector<std::string>& warnings();
MSP_HOST_API std::vector<std::string>& plugin_events();
// Appends text to one of the lists above, dropping its oldest text when it is full.
MSP_HOST_API void remember(std::vector<std::string>& list, std::string text);

}  // namespace msp::host
