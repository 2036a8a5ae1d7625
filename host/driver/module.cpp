// Loading a plug-in module and entering it inside a host call scope.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/driver/escaped_text.h"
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
        throw DriverError("module " + quote_name(path) + ": " + buf);
    }
}
// The module must be a whole regular file before the system loader maps it: a pipe would block
// it, and a file cut short faults (SIGBUS) when the loader touches a page past its end. The
// ELF headers say how far the file must reach; a file that is no ELF object is left to the
// loader, which refuses it with its own message.
void check_module_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;  // the loader says why
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    if (!S_ISREG(st.st_mode))
        throw DriverError("module " + quote_name(path) + " is not a regular file");
    const auto size = static_cast<uint64_t>(st.st_size);
    // False where the file ends first; a read the system refuses is reported for what it is,
    // not as a file cut short.
    auto read_at = [&](uint64_t offset, void* out, size_t bytes) {
        if (offset > size || bytes > size - offset) return false;
        const ssize_t got = ::pread(fd, out, bytes, static_cast<off_t>(offset));
        if (got < 0)
            throw DriverError("module file " + quote_name(path) +
                              " cannot be read: " + std::strerror(errno));
        return got == static_cast<ssize_t>(bytes);
    };
    auto cut_short = [&](uint64_t needed) {
        char buf[200];
        std::snprintf(
            buf, sizeof buf, " is cut short: its headers describe %llu bytes, the file holds %llu",
            static_cast<unsigned long long>(needed), static_cast<unsigned long long>(size));
        throw DriverError("module file " + quote_name(path) + buf);
    };
    unsigned char ident[EI_NIDENT] = {};
    if (!read_at(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 ||
        ident[EI_CLASS] != ELFCLASS64)
        return;
    Elf64_Ehdr eh{};
    if (!read_at(0, &eh, sizeof eh)) cut_short(sizeof eh);
    // Where a table of count entries at offset ends; UINT64_MAX past any file.
    auto table_end = [](uint64_t offset, uint64_t count, uint64_t entry) -> uint64_t {
        if (count == 0) return 0;
        const uint64_t bytes = count * entry;  // both 16-bit fields: no overflow
        return offset > UINT64_MAX - bytes ? UINT64_MAX : offset + bytes;
    };
    uint64_t needed = std::max(table_end(eh.e_phoff, eh.e_phnum, eh.e_phentsize),
                               table_end(eh.e_shoff, eh.e_shnum, eh.e_shentsize));
    if (needed > size) cut_short(needed);
    // What the loader maps: every loadable segment's bytes in the file.
    if (eh.e_phentsize == sizeof(Elf64_Phdr)) {
        for (uint16_t i = 0; i < eh.e_phnum; ++i) {
            Elf64_Phdr ph{};
            if (!read_at(eh.e_phoff + uint64_t{i} * sizeof ph, &ph, sizeof ph)) cut_short(needed);
            const uint64_t end =
                ph.p_filesz > UINT64_MAX - ph.p_offset ? UINT64_MAX : ph.p_offset + ph.p_filesz;
            if (end > size) cut_short(end);
        }
    }
}

}  // namespace

Module::Module(const std::string& path) : path_(path) {
    // Local binding: each module keeps its own copy of the runtime.
    // A name without a slash would go to the system loader's search path: keep it a path.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    check_module_file(file);
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        // The loader's reason starts with the file it was given, which the message names
        // already (and a long path would repeat whole); it may name other files, a library the
        // module needs, as they stand.
        std::string why = e ? e : "unknown error";
        if (why.starts_with(file + ": ")) why.erase(0, file.size() + 2);
        throw DriverError("cannot load module " + quote_name(path) + ": " + cut_when_long(why));
    }
    mex_ = reinterpret_cast<MexFunctionFn>(dlsym(handle_, "mexFunction"));
    auto version = reinterpret_cast<ApiVersionFn>(dlsym(handle_, "mexfilerequiredapiversion"));
    if (!mex_ || !version) {
        dlclose(handle_);
        throw DriverError("module file " + quote_name(path) +
                          " was loaded but does not export mexFunction and "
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

void* Module::symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

std::string Module::default_model_name() const {
    return std::filesystem::path(path_).stem().string();
}

void Module::call(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) const {
    const host::ScopeGuard scope;
    mex_(nlhs, plhs, nrhs, prhs);
    // Results handed back in plhs outlive the call. A flag-0 call always has room for
    // one result, even when nlhs is 0.
    const int kept = nlhs > 0 ? nlhs : (nlhs == 0 && plhs ? 1 : 0);
    for (int k = 0; k < kept; ++k)
        if (plhs[k]) host::keep(plhs[k]);
}

}  // namespace msp
