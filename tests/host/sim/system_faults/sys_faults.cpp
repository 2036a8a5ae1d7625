// The calls are defined here, in the test executable, so that the code linked into it reaches
// these before the C library's; each forwards to the C library's through dlsym(RTLD_NEXT). The
// fortified inline wrappers of the headers would clash with these definitions.
#undef _FORTIFY_SOURCE
#include "tests/host/sim/system_faults/sys_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace sys_faults {

// Indexed by the enum's value, so the table must list the names in Call's declaration order; a
// name out of place would label another call's counts in test messages.
const char* name(Call c) {
    static const char* const names[] = {"rename",    "open",      "open (unnamed)", "close",
                                        "fclose",    "fflush",    "fwrite",         "write",
                                        "ftruncate", "fallocate", "mkstemp",        "fdopen",
                                        "tmpfile",   "unlink",    "pread",          "linkat"};
    // Catches a Call added without a name (or a name without a Call) at compile time; it checks
    // only the count, not the order.
    static_assert(sizeof names / sizeof names[0] == static_cast<int>(Call::Count));
    return names[static_cast<int>(c)];
}

}  // namespace sys_faults

#if !defined(MSP_SANITIZER_ALLOCATOR)

namespace {

using sys_faults::Call;

// One call's fault plan and counters. The defaults arm nothing: nth of -1 never fails and signal 0
// never raises. Starting at nth, times uses fail, and a negative times means every later use
// fails.
struct Arming {
    int error = 0;
    long nth = -1;  // -1: never fails
    long times = 0;
    long uses = 0;
    long failures = 0;
    int signal = 0;  // raised at the use signal_nth
    long signal_nth = -1;
};
// One entry per Call, indexed by its value; these are plain globals with no locking, which is why
// the header allows one thread only.
Arming g[static_cast<int>(Call::Count)];

// Counts a use of c; whether it fails, and with what.
bool refuse(Call c, int* error) {
    Arming& a = g[static_cast<int>(c)];
    // The use is numbered before the increment, so the first use since reset is 0. Refused uses
    // are counted too, which is what uses() reports.
    const long use = a.uses++;
    // Raised before the fault check and before the real call, as if the signal arrived just as the
    // call began; if a handler returns, the call goes on and may still be refused.
    if (a.signal != 0 && use == a.signal_nth) std::raise(a.signal);
    // For arm(c, e, 2, 1): uses 0 and 1 pass, use 2 fails, and use 3 passes because 3 >= 2 + 1.
    // With times -1, uses 2 and on all fail; with times 0, none fail.
    if (a.nth < 0 || use < a.nth || (a.times >= 0 && use >= a.nth + a.times)) return false;
    ++a.failures;
    *error = a.error;
    return true;
}

// RTLD_NEXT finds the next definition of the name after this object in the look-up order, the C
// library's. Without it there is nothing to forward to, so the process stops rather than run on
// with a half-working call.
template <class F>
F next(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (f == nullptr) {
        std::fprintf(stderr, "sys_faults: no %s in the C library\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

// The static local makes each wrapper look up its forward target once, on its first use. Because
// of decltype, the pointer has the exact type of the library's declaration.
#define SYS_FAULTS_REAL(fn) static const auto real = next<decltype(&::fn)>(#fn)

// Follows the system calls' convention: -1 returned, with the reason left in errno.
int fail_with(int error) {
    errno = error;
    return -1;
}

}  // namespace

#pragma GCC visibility push(default)

extern "C" {

int rename(const char* from, const char* to) {
    SYS_FAULTS_REAL(rename);
    int e = 0;
    return refuse(Call::Rename, &e) ? fail_with(e) : real(from, to);
}

int open(const char* path, int flags, ...) {
    SYS_FAULTS_REAL(open);
    mode_t mode = 0;
    // A third argument is passed only with O_CREAT or O_TMPFILE. O_TMPFILE includes the
    // O_DIRECTORY bit, so the whole mask is compared; testing any one bit would also take a plain
    // O_DIRECTORY open for an unnamed one.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    int e = 0;
    // Unnamed opens are counted under their own entry, so a test can take them away while ordinary
    // opens still work.
    const Call c = (flags & O_TMPFILE) == O_TMPFILE ? Call::OpenUnnamed : Call::Open;
    return refuse(c, &e) ? fail_with(e) : real(path, flags, mode);
}

// The descriptor goes even when close reports an error: Linux releases it first.
int close(int fd) {
    SYS_FAULTS_REAL(close);
    int e = 0;
    // The use is counted, and its failure decided, before the real close releases the descriptor.
    const bool fails = refuse(Call::Close, &e);
    const int r = real(fd);
    return fails ? fail_with(e) : r;
}

int fclose(FILE* f) {
    SYS_FAULTS_REAL(fclose);
    int e = 0;
    const bool fails = refuse(Call::Fclose, &e);
    // The stream is freed whether or not a failure is injected, so the caller must not touch f
    // after EOF in either case.
    const int r = real(f);
    if (!fails) return r;
    errno = e;
    return EOF;
}

// A refused flush marks the stream as failed, as the C library does.
int fflush(FILE* f) {
    SYS_FAULTS_REAL(fflush);
    int e = 0;
    if (!refuse(Call::Fflush, &e)) return real(f);
    // _IO_ERR_SEEN is the C library's error indicator on the stream, so ferror(f) becomes true. A
    // null f means all streams, with no single one to mark.
    if (f != nullptr) f->_flags |= _IO_ERR_SEEN;
    errno = e;
    return EOF;
}

// A refused write marks the stream as failed and writes nothing.
size_t fwrite(const void* data, size_t size, size_t n, FILE* f) {
    SYS_FAULTS_REAL(fwrite);
    int e = 0;
    if (!refuse(Call::Fwrite, &e)) return real(data, size, n, f);
    // Zero items written, with the error indicator set, so a caller checking either the count or
    // ferror sees the failure.
    f->_flags |= _IO_ERR_SEEN;
    errno = e;
    return 0;
}

ssize_t write(int fd, const void* buf, size_t n) {
    SYS_FAULTS_REAL(write);
    int e = 0;
    return refuse(Call::Write, &e) ? fail_with(e) : real(fd, buf, n);
}

int ftruncate(int fd, off_t size) {
    SYS_FAULTS_REAL(ftruncate);
    int e = 0;
    return refuse(Call::Ftruncate, &e) ? fail_with(e) : real(fd, size);
}

int fallocate(int fd, int mode, off_t at, off_t size) {
    SYS_FAULTS_REAL(fallocate);
    int e = 0;
    return refuse(Call::Fallocate, &e) ? fail_with(e) : real(fd, mode, at, size);
}

int mkstemp(char* name) {
    SYS_FAULTS_REAL(mkstemp);
    int e = 0;
    return refuse(Call::Mkstemp, &e) ? fail_with(e) : real(name);
}

FILE* fdopen(int fd, const char* mode) {
    SYS_FAULTS_REAL(fdopen);
    int e = 0;
    if (!refuse(Call::Fdopen, &e)) return real(fd, mode);
    errno = e;
    return nullptr;
}

FILE* tmpfile() {
    SYS_FAULTS_REAL(tmpfile);
    int e = 0;
    if (!refuse(Call::Tmpfile, &e)) return real();
    errno = e;
    return nullptr;
}

int unlink(const char* path) {
    SYS_FAULTS_REAL(unlink);
    int e = 0;
    return refuse(Call::Unlink, &e) ? fail_with(e) : real(path);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
    SYS_FAULTS_REAL(pread);
    int e = 0;
    return refuse(Call::Pread, &e) ? fail_with(e) : real(fd, buf, n, at);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    SYS_FAULTS_REAL(linkat);
    int e = 0;
    return refuse(Call::Linkat, &e) ? fail_with(e) : real(from_dir, from, to_dir, to, flags);
}

}  // extern "C"

#pragma GCC visibility pop

namespace sys_faults {

bool available() { return true; }
bool interposed() {
    // RTLD_DEFAULT resolves each name the way the rest of the process does. If any name resolves
    // elsewhere, calls made through it would go straight to the C library, and neither the counts
    // nor the faults would apply to them.
    const auto found = [](const char* name, void* own) { return dlsym(RTLD_DEFAULT, name) == own; };
    return found("rename", reinterpret_cast<void*>(&rename)) &&
           found("open", reinterpret_cast<void*>(&open)) &&
           found("close", reinterpret_cast<void*>(&close)) &&
           found("fclose", reinterpret_cast<void*>(&fclose)) &&
           found("fflush", reinterpret_cast<void*>(&fflush)) &&
           found("fwrite", reinterpret_cast<void*>(&fwrite)) &&
           found("write", reinterpret_cast<void*>(&write)) &&
           found("ftruncate", reinterpret_cast<void*>(&ftruncate)) &&
           found("fallocate", reinterpret_cast<void*>(&fallocate)) &&
           found("mkstemp", reinterpret_cast<void*>(&mkstemp)) &&
           found("fdopen", reinterpret_cast<void*>(&fdopen)) &&
           found("tmpfile", reinterpret_cast<void*>(&tmpfile)) &&
           found("unlink", reinterpret_cast<void*>(&unlink)) &&
           found("pread", reinterpret_cast<void*>(&pread)) &&
           found("linkat", reinterpret_cast<void*>(&linkat));
}
void reset() {
    // Clears the failure and signal plans of every call and zeroes all counts, so nth in later
    // arms counts from here.
    for (Arming& a : g) a = Arming{};
}
// The use count is left as it is, so nth counts from the last reset, including uses made before
// arming; a signal set by signal_at stays.
void arm(Call c, int error, long nth, long times) {
    Arming& a = g[static_cast<int>(c)];
    a.error = error;
    a.nth = nth;
    a.times = times;
}
// Independent of arm: one call can both raise a signal at one use and fail at another.
void signal_at(Call c, int sig, long nth) {
    Arming& a = g[static_cast<int>(c)];
    a.signal = sig;
    a.signal_nth = nth;
}
long uses(Call c) { return g[static_cast<int>(c)].uses; }
long failures(Call c) { return g[static_cast<int>(c)].failures; }

}  // namespace sys_faults

#else

namespace sys_faults {
// Nothing is replaced in this build. Returning false makes SYS_FAULTS_NEED_CALLS skip the test;
// the other stubs only let the tests compile and link.
bool available() { return false; }
bool interposed() { return false; }
void reset() {}
void arm(Call, int, long, long) {}
void signal_at(Call, int, long) {}
long uses(Call) { return 0; }
long failures(Call) { return 0; }
}  // namespace sys_faults

#endif
