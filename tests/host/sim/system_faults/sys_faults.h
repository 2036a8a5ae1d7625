#pragma once
// System calls failing for the test executable: rename, open, close, pread and the rest
// (replaced here) forward to the C library's, except that an armed call fails with a chosen
// errno, from its n-th use on, once or every time. Failing close and fclose still release what
// they were given, as the kernel and the C library do when a close reports an error. A call may
// also raise a signal at its n-th use, before it goes ahead, as one arriving during it would.
// An open that makes an unnamed file (O_TMPFILE) counts apart from the others. One thread
// only.
namespace sys_faults {

enum class Call {
    Rename,
    Open,
    OpenUnnamed,
    Close,
    Fclose,
    Fflush,
    Fwrite,
    Write,
    Ftruncate,
    Fallocate,
    Mkstemp,
    Fdopen,
    Tmpfile,
    Unlink,
    Pread,
    Linkat,
    Count
};
const char* name(Call c);

// False in a build whose sanitizer intercepts these calls: nothing is replaced there.
bool available();
// Whether the process-wide look-up of each call finds the replacement.
bool interposed();
// Disarms every call and starts the counts again.
void reset();
// The call's uses from the n-th on (counted from 0 since reset) fail with `error`: `times` of
// them, or all with times < 0.
void arm(Call c, int error, long nth, long times = 1);
// The call's n-th use (counted from 0 since reset) raises `sig` first.
void signal_at(Call c, int sig, long nth);
long uses(Call c);      // uses since reset(), failed ones included
long failures(Call c);  // of those, the ones refused

}  // namespace sys_faults

#define SYS_FAULTS_NEED_CALLS()                                                             \
    do {                                                                                    \
        if (!sys_faults::available()) GTEST_SKIP() << "the sanitizer intercepts the calls"; \
        ASSERT_TRUE(sys_faults::interposed()) << "the calls would miss the replacements";   \
    } while (false)
