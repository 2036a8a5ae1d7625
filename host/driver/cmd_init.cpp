// `msp-sim init`: one flag-0 call with chosen arguments, to probe the module's checks.
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>

#include "host/driver/commands.h"
#include "host/driver/escaped_text.h"
#include "host/driver/host_block.h"

namespace msp {
namespace {

// The usage goes to stdout when help is asked for and to stderr on a missing argument.
constexpr const char* kUsage =
    "usage: msp-sim init <module> [--command-line] [--nlhs N] [--nrhs N] [--flag V]\n"
    "         [--flag-size RxC] [--complex] [--text-flag] [--model-name NAME] "
    "[--version-word W]\n";

// strtod must use up the whole text, so "" and "0.5x" are both rejected.
double number(const std::string& opt, const char* text) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (!text[0] || *end)
        throw DriverError("option " + opt + " needs a number, got " + quote_name(text));
    return v;
}

// A count in 0..limit.
long count(const std::string& opt, const char* text, long limit) {
    // A NaN fails both comparisons, and a fraction such as 2.5 fails the whole-number test because
    // the cast gives 2.
    const double v = number(opt, text);
    if (!(v >= 0 && v <= static_cast<double>(limit)) ||
        v != static_cast<double>(static_cast<long>(v)))
        throw DriverError("option " + opt + " needs a whole number in 0.." + std::to_string(limit) +
                          ", got " + quote_name(text));
    return static_cast<long>(v);
}

// argv[0] is the module. The module is loaded before any option is parsed, so a bad module is
// reported first.
int init_main(int argc, char** argv) {
    if (argc < 1) {
        std::cerr << kUsage;
        return 2;
    }
    if (asks_for_help(argv[0])) {
        std::cout << kUsage;
        return 0;
    }
    auto module = load_module(argv[0], resolve_module(argv[0]));
    HostBlock::Options opt;
    HostBlock::Flag0Args a;
    // A value given twice would leave the call with the last one alone.
    std::set<std::string> seen;
    for (int k = 1; k < argc; ++k) {
        const std::string o = argv[k];
        // Only options that take a value are checked for repeats. A flag such as --complex may be
        // given twice with the same result.
        auto value = [&]() -> const char* {
            if (k + 1 >= argc) throw DriverError("option " + o + " needs a value");
            if (!seen.insert(o).second) throw DriverError("option " + o + " given more than once");
            return argv[++k];
        };
        // --command-line sets host_record to false, and that value later decides the second
        // argument of require_block.
        if (o == "--command-line")
            a.host_record = false;
        else if (o == "--nlhs")
            a.nlhs = static_cast<int>(count(o, value(), 64));
        else if (o == "--nrhs")
            a.nrhs = static_cast<int>(count(o, value(), 64));
        else if (o == "--flag")
            a.flag = number(o, value());
        else if (o == "--complex")
            a.flag_complex = true;
        else if (o == "--text-flag")
            a.flag_numeric = false;
        else if (o == "--model-name")
            opt.model_name = value();
        else if (o == "--version-word")
            a.version_word = number(o, value());
        else if (o == "--flag-size") {
            // "3x4" gives 3 rows and 4 columns. "x4" fails because the empty row text is no
            // number.
            const std::string v = value();
            const auto x = v.find('x');
            if (x == std::string::npos)
                throw DriverError("option --flag-size needs RxC, got " + quote_name(v));
            a.flag_rows = static_cast<size_t>(count(o, v.substr(0, x).c_str(), 1000));
            a.flag_cols = static_cast<size_t>(count(o, v.substr(x + 1).c_str(), 1000));
        } else
            throw DriverError("unknown option " + quote_name(o));
    }
    HostBlock block(module, opt);
    // A single flag-0 call is made with the arguments gathered above. Nothing else is called on
    // the block before its error is read.
    const auto sizes = block.initialize(a);
    // The module's error status fails the call as its raised errors do: unread, the run of a
    // module out of memory printed "sizes:" alone and succeeded.
    if (const std::string err = block.take_error(); !err.empty()) {
        std::cerr << "error status: " << err << "\n";
        return 1;
    }
    // require_block runs only once no error status was reported.
    block.require_block(sizes, a.registers_in_host());
    std::cout << "sizes:";
    // Each size is printed cast to a whole integer.
    for (double v : sizes) std::cout << " " << static_cast<long long>(v);
    std::cout << "\n";
    return 0;
}

const CommandRegistrar reg{"init", "init <module> [options]: one flag-0 call with chosen arguments",
                           init_main};

}  // namespace
}  // namespace msp
