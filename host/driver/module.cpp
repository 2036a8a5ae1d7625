// Loading a plug-in module and entering it inside a host call scope.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

#include "host/driver/host_block.h"

namespace msp {

namespace {
void check_version(const std::string& path, ApiVersionFn version) {
    uint32_t first = 0, second = 0;
    version(&first, &second);
    if (first != 0x0002020Bu || second != 0x08000000u) {
        char buf[128];
        std::snprintf(
            buf, sizeof buf,
            "unsupported interface version 0x%08X/0x%08X (expected 0x0002020B/0x08000000)", first,
            second);
        throw DriverError("module '" + path + "': " + buf);
    }
}
}  // namespace

Module::Module(const std::string& path) : path_(path) {
    // Local binding: each module keeps its own copy of the runtime.
    // A name without a slash would go to the system loader's search path: keep it a path.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        throw DriverError("cannot load module '" + path + "': " + (e ? e : "unknown error"));
    }
    mex_ = reinterpret_cast<MexFunctionFn>(dlsym(handle_, "mexFunction"));
    auto version = reinterpret_cast<ApiVersionFn>(dlsym(handle_, "mexfilerequiredapiversion"));
    if (!mex_ || !version) {
        dlclose(handle_);
        throw DriverError("module file '" + path +
                          "' was loaded but does not export mexFunction and "
                          "mexfilerequiredapiversion");
    }
    try {
        check_version(path, version);
    } catch (...) {
        dlclose(handle_);
        throw;
    }
}

Module::Module(std::string name, MexFunctionFn mex, ApiVersionFn version)
    : path_(std::move(name)), mex_(mex) {
    check_version(path_, version);
}

Module::~Module() {
    if (handle_) dlclose(handle_);
}

std::string Module::default_model_name() const {
    return std::filesystem::path(path_).stem().string();
}

void Module::call(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) const {
    struct Scope {
        Scope() { host::scope_begin(); }
        ~Scope() { host::scope_end(); }
    } scope;
    mex_(nlhs, plhs, nrhs, prhs);
    // Results handed back in plhs outlive the call. A flag-0 call always has room for
    // one result, even when nlhs is 0.
    const int kept = nlhs > 0 ? nlhs : (nlhs == 0 && plhs ? 1 : 0);
    for (int k = 0; k < kept; ++k)
        if (plhs[k]) host::keep(plhs[k]);
}

}  // namespace msp
