#include "host/sim/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace msp::sim {

namespace fs = std::filesystem;

namespace {

// The permissions a new file of this process gets.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

OutputFile::~OutputFile() {
    std::string ignored;
    if (file_ != nullptr) finish(false, &ignored);
}

bool OutputFile::open(const std::string& path, std::string* why) {
    std::error_code ec;
    // A symbolic link keeps pointing where it did: the file it names is replaced.
    const fs::path target =
        fs::is_symlink(path, ec) ? fs::weakly_canonical(path, ec) : fs::path(path);
    target_ = target.string();
    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (!exists || S_ISREG(st.st_mode)) {
        fs::path dir = target.parent_path();
        if (dir.empty()) dir = ".";
        std::string name = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
        const int fd = ::mkstemp(name.data());
        if (fd >= 0) {
            ::fchmod(fd, exists ? (st.st_mode & 07777) : new_file_mode());
            file_ = ::fdopen(fd, "w");
            if (file_ != nullptr) {
                temporary_ = name;
                return true;
            }
            ::close(fd);
            ::unlink(name.c_str());
        }
        // A directory that takes no new file: write the target itself, as before.
    }
    file_ = std::fopen(target_.c_str(), "w");
    if (file_ == nullptr) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

bool OutputFile::finish(bool keep, std::string* why) {
    if (file_ == nullptr) return true;
    errno = 0;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    int err = errno;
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
    if (!ok) *why = err != 0 ? std::strerror(err) : "";
    return ok;
}

bool same_regular_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    const bool a_exists = fs::exists(a, ec), b_exists = fs::exists(b, ec);
    if (a_exists && b_exists) return fs::is_regular_file(a, ec) && fs::equivalent(a, b, ec) && !ec;
    if (a_exists || b_exists) return false;
    // Neither exists yet: the same file once created when both name the same place.
    return fs::weakly_canonical(fs::absolute(a, ec), ec) ==
           fs::weakly_canonical(fs::absolute(b, ec), ec);
}

}  // namespace msp::sim
