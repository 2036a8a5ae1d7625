#include "host/driver/commands.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace msp {

std::vector<Command>& commands() {
    static std::vector<Command> list;
    return list;
}

CommandRegistrar::CommandRegistrar(std::string name, std::string usage, CommandFn fn) {
    commands().push_back({std::move(name), std::move(usage), fn});
}

std::string resolve_module(const std::string& arg) {
    namespace fs = std::filesystem;
    if (fs::exists(arg)) return arg;
    std::vector<fs::path> dirs;
    if (const char* d = std::getenv("MSP_MODULE_DIR")) dirs.emplace_back(d);
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) dirs.push_back(exe.parent_path().parent_path() / "modules");
    for (const auto& d : dirs)
        for (const std::string& file : {arg + "_msp.so", arg + ".so"})
            if (fs::exists(d / file)) return (d / file).string();
    return arg;  // let the loader report it
}

}  // namespace msp
