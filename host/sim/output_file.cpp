#include "host/sim/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace msp::sim {

namespace fs = std::filesystem;

namespace {

// The permissions a new file of this process gets. The mask is read, not set and put back:
// runs on several threads make files at once, and one that set it saw another's momentary 0,
// made a file anyone may write and left the process with no mask. Where the kernel does not
// show it, the two calls are one thread's at a time.
mode_t new_file_mode() {
    mode_t mask = 0;
    bool known = false;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned int shown = 0;
        while (!known && std::fgets(line, sizeof line, status) != nullptr)
            known = std::sscanf(line, "Umask: %o", &shown) == 1;
        std::fclose(status);
        mask = static_cast<mode_t>(shown);
    }
    if (!known) {
        static std::mutex setting;
        const std::lock_guard<std::mutex> lock(setting);
        mask = umask(0);
        umask(mask);
    }
    return static_cast<mode_t>(0666 & ~mask);
}

// Where a write to `path` lands: symbolic links are followed, as open() follows them, also to a
// file that does not exist yet, so that a link keeps pointing where it did. Sets ec when the
// links loop or cannot be read.
fs::path written_path(const std::string& path, std::error_code& ec) {
    constexpr int kMaxLinks = 40;  // the kernel's own bound
    fs::path p(path);
    for (int links = 0; fs::is_symlink(p, ec); ++links) {
        if (links == kMaxLinks) {
            ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
            return {};
        }
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) return {};
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    ec.clear();
    return p;
}

// Copies the whole of `from` over the file open at fd (at its start), then cuts what is left of
// the old content; false with errno set when a read or write fails. The room the copy needs is
// taken first, beyond the file's end, so that a full file system refuses it with the file as it
// was: cut first, the file was left cut where the disk filled. A file system that takes no such
// request gets the copy without it.
bool copy_over(std::FILE* from, int fd) {
    if (std::fseek(from, 0, SEEK_END) != 0) return false;
    const off_t size = ::ftello(from);
    if (size < 0 || std::fseek(from, 0, SEEK_SET) != 0) return false;
    if (size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        return false;
    char buf[1 << 16];
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, from);
        for (size_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buf + done, n - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += static_cast<size_t>(w);
        }
        if (n < sizeof buf) return !std::ferror(from) && ::ftruncate(fd, size) == 0;
    }
}

// A run that a signal ends (an interrupt, a kill, a closed terminal or pipe, the file-size
// limit, a power failure, a timer, user or real-time signal nothing handles) removes its
// temporary files first and then ends as the signal would have ended it: nothing of it is left
// beside the target. The handler touches only these fixed slots.
constexpr int kSlots = 4;
char g_temporaries[kSlots][PATH_MAX];
// 0 free, 1 held, 2 taken by a thread still writing its path: runs on several threads may
// open files at once, and each must have a slot of its own.
constexpr std::sig_atomic_t kSlotFree = 0, kSlotHeld = 1, kSlotFilling = 2;
std::atomic<std::sig_atomic_t> g_in_use[kSlots];
static_assert(std::atomic<std::sig_atomic_t>::is_always_lock_free);
// For a target the run made, where it holds it open (-1 for a temporary file).
volatile std::sig_atomic_t g_made[kSlots];

// Every signal whose default action ends the process: the standard ones (1 to SIGSYS) and the
// real-time ones from SIGRTMIN to SIGRTMAX, as the C library gives them at run time (it keeps
// those just below SIGRTMIN for itself). Left out are the signals that by default are ignored,
// stop or continue the process; KILL and STOP, which cannot be caught or blocked; and the faults
// of an instruction (SEGV, BUS, FPE, ILL, TRAP): blocked, they end the process all the same, and
// a handler would run on whatever the fault left.
const sigset_t& ending_signals() {
    static const sigset_t ending = [] {
        sigset_t s;
        sigemptyset(&s);
        for (int sig = 1; sig <= SIGSYS; ++sig) sigaddset(&s, sig);
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&s, sig);
        for (const int sig : {SIGCHLD, SIGURG, SIGWINCH, SIGCONT, SIGSTOP, SIGTSTP, SIGTTIN,
                              SIGTTOU, SIGKILL, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP})
            sigdelset(&s, sig);
        return s;
    }();
    return ending;
}

// Waits for the exclusive lock on fd (none where the file system has no locks).
void lock_exclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
}

// Whether the file open at fd is the one `name` names.
bool still_named(int fd, const char* name) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::stat(name, &named) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

// Whether a file a run made (open at fd) is still empty and under its name: another run may
// have opened it since and copied its output in, which removing it would lose.
bool made_and_unused(int fd, const char* name) {
    struct stat open {};
    return ::fstat(fd, &open) == 0 && open.st_size == 0 && still_named(fd, name);
}

extern "C" void remove_temporaries(int sig) {
    const int saved = errno;
    for (int i = 0; i < kSlots; ++i) {
        if (g_in_use[i].load() != kSlotHeld) continue;
        // A target this run made goes only as finish would let it go; one another run holds
        // locked is being copied into.
        const int made = g_made[i];
        if (made < 0 ||
            (::flock(made, LOCK_EX | LOCK_NB) == 0 && made_and_unused(made, g_temporaries[i])))
            ::unlink(g_temporaries[i]);
    }
    // The handler was reset on entry: the signal, pending until the return, now ends the run.
    ::raise(sig);
    errno = saved;
}

// Signals that would end the process as they stand get the handler; an ignored or handled one
// (a background job's interrupt, say) stays as it is.
void install_handler_once() {
    static const bool installed = [] {
        const sigset_t& ending = ending_signals();
        for (int sig = 1; sig <= SIGRTMAX; ++sig) {
            if (sigismember(&ending, sig) != 1) continue;
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
            struct sigaction act {};
            act.sa_handler = remove_temporaries;
            sigemptyset(&act.sa_mask);
            act.sa_flags = SA_RESETHAND;
            ::sigaction(sig, &act, nullptr);
        }
        return true;
    }();
    (void)installed;
}

// The slot now holding `path` (a target made here and open at `made`, or a temporary file), or
// -1 when none is free or the path does not fit.
int remember_temporary(const std::string& path, int made = -1) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        std::sig_atomic_t free = kSlotFree;
        if (!g_in_use[i].compare_exchange_strong(free, kSlotFilling)) continue;
        std::memcpy(g_temporaries[i], path.c_str(), path.size() + 1);
        g_made[i] = made;
        g_in_use[i].store(kSlotHeld);
        install_handler_once();
        return i;
    }
    return -1;
}

// Holds the ending signals for its lifetime; one that comes meanwhile is taken at the end.
class SignalsHeld {
public:
    SignalsHeld() { ::pthread_sigmask(SIG_BLOCK, &ending_signals(), &before_); }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

void forget_temporary(int slot) {
    if (slot >= 0) g_in_use[slot].store(kSlotFree);
}

// The path through which the file open at fd is linked to a name.
std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An unnamed file in `dir`, to be linked as `name` (a mkstemp template there) once whole: a run
// a kill ends leaves nothing of it. -1 where the file system makes none, the template's name is
// too long to link it by, or the process cannot reach its descriptors to link it through.
int open_unnamed(const fs::path& dir, const std::string& name) {
    const long longest = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if (fs::path(name).filename().string().size() >
        static_cast<size_t>(longest > 0 ? longest : NAME_MAX))
        return -1;
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::stat(proc_path(fd).c_str(), &st) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Links the unnamed file open at fd under a free name made from `name`'s template (its
// trailing XXXXXX); false with errno set when no name could be made.
bool link_unnamed(int fd, std::string& name) {
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr int kTries = 100;
    const std::string from = proc_path(fd);
    const size_t at = name.size() - 6;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        unsigned char random[6] = {};
        if (::getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
            const auto mixed = static_cast<unsigned long>(::getpid()) * 2654435761UL +
                               static_cast<unsigned long>(attempt) * 40503UL;
            for (size_t i = 0; i < sizeof random; ++i)
                random[i] = static_cast<unsigned char>(mixed >> (8 * i));
        }
        for (size_t i = 0; i < sizeof random; ++i)
            name[at + i] = kLetters[random[i] % (sizeof kLetters - 1)];
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

}  // namespace

OutputFile::~OutputFile() {
    std::string ignored;
    if (file_ != nullptr) finish(false, &ignored);
}

namespace {

// A new file beside the target, unnamed where the file system makes such files (then `name` is
// the name to link it under when kept, else the name it was made under), with the owner and
// mode of the target where that exists (`existing`); null where none can be made.
std::FILE* new_file_beside(const fs::path& target, const struct stat* existing, std::string& name,
                           bool& unnamed) {
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    name = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = open_unnamed(dir, name);
    unnamed = fd >= 0;
    if (!unnamed) fd = ::mkstemp(name.data());
    if (fd < 0) return nullptr;
    if (existing != nullptr) {
        // The file that takes the target's place keeps who may read it: its owner and group
        // where this process may give them (the group alone where it is a member), else this
        // process's own. A (void) cast does not quiet the fortified fchown.
        const bool given = ::fchown(fd, existing->st_uid, existing->st_gid) == 0 ||
                           ::fchown(fd, static_cast<uid_t>(-1), existing->st_gid) == 0;
        static_cast<void>(given);
    }
    ::fchmod(fd, existing != nullptr ? (existing->st_mode & 07777) : new_file_mode());
    std::FILE* file = ::fdopen(fd, "w");
    if (file != nullptr) return file;
    ::close(fd);
    if (!unnamed) ::unlink(name.c_str());
    return nullptr;
}

}  // namespace

bool OutputFile::open(const std::string& path, std::string* why) {
    std::error_code ec;
    // A symbolic link keeps pointing where it did: the file it names is replaced.
    fs::path target = written_path(path, ec);
    if (ec) {
        *why = ec.message();
        return false;
    }
    struct stat st {};
    bool exists = ::stat(target.c_str(), &st) == 0;
    // A link to what no path names (/dev/stdout in a pipeline leads to "pipe:[N]") is opened
    // as it stands.
    if (!exists && target != fs::path(path) && ::stat(path.c_str(), &st) == 0) {
        target = path;
        exists = true;
    }
    target_ = target.string();
    // A file its user may not write stays as it is, as a plain write to it would fail.
    if (exists && S_ISREG(st.st_mode) &&
        ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (!exists || S_ISREG(st.st_mode)) {
        // An ending signal waits while a file made here has no slot yet: taken then, it would
        // leave the file behind.
        const SignalsHeld held;
        std::string name;
        bool unnamed = false;
        file_ = new_file_beside(target, exists ? &st : nullptr, name, unnamed);
        if (file_ == nullptr) return open_staged(exists, why);
        // Swapped, not copied: a copy that ran out of memory left the file made here with no
        // name for finish to remove.
        if (unnamed) {
            link_as_.swap(name);
            return true;
        }
        temporary_.swap(name);
        slot_ = remember_temporary(temporary_);
        return true;
    }
    file_ = std::fopen(target_.c_str(), "w");
    if (file_ == nullptr) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

// A directory that takes no new file (or no name beside this one): the target is opened
// without cutting it, so that it can be refused now, and the output staged elsewhere until it
// is kept.
bool OutputFile::open_staged(bool exists, std::string* why) {
    const int target_fd = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (target_fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    file_ = std::tmpfile();
    if (file_ != nullptr) {
        staged_target_ = target_fd;
        created_ = !exists;
        if (created_) slot_ = remember_temporary(target_, target_fd);
        return true;
    }
    // Nowhere to stage it: written in place, a failed run would leave the file cut.
    const int err = errno;
    ::close(target_fd);
    if (!exists) ::unlink(target_.c_str());
    *why = std::string("no temporary file can be made beside it or in the system's: ") +
           std::strerror(err);
    return false;
}

bool OutputFile::finish(bool keep, std::string* why) {
    if (file_ == nullptr) return true;
    errno = 0;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    int err = errno;
    if (!link_as_.empty()) {
        // The whole output gets a name beside the target only now, to be moved into its place
        // as a temporary file is; no signal comes between the name and its clean-up slot.
        if (ok && keep) {
            const SignalsHeld held;
            if (link_unnamed(::fileno(file_), link_as_)) {
                temporary_.swap(link_as_);
                slot_ = remember_temporary(temporary_);
            } else {
                ok = false;
                err = errno;
            }
        }
        link_as_.clear();
    }
    if (staged_target_ >= 0) {
        // Runs that copy into the same file take turns under its exclusive lock, so that it
        // holds one whole output, never the start of one and the end of another. The lock goes
        // with the close; where the file system has no locks, the copy goes ahead without.
        const bool copying = ok && keep;
        if (copying || created_) lock_exclusive(staged_target_);
        // A file this run made is removed only while it is empty and still under its name:
        // another run may have opened it since and copied its output in, which stays, also
        // where this run's own copy fails (a full disk).
        const bool unused = created_ && made_and_unused(staged_target_, target_.c_str());
        // The run that made the file may have removed it, still empty, since this one opened
        // it: the rows go to the file the name now opens, not to the removed one.
        if (copying && !still_named(staged_target_, target_.c_str())) {
            const int again = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            if (again < 0) {
                ok = false;
                err = errno;
            } else {
                lock_exclusive(again);
                ::close(staged_target_);
                staged_target_ = again;
            }
        }
        if (copying && ok) {
            // A signal that ends the run waits for the whole copy, then acts: cut off, the copy
            // would leave new rows followed by the old bytes, or a new file cut mid-row.
            const SignalsHeld held;
            if (!copy_over(file_, staged_target_)) {
                ok = false;
                err = errno;
            }
        }
        if (unused && !copying) ::unlink(target_.c_str());
        if (::close(staged_target_) != 0 && ok && keep) {
            ok = false;
            err = errno;
        }
        if (unused && copying && !ok) ::unlink(target_.c_str());
        staged_target_ = -1;
        created_ = false;
    }
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        err = errno;
    }
    file_ = nullptr;
    if (!temporary_.empty()) {
        if (ok && keep && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            ok = false;
            err = errno;
        }
        if (!ok || !keep) ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    forget_temporary(slot_);
    slot_ = -1;
    if (!ok) *why = err != 0 ? std::strerror(err) : "";
    return ok;
}

bool same_regular_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    const bool a_exists = fs::exists(a, ec), b_exists = fs::exists(b, ec);
    if (a_exists && b_exists) return fs::is_regular_file(a, ec) && fs::equivalent(a, b, ec) && !ec;
    if (a_exists || b_exists) return false;
    // Neither exists yet: the same file once created when both name the same place, also
    // through a link to a file not yet made.
    const fs::path wa = written_path(a, ec);
    if (ec) return false;  // opening it says why
    const fs::path wb = written_path(b, ec);
    if (ec) return false;
    if (fs::weakly_canonical(fs::absolute(wa, ec), ec) ==
        fs::weakly_canonical(fs::absolute(wb, ec), ec))
        return true;
    // One name in one folder that two paths reach (a bind mount): no text says so.
    const fs::path name = wa.filename();
    if (name != wb.filename() || name.empty() || name == "." || name == "..") return false;
    auto folder = [](const fs::path& p) { return p.has_parent_path() ? p.parent_path() : "."; };
    return fs::equivalent(folder(wa), folder(wb), ec) && !ec;
}

}  // namespace msp::sim
