#pragma once
// Subcommands of msp-sim. A source file adds one with
//   static const msp::CommandRegistrar reg{"run", "run <module> [options]: simulate", run_main};
// where run_main(argc, argv) gets the arguments after the subcommand name.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace msp {

class Module;

using CommandFn = int (*)(int argc, char** argv);

struct Command {
    std::string name;
    std::string usage;
    CommandFn fn;
};

std::vector<Command>& commands();

// Whether an argument asks for the usage ("--help" or "-h").
bool asks_for_help(std::string_view arg);

// Flushes what was written to standard output (through either stream): false when some of it
// did not reach its reader (a full disk, a closed pipe), with the system's reason in why when it
// gave one.
bool standard_output_written(std::string* why);

// Standard streams (0, 1, 2) the caller closed, which main gave stand-ins before the command ran.
void note_closed_standard_stream(int fd);
bool closed_standard_stream(int fd);

struct CommandRegistrar {
    CommandRegistrar(std::string name, std::string usage, CommandFn fn);
};

// Resolves a module argument to an absolute file path: a path (with a slash) or a file of the
// current directory as it stands, else <name>_msp.so, <name>.so or <name> in $MSP_MODULE_DIR
// (when set and not empty), then in the modules directory of the build that holds msp-sim.
// Throws DriverError when none exists: a bare name is never left to the system loader's search.
std::string resolve_module(const std::string& arg);

// The module of `file`, which resolve_module gave for `arg`. Throws DriverError where it cannot
// be loaded; where a bare name took a file of the current folder, the message says so and that
// the modules folder was not searched.
std::shared_ptr<Module> load_module(const std::string& arg, const std::string& file);

}  // namespace msp
