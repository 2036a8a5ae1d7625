// msp-sim run <module> --stop T [--input k=SPEC]... [--out FILE] [--save-state-at t FILE]
//              [--restore-state FILE] [--rtol R] [--atol A] [--stats]
// Simulates one block of the module and writes its outputs over time as CSV; --stats prints
// what the run cost the integrator on standard error.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/driver/commands.h"
#include "host/driver/host_block.h"
#include "host/sim/host_target.h"
#include "host/sim/sim_loop.h"

namespace msp::sim {
namespace {

constexpr const char* kUsage =
    "run <module> --stop T [--input PORT=const:V|step:T,A,B|sine:A,F,PHASE|csv:FILE]... "
    "[--out FILE] [--save-state-at T FILE] [--restore-state FILE] [--rtol R] [--atol A] [--stats]: "
    "simulate one block and write its outputs as CSV";

struct Args {
    std::string module;
    std::optional<double> stop;
    std::vector<std::string> inputs;
    std::string out;
    bool stats = false;
    RunOptions run;
};

Args parse(int argc, char** argv) {
    Args a;
    auto value = [&](int& i, const std::string& opt) -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(opt + " needs a value");
        return argv[++i];
    };
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--stop") {
            const double t = parse_number(value(i, arg), "--stop");
            if (!(t > 0.0)) throw std::invalid_argument("--stop must be a positive time");
            a.stop = t;
        } else if (arg == "--input") {
            a.inputs.push_back(value(i, arg));
        } else if (arg == "--out") {
            a.out = value(i, arg);
        } else if (arg == "--save-state-at") {
            const double t = parse_number(value(i, arg), "--save-state-at");
            if (t < 0.0) throw std::invalid_argument("--save-state-at must not be negative");
            a.run.save_at = t;
            a.run.save_file = value(i, arg);
        } else if (arg == "--restore-state") {
            a.run.restore_file = value(i, arg);
        } else if (arg == "--rtol" || arg == "--atol") {
            const double v = parse_number(value(i, arg), arg.c_str());
            if (!(v > 0.0)) throw std::invalid_argument(arg + " must be positive");
            (arg == "--rtol" ? a.run.integrator.rtol : a.run.integrator.atol) = v;
        } else if (arg == "--stats") {
            a.stats = true;
        } else if (!arg.empty() && arg[0] == '-') {
            throw std::invalid_argument("unknown option " + arg);
        } else if (a.module.empty()) {
            a.module = arg;
        } else {
            throw std::invalid_argument("unexpected argument \"" + arg + "\"");
        }
    }
    if (a.module.empty()) throw std::invalid_argument("no module given");
    if (!a.stop) throw std::invalid_argument("--stop is required");
    a.run.stop = *a.stop;
    return a;
}

void print_stats(const RunResult& r) {
    const RunStats& s = r.stats;
    std::fprintf(stderr,
                 "major steps %ld\nintegrator steps %ld\nresidual evaluations %ld\n"
                 "Jacobian evaluations %ld\nlinear-solver set-ups %ld\nerror-test failures %ld\n"
                 "convergence failures %ld\nrestarts %ld\nevents %ld\n",
                 r.major_steps, s.steps, s.residual_evals, s.jacobian_evals, s.linear_setups,
                 s.error_test_failures, s.convergence_failures, s.restarts, s.events);
}

int run_main(int argc, char** argv) {
    Args args;
    try {
        args = parse(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::cerr << "msp-sim run: " << e.what() << "\nusage: msp-sim " << kUsage << "\n";
        return 2;
    }
    auto module = std::make_shared<Module>(resolve_module(args.module));
    HostBlock::Options opt;
    opt.model_name = module->default_model_name();
    HostBlock block(module, opt);
    try {
        start_block(block);
    } catch (const std::runtime_error& e) {
        std::cerr << "msp-sim run: " << e.what() << "\n";
        return 1;
    }
    HostTarget target(block);
    InputSet inputs(block.num_inputs());
    try {
        for (const auto& in : args.inputs) inputs.add(in);
    } catch (const std::invalid_argument& e) {
        target.terminate();
        std::cerr << "msp-sim run: " << e.what() << "\n";
        return 2;
    }
    args.run.identity = target.identity();

    std::FILE* out = stdout;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, std::fclose);
    if (!args.out.empty()) {
        file.reset(std::fopen(args.out.c_str(), "w"));
        if (!file) {
            target.terminate();
            std::cerr << "msp-sim run: cannot write \"" << args.out << "\"\n";
            return 1;
        }
        out = file.get();
    }
    const RunResult r = run_simulation(target, inputs, args.run, out);
    if (args.stats) print_stats(r);
    if (file && std::fclose(file.release()) != 0) {
        std::cerr << "msp-sim run: writing \"" << args.out << "\" failed\n";
        return 1;
    }
    if (!r.ok) {
        std::cerr << "msp-sim run: " << r.error << "\n";
        return 1;
    }
    return 0;
}

const CommandRegistrar reg{"run", kUsage, run_main};

}  // namespace
}  // namespace msp::sim
