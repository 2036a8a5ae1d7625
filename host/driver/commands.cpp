#include "host/driver/commands.h"

#include <elf.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>

#include "host/driver/escaped_text.h"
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

namespace {

namespace fs = std::filesystem;

// The folders a bare module name is looked up in, in order, each once: $MSP_MODULE_DIR set to
// the build's own folder named it twice in the message of a name found in neither.
std::vector<fs::path> module_folders() {
    std::error_code ec;
    std::vector<fs::path> dirs;
    auto add = [&](const fs::path& d) {
        for (const fs::path& had : dirs)
            if (had.lexically_normal() == d.lexically_normal() || fs::equivalent(had, d, ec))
                return;
        dirs.push_back(d);
    };
    // Set empty, the variable names no folder: an empty path would be the current directory.
    if (const char* d = std::getenv("MSP_MODULE_DIR"); d && *d) add(d);
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) add(exe.parent_path().parent_path() / "modules");
    return dirs;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Modules a name not found lists by name: a folder of thousands would bury the message.
constexpr size_t kListedModules = 24;

// What the folders offer for a name not found: the modules they hold (their files
// <name>_msp.so), and one that differs from the name only in case.
std::string modules_offered(const std::string& arg, const std::vector<fs::path>& dirs) {
    constexpr std::string_view kSuffix = "_msp.so";
    std::set<std::string> names;
    for (const fs::path& d : dirs) {
        std::error_code ec;
        for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string file = it->path().filename().string();
            if (file.size() > kSuffix.size() && file.ends_with(kSuffix) && it->is_regular_file(ec))
                names.insert(file.substr(0, file.size() - kSuffix.size()));
        }
    }
    if (names.empty()) return "; no modules there";
    std::string text, list;
    const std::string asked = lower(arg);
    size_t listed = 0;
    for (const std::string& n : names) {
        if (text.empty() && (asked == lower(n) || asked == lower(n + std::string(kSuffix)) ||
                             asked == lower(n + ".so")))
            text = "; did you mean " + quote_name(n) + "?";
        if (listed < kListedModules) {
            list += (list.empty() ? "" : ", ") + cut_when_long(n, kShownToken);
            ++listed;
        }
    }
    if (names.size() > listed) list += " and " + std::to_string(names.size() - listed) + " more";
    return text + "\nmodules there: " + list;
}

// Whether the file starts like an ELF object; true where it cannot be read, for the loader to
// say why.
bool elf_or_unreadable(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return true;
    char magic[SELFMAG] = {};
    in.read(magic, sizeof magic);
    return in.bad() || (in.gcount() == SELFMAG && std::memcmp(magic, ELFMAG, SELFMAG) == 0);
}

// The module a bare name names in the folders: <name>_msp.so, <name>.so or <name>, in the
// folders' order.
std::optional<fs::path> module_in_folders(const std::string& arg,
                                          const std::vector<fs::path>& dirs) {
    std::error_code ec;
    for (const auto& d : dirs)
        for (const std::string& file : {arg + "_msp.so", arg + ".so", arg})
            if (fs::is_regular_file(d / file, ec)) return d / file;
    return std::nullopt;
}

// Said of a bare name that took a file of the current folder which is no module: the modules
// folder was not searched, and where it holds the module, its path.
std::string folder_not_searched(const std::string& arg) {
    const std::optional<fs::path> module = module_in_folders(arg, module_folders());
    return "the modules folder was not searched" +
           (module ? ": give the module's path, " + cut_when_long(module->string()) +
                         ", or rename the file"
                   : "");
}

}  // namespace

std::string resolve_module(const std::string& arg) {
    std::error_code ec;
    auto usable = [&](const fs::path& p) -> std::string {
        if (fs::is_directory(p, ec))
            throw DriverError("module " + quote_name(p.string()) +
                              " is a directory, not a module file");
        // A pipe or device given as the module would block the loader or feed it garbage.
        if (!fs::is_regular_file(p, ec))
            throw DriverError("module " + quote_name(p.string()) + " is not a regular file");
        return fs::absolute(p, ec).string();
    };
    // A path is taken as it stands.
    if (arg.find('/') != std::string::npos) {
        if (!fs::exists(arg, ec))
            throw DriverError("module file " + quote_name(arg) + " does not exist");
        return usable(arg);
    }
    // A bare name never reaches the system loader's search, which would find system libraries
    // of that name: it is a file of the current directory or a module of the modules folder.
    if (arg.empty()) throw DriverError("empty module name");
    const std::vector<fs::path> dirs = module_folders();
    if (fs::is_regular_file(arg, ec)) {
        // A file of that name here (the CSV of an earlier "--out Norvanth") takes the name's
        // place: the message names that file and says the modules folder was not searched.
        if (!elf_or_unreadable(arg)) {
            throw DriverError("module " + quote_name(arg) + ": the file " + quote_name(arg) +
                              " of the current folder was taken, which is no module (not a "
                              "shared object), and " +
                              folder_not_searched(arg));
        }
        return usable(arg);
    }
    if (const std::optional<fs::path> module = module_in_folders(arg, dirs)) return usable(*module);
    std::string searched;
    for (const auto& d : dirs)
        searched += (searched.empty() ? "" : ", ") + cut_when_long(d.string());
    throw DriverError("module " + quote_name(arg) + " not found: no such file here" +
                      (searched.empty() ? std::string() : " nor in " + searched) +
                      modules_offered(arg, dirs));
}

std::shared_ptr<Module> load_module(const std::string& arg, const std::string& file) {
    try {
        return std::make_shared<Module>(file);
    } catch (const DriverError& e) {
        // A shared object or program of the current folder that took a bare name's place (a
        // build's output named like the module) is said to be that file, as a text file is.
        std::error_code ec;
        if (arg.find('/') != std::string::npos || arg.empty() ||
            file != fs::absolute(arg, ec).string())
            throw;
        throw DriverError(std::string(e.what()) + "; the file " + quote_name(arg) +
                          " of the current folder was taken, and " + folder_not_searched(arg));
    }
}

}  // namespace msp
