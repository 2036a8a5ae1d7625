#include "host/driver/commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "host/driver/host_block.h"

namespace msp {

std::vector<Command>& commands() {
    static std::vector<Command> list;
    return list;
}

bool asks_for_help(std::string_view arg) { return arg == "--help" || arg == "-h"; }

bool standard_output_written(std::string* why) {
    errno = 0;
    std::cout.flush();
    const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout;
    if (!written && errno != 0) *why = std::strerror(errno);
    return written;
}

namespace {
bool g_closed[3] = {false, false, false};
}  // namespace

void note_closed_standard_stream(int fd) {
    if (fd >= 0 && fd < 3) g_closed[fd] = true;
}

bool closed_standard_stream(int fd) { return fd >= 0 && fd < 3 && g_closed[fd]; }

CommandRegistrar::CommandRegistrar(std::string name, std::string usage, CommandFn fn) {
    commands().push_back({std::move(name), std::move(usage), fn});
}

std::string resolve_module(const std::string& arg) {
    namespace fs = std::filesystem;
    std::error_code ec;
    auto usable = [&](const fs::path& p) -> std::string {
        if (fs::is_directory(p, ec))
            throw DriverError("module '" + p.string() + "' is a directory, not a module file");
        // A pipe or device given as the module would block the loader or feed it garbage.
        if (!fs::is_regular_file(p, ec))
            throw DriverError("module '" + p.string() + "' is not a regular file");
        return fs::absolute(p, ec).string();
    };
    // A path is taken as it stands.
    if (arg.find('/') != std::string::npos) {
        if (!fs::exists(arg, ec)) throw DriverError("module file '" + arg + "' does not exist");
        return usable(arg);
    }
    // A bare name never reaches the system loader's search, which would find system libraries
    // of that name: it is a file of the current directory or a module of the modules folder.
    if (arg.empty()) throw DriverError("empty module name");
    if (fs::is_regular_file(arg, ec)) return usable(arg);
    std::vector<fs::path> dirs;
    // Set empty, the variable names no folder: an empty path would be the current directory.
    if (const char* d = std::getenv("MSP_MODULE_DIR"); d && *d) dirs.emplace_back(d);
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) dirs.push_back(exe.parent_path().parent_path() / "modules");
    std::string searched;
    for (const auto& d : dirs) {
        for (const std::string& file : {arg + "_msp.so", arg + ".so", arg})
            if (fs::is_regular_file(d / file, ec)) return usable(d / file);
        searched += (searched.empty() ? "" : ", ") + d.string();
    }
    throw DriverError("module '" + arg + "' not found: no such file here" +
                      (searched.empty() ? std::string() : " nor in " + searched));
}

}  // namespace msp
