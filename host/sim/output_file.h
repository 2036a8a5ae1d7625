#pragma once
// Where a run's CSV or a saved SimState goes. A regular file (or a new one) is written as a
// temporary file beside it and put in its place only when the whole was written (and the run
// succeeded), so that a failure never leaves a half-written file where a good one was. The
// temporary file has no name until then where the file system allows, so that even a kill
// leaves nothing of it. Where no file can be made beside the target, the output is staged in an
// anonymous temporary file and copied over it only then, one run's copy at a time; a signal
// that ends the run waits for the copy. A device or pipe is written directly. A signal that ends
// the process removes the temporary file, and a target the run made that no other run has
// copied into. A symbolic link is followed, also to a file not yet made; a target its user may
// not write is refused.
#include <cstdio>
#include <string>

namespace msp::sim {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens for writing; false with *why set when it cannot.
    bool open(const std::string& path, std::string* why);
    std::FILE* get() const { return file_; }
    // Flushes and closes; then moves the temporary file into place when `keep`, else removes
    // it. False with *why (the system's reason, possibly empty) when a write, the close or the
    // move failed.
    bool finish(bool keep, std::string* why);

private:
    // The output staged in an anonymous temporary file, with the target held open.
    bool open_staged(bool exists, std::string* why);

    std::FILE* file_ = nullptr;
    std::string target_;
    std::string temporary_;  // empty when writing the target itself
    // Where the output is an unnamed file beside the target: the name (a mkstemp template) it
    // is linked under when kept, to take the target's place as a temporary file does.
    std::string link_as_;
    // Where no file can be made beside the target: the output is staged in an anonymous
    // temporary file (file_) and copied over the target, held open here, when kept.
    int staged_target_ = -1;
    bool created_ = false;  // the staged target was made by open
    // Where a signal's clean-up finds the file this run made: the temporary file, or the
    // staged target it created.
    int slot_ = -1;
};

// Whether two paths name one regular file (existing or to be created): a run must not write
// its CSV or SimState over a file it reads (a SimState, a table, the module) or another it
// writes. Devices (/dev/null) may be shared.
bool same_regular_file(const std::string& a, const std::string& b);

}  // namespace msp::sim
