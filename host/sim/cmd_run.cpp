// msp-sim run <module> --stop T [--input k=SPEC]... [--out FILE] [--save-state-at t FILE]
//              [--restore-state FILE] [--rtol R] [--atol A] [--max-steps N] [--stats]
//              [--param K=V]...
// Simulates one block of the module and writes its outputs over time as CSV; --stats prints
// what the run cost the integrator on standard error.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "host/driver/commands.h"
#include "host/driver/host_block.h"
#include "host/driver/plain_text.h"
#include "host/sim/host_target.h"
#include "host/sim/output_file.h"
#include "host/sim/sim_loop.h"

namespace msp::sim {
namespace {

// The command's line in msp-sim's list and after a usage error; the full help on --help.
constexpr const char* kUsage = "run <module> --stop T [options]";
constexpr const char* kSummary =
    "run <module> --stop T [options]: simulate one block and write its outputs as CSV";
constexpr const char* kHelp = R"(usage: msp-sim run <module> --stop T [options]
Simulates one block of the module from time 0 (or a restored SimState's time) to T and writes
the time and its output ports as CSV to standard output, a row per integrator step.

  <module>                a name (Norvanth: Norvanth_msp.so in $MSP_MODULE_DIR, then in the
                          build's modules folder) or a module file's path
  --stop T                stop time in s (required, > 0)
  --input PORT=SIGNAL     signal into input port PORT (from 0), repeatable; SIGNAL is one of
      const:V             V throughout
      step:T,A,B          A before time T (s), B from T on
      sine:A,F,PHASE      A sin(2 pi F t + PHASE): F in Hz, PHASE in rad
      csv:FILE            rows "time,value" (time in s), linear between rows, a time given twice
                          a jump; the first row's value before it, the last row's after it
                          a port that no --input names is held at 0 (the run warns)
  --param K=V             the block's dialog parameter K (from 0) set to V, repeatable
  --out FILE              CSV into FILE (replaced only when the run succeeds), not standard output
  --save-state-at T FILE  save the block's SimState at time T (s) into FILE
  --restore-state FILE    start from the SimState in FILE, at its time (--param then has no effect)
  --rtol R                relative tolerance (default 1e-6; from 1e-15, below 1)
  --atol A                absolute tolerance in the states' units (default 1e-8; 1e-100 to 1e10)
  --max-steps N           most integrator steps of the run (default 10000000)
  --stats                 print what the run cost (steps, evaluations, module calls) on stderr
  -h, --help              print this help

Output: a header "time [s],out0 [unit],..." and a row per step, numbers to 17 digits.
Messages and warnings go to standard error.
Exit status: 0 the run reached T; 1 the run failed (the module, the integrator, or writing
the CSV, the statistics or the SimState); 2 the command line or an input (an input table, the
SimState to restore) was refused.
)";

// Dialog parameters a run may set: more would only be a typing error.
constexpr int kMaxParams = 64;

// Relative tolerances the integrator can meet: below about ten units of rounding it cannot
// resolve the error, and from 1 on it controls nothing.
constexpr double kMinRtol = 1e-15;
constexpr double kMaxRtol = 1.0;
// Absolute tolerances (state units) the integrator can honour. The error test weighs a state's
// error by 1 / (rtol |x| + atol) and squares it: near 1e-150 the weighted rates of a state at
// rest overflow and any motion reads as a derivative too large to integrate, so the bound keeps
// a wide margin; near 1e300 the weights underflow and the step size runs away (hundreds of
// thousands of steps for a plant at rest). Beyond 1e10 a tolerance exceeds every state of the
// plants by orders of magnitude and controls nothing.
constexpr double kMinAtol = 1e-100;
constexpr double kMaxAtol = 1e10;

// Every option of the command line, for telling a missing value from an option.
constexpr const char* kOptions[] = {"--stop",          "--input", "--out",  "--save-state-at",
                                    "--restore-state", "--rtol",  "--atol", "--max-steps",
                                    "--stats",         "--param", "--help", "-h"};

struct Args {
    std::string module;
    std::optional<double> stop;
    std::vector<std::string> inputs;
    std::string out;
    bool stats = false;
    bool help = false;
    std::vector<std::optional<double>> params;
    RunOptions run;
};

// A run refused, or failed before its loop: the message after "msp-sim run: " and the exit
// status (2 for what the command line asks, 1 for what failed).
struct Refusal {
    int status;
    std::string text;
};

// Says why the run was refused; gives its exit status.
int refused(const Refusal& r) {
    std::cerr << "msp-sim run: " << r.text << "\n";
    return r.status;
}

std::string with_usage(const std::string& text) {
    return text + "\nusage: msp-sim " + kUsage + " (see 'msp-sim run --help')";
}

// "K=V": K a whole number below kMaxParams, V a finite number.
void parse_param(const std::string& text, std::vector<std::optional<double>>& params) {
    const size_t eq = text.find('=');
    const std::string key = eq == std::string::npos ? text : text.substr(0, eq);
    const bool digits =
        !key.empty() && key.size() <= 2 && key.find_first_not_of("0123456789") == std::string::npos;
    const int k = digits ? std::stoi(key) : -1;
    if (eq == std::string::npos || !digits || k >= kMaxParams)
        throw std::invalid_argument("--param " + quote_cut(text) +
                                    " is not K=V with K a parameter index from 0 to " +
                                    std::to_string(kMaxParams - 1));
    const double v = parse_number(text.substr(eq + 1), "--param");
    if (!std::isfinite(v))
        throw std::invalid_argument("--param " + key + " must be a finite number");
    if (params.size() <= static_cast<size_t>(k)) params.resize(static_cast<size_t>(k) + 1);
    if (params[static_cast<size_t>(k)])
        throw std::invalid_argument("--param " + key + " given more than once");
    params[static_cast<size_t>(k)] = v;
}

// The files a run writes, each with its option for messages and what it would put there.
struct Written {
    std::string what, file, by;
    bool csv;
};
std::vector<Written> written(const Args& a) {
    std::vector<Written> w;
    if (!a.out.empty()) w.push_back({"--out " + quote_path(a.out), a.out, "the CSV", true});
    if (!a.run.save_file.empty())
        w.push_back({"--save-state-at file " + quote_path(a.run.save_file), a.run.save_file,
                     "the SimState", false});
    return w;
}

// The input tables the run reads, each with its name for a message.
struct Table {
    std::string named, file;
};
std::vector<Table> tables(const Args& a) {
    std::vector<Table> t;
    for (const std::string& in : a.inputs) {
        const auto eq = in.find('=');
        if (eq != std::string::npos && in.compare(eq + 1, 4, "csv:") == 0)
            t.push_back({"the table of --input " + quote_cut(in), in.substr(eq + 5)});
    }
    return t;
}

// The SimState the run saves, the one it restores and its input tables, as given, each with its
// name for a message and what would befall it: `saved` for the one saved, `read` for the others.
struct Apart {
    std::string what, file, by;
};
std::vector<Apart> saved_and_read(const Args& a, const std::string& saved,
                                  const std::string& read) {
    std::vector<Apart> v;
    if (!a.run.save_file.empty())
        v.push_back(
            {"--save-state-at file " + quote_path(a.run.save_file), a.run.save_file, saved});
    if (!a.run.restore_file.empty())
        v.push_back(
            {"--restore-state file " + quote_path(a.run.restore_file), a.run.restore_file, read});
    for (const Table& t : tables(a)) v.push_back({t.named, t.file, read});
    return v;
}

// Refuses a written file that is `file` (compared as files, since two texts may name one),
// which the message names as `named`; with the usage where the command line names both.
void keep_apart(const Written& w, const std::string& file, const std::string& named,
                bool usage = true) {
    if (file.empty() || !same_regular_file(w.file, file)) return;
    const std::string text = w.what + " is " + named + ": " + w.by + " would destroy it";
    throw Refusal{2, usage ? with_usage(text) : text};
}

// The command line's words in turn, each option's value after it.
class Words {
public:
    Words(int argc, char** argv) : argc_(argc), argv_(argv) {}
    bool more() const { return next_ < argc_; }
    std::string next() { return argv_[next_++]; }
    // Whether n more words follow.
    bool has(int n) const { return next_ + n - 1 < argc_; }
    std::string value(const std::string& opt) {
        if (!has(1)) throw std::invalid_argument(opt + " needs a value");
        return next();
    }
    // A file value that is one of the options is a forgotten file name: "--out --stats" wrote
    // the rows to a file named "--stats" and printed no statistics.
    std::string file_value(const std::string& opt, const char* needs) {
        if (!has(1)) throw std::invalid_argument(opt + " needs " + needs);
        const std::string v = next();
        for (const char* o : kOptions) {
            if (v == o)
                throw std::invalid_argument(opt + " needs " + needs + ", not the option " + v +
                                            " (a file of that name is ./" + v + ")");
        }
        return v;
    }
    void once(const std::string& opt) {
        if (!seen_.insert(opt).second) throw std::invalid_argument(opt + " given more than once");
    }

private:
    int argc_;
    char** argv_;
    int next_ = 0;
    std::set<std::string> seen_;
};

void no_directory(const std::string& opt, const std::string& path) {
    if (path.empty()) throw std::invalid_argument(opt + " needs a file name, not an empty one");
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw std::invalid_argument(opt + " " + quote_path(path) + " is a directory, not a file");
}

double stop_time(const std::string& text) {
    const double t = parse_number(text, "--stop");
    if (!(t > 0.0))
        throw std::invalid_argument("--stop " + quote_cut(text) + " must be a positive time");
    if (t < kShortestSpan) {
        throw std::invalid_argument("--stop " + number_text(t) +
                                    " is too short for the integrator to step: the shortest stop "
                                    "time is " +
                                    number_text(kShortestSpan));
    }
    return t;
}

// --save-state-at T FILE.
void save_state_at(Words& w, Args& a) {
    const std::string arg = "--save-state-at";
    w.once(arg);
    if (!w.has(2)) throw std::invalid_argument(arg + " needs a time and a file name");
    const std::string text = w.value(arg);
    const double t = parse_number(text, "--save-state-at");
    if (t < 0.0)
        throw std::invalid_argument("--save-state-at " + quote_cut(text) + " must not be negative");
    if (const std::string why = too_close_to_start(t); !why.empty())
        throw std::invalid_argument("--save-state-at " + number_text(t) + why);
    a.run.save_at = t;
    a.run.save_file = w.file_value(arg, "a file name after its time");
    no_directory(arg, a.run.save_file);
    // A SimState file is read back as a regular file only; writing one to a pipe blocks the run
    // at the save time until a reader comes, and a device loses it.
    if (!not_a_whole_file(a.run.save_file).empty()) {
        throw std::invalid_argument(arg + " " + quote_path(a.run.save_file) +
                                    " is not a regular file: a pipe would block the run and a "
                                    "device lose the state");
    }
}

// --rtol R or --atol A.
void tolerance(const std::string& arg, const std::string& text, Args& a) {
    const double v = parse_number(text, arg.c_str());
    if (!(v > 0.0)) throw std::invalid_argument(arg + " " + quote_cut(text) + " must be positive");
    if (arg == "--rtol" && !(v >= kMinRtol && v < kMaxRtol)) {
        throw std::invalid_argument("--rtol " + number_text(v) + " lies outside [" +
                                    number_text(kMinRtol) + ", " + number_text(kMaxRtol) +
                                    "): the integrator cannot work to it");
    }
    if (arg == "--atol" && !(v >= kMinAtol && v <= kMaxAtol)) {
        throw std::invalid_argument("--atol " + number_text(v) + " lies outside [" +
                                    number_text(kMinAtol) + ", " + number_text(kMaxAtol) +
                                    "]: the integrator cannot work to it");
    }
    (arg == "--rtol" ? a.run.integrator.rtol : a.run.integrator.atol) = v;
}

long long max_steps(const std::string& text) {
    const double v = parse_number(text, "--max-steps");
    if (!(v >= 1.0 && v <= 1e15 && v == std::floor(v)))
        throw std::invalid_argument("--max-steps " + quote_cut(text) +
                                    " is not a whole number from 1 to 1e15");
    return static_cast<long long>(v);
}

// The command line, its values checked one by one; what they name together is checked by
// refuse_clashes.
Args parse(int argc, char** argv) {
    Args a;
    Words w(argc, argv);
    while (w.more()) {
        const std::string arg = w.next();
        if (asks_for_help(arg)) {
            a.help = true;
            return a;
        }
        if (arg == "--stop") {
            w.once(arg);
            a.stop = stop_time(w.value(arg));
        } else if (arg == "--input") {
            a.inputs.push_back(w.value(arg));
        } else if (arg == "--out") {
            w.once(arg);
            a.out = w.file_value(arg, "a file name");
            no_directory(arg, a.out);
        } else if (arg == "--save-state-at") {
            save_state_at(w, a);
        } else if (arg == "--restore-state") {
            w.once(arg);
            a.run.restore_file = w.file_value(arg, "a file name");
            no_directory(arg, a.run.restore_file);
        } else if (arg == "--rtol" || arg == "--atol") {
            w.once(arg);
            tolerance(arg, w.value(arg), a);
        } else if (arg == "--param") {
            parse_param(w.value(arg), a.params);
        } else if (arg == "--stats") {
            a.stats = true;
        } else if (arg == "--max-steps") {
            w.once(arg);
            a.run.max_steps = max_steps(w.value(arg));
        } else if (!arg.empty() && arg[0] == '-') {
            throw std::invalid_argument("unknown option " + quote_cut(arg));
        } else if (a.module.empty()) {
            // Left empty, the next argument became the module: "run '' Norvanth" ran Norvanth.
            if (arg.empty()) throw std::invalid_argument("empty module name");
            a.module = arg;
        } else {
            throw std::invalid_argument("unexpected argument " + quote_cut(arg));
        }
    }
    if (a.module.empty()) throw std::invalid_argument("no module given");
    if (!a.stop) throw std::invalid_argument("--stop is required");
    if (a.run.save_at && !(*a.run.save_at <= *a.stop)) {
        throw std::invalid_argument("--save-state-at " + number_text(*a.run.save_at) +
                                    " lies after the stop time " + number_text(*a.stop));
    }
    a.run.stop = *a.stop;
    a.run.stop_fraction_step = true;
    return a;
}

// The type of the file descriptor `fd` writes to when `path` opens that very file, else 0;
// asked before standard output moves.
mode_t type_if_file_of(int fd, const std::string& path) {
    struct stat open {};
    struct stat named {};
    if (::fstat(fd, &open) != 0 || ::stat(path.c_str(), &named) != 0 ||
        open.st_dev != named.st_dev || open.st_ino != named.st_ino)
        return 0;
    return open.st_mode & S_IFMT;
}

// Whether `path` opens the file of standard output; with `rows_only`, only where that is a
// pipe, socket or regular file the rows can be written to.
bool is_standard_output(const std::string& path, bool rows_only) {
    const mode_t t = type_if_file_of(STDOUT_FILENO, path);
    return t != 0 && (!rows_only || S_ISFIFO(t) || S_ISSOCK(t) || S_ISREG(t));
}

// Whether `path` names the regular file standard error writes to (a log the run's messages are
// appended to).
bool is_standard_error_file(const std::string& path) {
    return S_ISREG(type_if_file_of(STDERR_FILENO, path));
}

// Whether `path` opens standard output where that is a pipe or socket (/dev/stdout or
// /dev/fd/1 in a pipeline) or a regular file (by any name): the rows are then written there as
// without --out. Put in the regular file's place, they took the log that standard output
// appended to, and the module's warnings written there went with it.
bool names_standard_output(const std::string& path) { return is_standard_output(path, true); }

// The standard stream the caller closed that `path` reaches through its links (/dev/stderr,
// /dev/fd/2, /proc/self/fd/2), or -1. Such a stream holds /dev/null, which a write to one of
// its names opens afresh: the rows went there and the run reported success.
int closed_stream_named(const std::string& path) {
    namespace fs = std::filesystem;
    constexpr int kMaxLinks = 40;  // the kernel's own bound
    std::error_code ec;
    fs::path p(path);
    for (int links = 0; links < kMaxLinks && fs::is_symlink(p, ec); ++links) {
        const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
        const std::string name = p.filename().string();
        const int fd = name.size() == 1 ? name[0] - '0' : -1;
        if (closed_standard_stream(fd)) {
            for (const char* table : {"/proc/self/fd", "/proc/thread-self/fd"})
                if (fs::equivalent(dir, table, ec)) return fd;
        }
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) return -1;
        p = to.is_absolute() ? to : dir / to;
    }
    return -1;
}

// What the run does without a word otherwise: a port that no --input names is held at 0, and a
// restored SimState replaces the start values that dialog parameters set. Written through stdio,
// as the statistics are: std::cerr would flush std::cout first (its tie), and a failure there
// would leave standard output failed without the system's reason for the run's own check to give.
void warn_of_silent_defaults(const Args& a, const InputSet& inputs) {
    if (!a.run.restore_file.empty()) {
        for (size_t k = 0; k < a.params.size(); ++k) {
            if (!a.params[k]) continue;
            std::fprintf(stderr,
                         "msp-sim run: warning: --param %zu=%s has no effect: the run starts from "
                         "the SimState of --restore-state, which replaces the start values the "
                         "block's parameters set\n",
                         k, number_text(*a.params[k]).c_str());
        }
    }
    for (int k = 0; k < inputs.ports(); ++k) {
        if (inputs.given(k)) continue;
        std::fprintf(stderr,
                     "msp-sim run: warning: input port %d receives 0 throughout: no --input names "
                     "it\n",
                     k);
    }
}

// False, with the system's reason in why, when the statistics did not reach standard error.
bool print_stats(const RunResult& r, std::string* why) {
    std::clearerr(stderr);
    errno = 0;
    const RunStats& s = r.stats;
    std::fprintf(stderr,
                 "major steps %ld\nintegrator steps %ld\nresidual evaluations %ld\n"
                 "Jacobian evaluations %ld\nlinear-solver set-ups %ld\nerror-test failures %ld\n"
                 "convergence failures %ld\nrestarts %ld\nevents %ld\n",
                 r.major_steps, s.steps, s.residual_evals, s.jacobian_evals, s.linear_setups,
                 s.error_test_failures, s.convergence_failures, s.restarts, s.events);
    const CallCounts& c = s.calls;
    std::fprintf(stderr,
                 "module calls %ld: outputs %ld (major %ld), update %ld, derivatives %ld, "
                 "forcing %ld, mass matrix %ld, zero crossings %ld, projection %ld\n",
                 c.total(), c.minor_outputs + c.major_outputs, c.major_outputs, c.update,
                 c.derivatives, c.forcing, c.mass_matrix, c.zero_crossings, c.projection);
    if (std::fflush(stderr) == 0 && !std::ferror(stderr)) return true;
    if (errno != 0) *why = std::strerror(errno);
    return false;
}

// The command line, or its refusal with the usage.
Args read_arguments(int argc, char** argv) {
    try {
        return parse(argc, argv);
    } catch (const std::invalid_argument& e) {
        throw Refusal{2, with_usage(e.what())};
    }
}

// Where the rows go: a stream of their own on standard output, or the --out file.
struct Rows {
    bool to_stdout = true;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> std_out{nullptr, std::fclose};
    OutputFile file;
    std::FILE* out = nullptr;
    std::string name;  // for messages
};

// The files the run would destroy or damage, as the command line and the standard streams
// name them before standard output moves. (The module's file is checked once it is found, and
// the file the rows go to once it is open: see module_file_apart and open_rows.)
void refuse_clashes(const Args& args, bool rows_to_stdout) {
    // Nothing the run writes may take the place of a file it reads; the CSV not that of a
    // saved SimState either (a save over the restored file continues a chain of runs).
    for (const Written& w : written(args)) {
        if (w.csv) {
            keep_apart(w, args.run.restore_file, "the SimState file of --restore-state");
            keep_apart(w, args.run.save_file, "the SimState file of --save-state-at");
        }
        for (const Table& t : tables(args)) keep_apart(w, t.file, t.named);
    }
    const std::string simstate_destroys = "the SimState would destroy it",
                      csv_destroys = "the CSV would destroy it";
    // Nor may a SimState take the place of the rows' standard output: it replaced the CSV, and
    // /dev/stdout, once standard output has moved, names the file of standard error. Nor may
    // the rows go into a file the run reads (appended to it, they damaged it).
    if (rows_to_stdout) {
        for (const Apart& w : saved_and_read(args, simstate_destroys, csv_destroys)) {
            if (is_standard_output(w.file, false))
                throw Refusal{2, w.what + " is the standard output of the CSV: " + w.by};
        }
    }
    // With --out, standard output carries the module's messages: a SimState saved in its file's
    // place took the log they were appended to, and those written after the save; a file the
    // run reads took them after its own text (a restored SimState would not end in its
    // checksum line), under a success.
    if (!rows_to_stdout) {
        for (const Apart& w :
             saved_and_read(args, simstate_destroys, "the module's messages would damage it")) {
            if (is_standard_output(w.file, false))
                throw Refusal{2, w.what + " is the file of standard output: " + w.by};
        }
    }
    // Nor may the CSV or a SimState take the place of the file of standard error: the log went
    // with it, and the messages written there during the run. Rows that go to standard output
    // (>log 2>&1) are appended there and take no file's place.
    for (const Written& w : written(args)) {
        if ((w.csv && rows_to_stdout) || !is_standard_error_file(w.file)) continue;
        throw Refusal{2, w.what + " is the file of standard error: " + w.by + " would destroy it"};
    }
}

// The module's file, which nothing the run writes may take the place of either: the loader maps
// it, and the running module's code is that file's content.
std::string module_file_apart(const Args& args) {
    const std::string module_file = resolve_module(args.module);
    for (const Written& w : written(args)) keep_apart(w, module_file, "the module's file", false);
    return module_file;
}

// The rows own standard output: whatever a module prints there (the runtime's warnings) goes
// to standard error instead, so that it never mixes into the CSV; also where --out names
// standard output, whose warnings went into the rows.
void take_standard_output(Rows& rows) {
    if (!rows.to_stdout) return;
    std::fflush(stdout);
    // Standard output moves only once the rows have a stream of their own: they must never
    // follow it to standard error.
    const int fd = dup(STDOUT_FILENO);
    if (fd >= 0) rows.std_out.reset(fdopen(fd, "w"));
    if (!rows.std_out && fd >= 0) close(fd);
    if (rows.std_out && dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fclose(rows.std_out.release());
    }
}

void read_inputs(const Args& args, InputSet& inputs) {
    try {
        for (const auto& in : args.inputs) inputs.add(in);
        // The stop time has the coarsest spacing of the run's times.
        inputs.check_periods(time_spacing(args.run.stop));
        inputs.check_times();
    } catch (const InputContextError& e) {
        throw Refusal{2, e.what()};
    } catch (const std::invalid_argument& e) {
        throw Refusal{2, with_usage(e.what())};
    }
}

// Opened only once the arguments and inputs are read: a refused run leaves the file as it was.
void open_rows(const Args& args, Rows& rows) {
    rows.out = rows.std_out ? rows.std_out.get() : stdout;
    rows.name = args.out.empty() ? "standard output" : quote_path(args.out);
    if (!rows.to_stdout) {
        std::string why;
        if (const int fd = closed_stream_named(args.out); fd >= 0) {
            constexpr const char* kStreams[] = {"input", "output", "error"};
            throw Refusal{1, "cannot write " + rows.name + ": it names standard " + kStreams[fd] +
                                 ", which is closed"};
        }
        if (!rows.file.open(args.out, &why))
            throw Refusal{1, "cannot write " + rows.name + ": " + why};
        rows.out = rows.file.get();
    }
    // Named through this process's descriptors (/proc/self/fd/3, /dev/fd/3), the SimState file
    // or a file the run reads can be the file the rows go to, which no name reached before it
    // was opened here: saved there, the SimState took the rows' place or went in among them;
    // read there (standard output appending to it), the file took the rows after its own. Both
    // under a success. Where the rows are staged, the file held open is the --out file, which
    // the rows then overwrote.
    for (const Apart& w :
         saved_and_read(args, "the SimState would destroy it", "the CSV would destroy it")) {
        if (type_if_file_of(fileno(rows.out), w.file) == 0 &&
            (args.out.empty() || !same_regular_file(args.out, w.file)))
            continue;
        throw Refusal{2, w.what + " is the file the CSV is written to: " + w.by};
    }
}

// The SimState file is written only at its time, yet a target that cannot take it is known
// now: it is opened as the --out file is, and given up, before the first step.
void check_save_target(const Args& args) {
    if (args.run.save_file.empty()) return;
    OutputFile file;
    std::string why;
    if (!file.open(args.run.save_file, &why)) {
        throw Refusal{1,
                      "cannot write SimState file " + quote_path(args.run.save_file) + ": " + why};
    }
    file.finish(false, &why);
}

// What reached its reader at the end of the run: the rows, and with --out the module's messages
// on standard output, each with the system's reason where it did not.
struct Delivered {
    bool rows = false;
    std::string why;
    bool messages = true;
    std::string messages_why;
};

// Every row must have reached the file: a write error, a failed flush or close fails the run,
// whatever else happened. With --out, standard output carries the module's messages (the
// runtime's warnings), and main fails a command whose standard output was lost: that is checked
// before the file takes its place, which a failed run must leave as it was (kept only with
// `keep`).
Delivered finish_rows(Rows& rows, bool keep) {
    Delivered d;
    if (!rows.to_stdout) {
        d.messages = standard_output_written(&d.messages_why);
        d.rows = rows.file.finish(keep && d.messages, &d.why);
        return d;
    }
    errno = 0;
    d.rows = std::fflush(rows.out) == 0 && !std::ferror(rows.out);
    if (!d.rows && errno != 0) d.why = std::strerror(errno);
    if (rows.std_out && std::fclose(rows.std_out.release()) != 0 && d.rows) {
        d.rows = false;
        d.why = std::strerror(errno);
    }
    return d;
}

// The run's outcome: 0 where it reached its stop time with every row, statistic and message
// written, else 1 with why.
int report(const Args& args, const RunResult& r, Rows& rows) {
    // Statistics asked for are part of what the run gives: lost (standard error on a full disk
    // or a pipe whose reader has gone), they fail it as lost rows do, and --out keeps its file.
    std::string stats_why;
    const bool stats_written = !args.stats || print_stats(r, &stats_why);
    const Delivered d = finish_rows(rows, r.ok && stats_written);
    if (!d.rows) {
        // The reason, from the flush here or from the loop, which stopped at the first failure.
        const std::string loop_text = std::string(kOutputWriteFailed) + ": ";
        std::string why = d.why;
        if (why.empty() && r.error.rfind(loop_text, 0) == 0) why = r.error.substr(loop_text.size());
        std::cerr << "msp-sim run: writing " << rows.name << " failed"
                  << (why.empty() ? std::string() : ": " + why) << "\n";
        // A run that stopped for a reason of its own says that too: the lost rows are not all
        // that went wrong.
        if (!r.ok && r.error.rfind(loop_text, 0) != 0)
            std::cerr << "msp-sim run: " << plain_text(r.error) << "\n";
        return 1;
    }
    if (!r.ok) {
        std::cerr << "msp-sim run: " << plain_text(r.error) << "\n";
        // The run stopped at the save time: the rows up to it are all there is.
        if (r.save_failed) {
            std::cerr << "msp-sim run: the run stopped at the save time "
                      << number_text(*args.run.save_at) << " s: "
                      << (rows.to_stdout
                              ? "the CSV on standard output ends there"
                              : "the CSV was not written, and " + rows.name + " is as it was")
                      << "\n";
        }
        return r.input_refused ? 2 : 1;
    }
    if (!d.messages) {
        std::cerr << "msp-sim run: writing standard output failed"
                  << (d.messages_why.empty() ? std::string() : ": " + d.messages_why) << "\n";
        return 1;
    }
    if (!stats_written) {
        std::cerr << "msp-sim run: writing the statistics to standard error failed"
                  << (stats_why.empty() ? std::string() : ": " + stats_why) << "\n";
        return 1;
    }
    return 0;
}

// The started block's run: its inputs, where its rows go, the loop and the outcome. A refusal
// terminates the block.
int run_started(Args& args, HostTarget& target, int ports, Rows& rows) {
    InputSet inputs(ports);
    try {
        read_inputs(args, inputs);
        args.run.identity = target.identity();
        warn_of_silent_defaults(args, inputs);
        open_rows(args, rows);
        check_save_target(args);
    } catch (const Refusal& r) {
        target.terminate();
        return refused(r);
    }
    const RunResult r = run_simulation(target, inputs, args.run, rows.out);
    return report(args, r, rows);
}

int run_main(int argc, char** argv) {
    Args args;
    Rows rows;
    std::string module_file;
    try {
        args = read_arguments(argc, argv);
        if (args.help) {
            std::cout << kHelp;
            return 0;
        }
        rows.to_stdout = args.out.empty() || names_standard_output(args.out);
        refuse_clashes(args, rows.to_stdout);
        take_standard_output(rows);
        module_file = module_file_apart(args);
    } catch (const Refusal& r) {
        return refused(r);
    }
    auto module = load_module(args.module, module_file);
    HostBlock::Options opt;
    opt.model_name = module->default_model_name();
    opt.params = args.params;
    HostBlock block(module, opt);
    try {
        start_block(block);
    } catch (const std::runtime_error& e) {
        return refused({1, plain_text(e.what())});
    }
    HostTarget target(block);
    return run_started(args, target, block.num_inputs(), rows);
}

const CommandRegistrar reg{"run", kSummary, run_main};

}  // namespace
}  // namespace msp::sim
