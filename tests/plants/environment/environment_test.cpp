// A host sets its users' locale (setlocale(LC_ALL, "")) before it loads a module, may run a
// block on a thread of its own with a small stack, and may trap floating-point exceptions. None
// of these may change a number the modules or the driver's library read or write, a SimState
// file, or a message, nor stop a plant's ordinary run.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cfenv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/driver/host_block.h"
#include "host/sim/host_target.h"
#include "host/sim/sim_inputs.h"
#include "host/sim/sim_loop.h"
#include "host/sim/simstate_file.h"
#include "host/mx.h"
#include "tests/host/sim/run_to_csv.h"
#include "tests/runtime/foundation/comma_locale.h"

namespace {

// Locales that write numbers otherwise than "C": a decimal comma, and a thousands separator
// (a period, or U+202F, which is not ASCII). The first, compiled by the tests themselves, is
// there on every machine; the others where they are installed.
const char* const kCommaLocale = "comma";
const char* const kLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8"};

std::string temp(const std::string& name) { return ::testing::TempDir() + name; }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs fn with the process's locale set to `name`, then back in "C".
void in_locale(const char* name, const std::function<void()>& fn) {
    if (std::strcmp(name, kCommaLocale) == 0) {
        msp_test::CommaLocale comma;
        ASSERT_TRUE(comma.active()) << "localedef made no decimal-comma locale";
        fn();
        return;
    }
    ASSERT_NE(std::setlocale(LC_ALL, name), nullptr) << name;
    fn();
    std::setlocale(LC_ALL, "C");
}

class UnderAHostLocale : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* l : kLocales)
            if (std::setlocale(LC_ALL, l) != nullptr) locales_.push_back(l);
        std::setlocale(LC_ALL, "C");
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
    std::vector<const char*> locales_{kCommaLocale};
};

TEST_F(UnderAHostLocale, NumbersAreReadWithADecimalPoint) {
    for (const char* l : locales_) {
        SCOPED_TRACE(l);
        in_locale(l, [] {
            EXPECT_EQ(msp::sim::parse_number("0.5", "--stop"), 0.5);
            EXPECT_EQ(msp::sim::parse_number("-2.5e-3", "--stop"), -2.5e-3);
            EXPECT_EQ(msp::sim::parse_number("0x1.8p1", "--stop"), 3.0);
            EXPECT_THROW(msp::sim::parse_number("0,5", "--stop"), std::invalid_argument);
            EXPECT_THROW(msp::sim::parse_number("1.000,5", "--stop"), std::invalid_argument);
            const std::string table = temp("locale_table.csv");
            write_file(table, "time,value\n0,0.25\n0.5,1.5\n");
            msp::sim::InputSet in(2);
            in.add("0=sine:1,0.5,0.25");
            in.add("1=csv:" + table);
            double u[2];
            in.values(0.25, u);
            EXPECT_EQ(u[1], 0.875);
        });
    }
}

// A SimState saved under one locale is read back exactly under another.
TEST_F(UnderAHostLocale, SimStateFilesReadAcrossLocales) {
    const double time = 0.375;
    for (const char* l : locales_) {
        SCOPED_TRACE(l);
        for (const bool saved_in_host_locale : {true, false}) {
            const std::string path = temp("locale_state.txt");
            auto save = [&] {
                msp::sim::SimStateFile f{"Toy_msp 1 2 3 4", time, mxCreateDoubleScalar_800(1.25)};
                msp::sim::write_simstate_file(path, f);
                mxDestroyArray(f.value);
            };
            msp::sim::SimStateFile back;
            auto load = [&] { back = msp::sim::read_simstate_file(path); };
            if (saved_in_host_locale) {
                in_locale(l, save);
                ASSERT_NO_THROW(load());
            } else {
                save();
                in_locale(l, [&] { ASSERT_NO_THROW(load()); });
            }
            EXPECT_NE(read_file(path).find("\ntime 0x1.8p-2\n"), std::string::npos)
                << read_file(path);
            EXPECT_EQ(back.time, time);
            ASSERT_NE(back.value, nullptr);
            EXPECT_EQ(mxGetScalar_800(back.value), 1.25);
            mxDestroyArray(back.value);
        }
    }
}

// What a block did: its CSV, the run's error or the start's, and what the module printed.
struct Outcome {
    std::string csv, error, printed;
};

struct Case {
    const char* module;
    std::vector<std::string> inputs;
    std::vector<std::optional<double>> params = {};
    std::optional<double> save_at = {};
    std::string save_file = {}, restore_file = {};
    double stop = 0.5;
};

Outcome run_block(const Case& c, bool capture = true) {
    Outcome o;
    if (capture) ::testing::internal::CaptureStdout();
    try {
        auto module = std::make_shared<msp::Module>(c.module);
        msp::HostBlock::Options options;
        options.model_name = module->default_model_name();
        options.params = c.params;
        msp::HostBlock block(module, options);
        msp::sim::start_block(block);
        msp::sim::HostTarget target(block);
        msp::sim::InputSet in(target.input_count());
        for (const auto& spec : c.inputs) in.add(spec);
        msp::sim::RunOptions opt;
        opt.stop = c.stop;
        opt.stop_fraction_step = true;
        opt.identity = target.identity();
        opt.save_at = c.save_at;
        opt.save_file = c.save_file;
        opt.restore_file = c.restore_file;
        o.error = msp::sim::test_support::run_to_csv(target, in, opt, o.csv).error;
    } catch (const std::exception& e) {
        o.error = std::string("threw: ") + e.what();
    }
    if (capture) o.printed = ::testing::internal::GetCapturedStdout();
    return o;
}

// The first line where two texts differ, for a message that does not repeat a whole CSV.
std::string first_difference(const std::string& a, const std::string& b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const size_t from = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
    auto line = [&](const std::string& s) { return s.substr(from, s.find('\n', from) - from); };
    return "\"" + line(a) + "\" against \"" + line(b) + "\"";
}

void expect_same(const Outcome& a, const Outcome& b) {
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.printed, b.printed);
    EXPECT_TRUE(a.csv == b.csv) << first_difference(a.csv, b.csv);
}

struct Plant {
    const char* module;
    std::vector<std::string> inputs;
};

const Plant kPlants[] = {
    {NORVANTH_MODULE, {"0=sine:1,0.5,0"}},
    {CRAVENNA_MODULE, {"0=sine:20,0.25,0"}},
    {PELLISAND_MODULE, {"0=const:90"}},
    {LUDMERE_MODULE, {"0=sine:0.6,0.5,0"}},
    {SAMQUIST_MODULE, {"0=const:10"}},
    {OBRELLE_MODULE, {"0=sine:0.006,0.5,0"}},
    {FENDROW_MODULE, {"0=const:6", "1=sine:1,0.25,0"}},
    {TARNWICK_MODULE, {"0=const:6", "1=sine:1,1,0"}},
};

// Each plant's run, its SimState saved under one locale and restored under the other, and the
// run from there, as in "C".
TEST_F(UnderAHostLocale, PlantRunsAndSavedStatesAreTheSame) {
    for (const Plant& p : kPlants) {
        SCOPED_TRACE(p.module);
        const std::string plain_file = temp("locale_plain.txt");
        const std::string host_file = temp("locale_host.txt");
        const Outcome plain = run_block({p.module, p.inputs, {}, 0.25, plain_file});
        ASSERT_EQ(plain.error, "");
        const Outcome plain_restored = run_block({p.module, p.inputs, {}, {}, {}, plain_file});
        ASSERT_EQ(plain_restored.error, "");
        for (const char* l : locales_) {
            SCOPED_TRACE(l);
            in_locale(l, [&] {
                expect_same(run_block({p.module, p.inputs, {}, 0.25, host_file}), plain);
                expect_same(run_block({p.module, p.inputs, {}, {}, {}, plain_file}),
                            plain_restored);
            });
            EXPECT_TRUE(read_file(host_file) == read_file(plain_file))
                << first_difference(read_file(host_file), read_file(plain_file));
            expect_same(run_block({p.module, p.inputs, {}, {}, {}, host_file}), plain_restored);
        }
    }
}

// A SimState file of the air-levitation plant with one line replaced, its checksum made anew.
std::string edited_state(const std::string& saved, size_t line, const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(saved));
    for (std::string s; std::getline(in, s);)
        if (s.rfind("checksum ", 0) != 0) lines.push_back(s);
    lines.at(line - 1) = text;
    std::string content;
    for (const auto& s : lines) content += s + "\n";
    const std::string path = saved + ".line" + std::to_string(line);
    write_file(path, content + "checksum " + msp::sim::simstate_checksum(content) + "\n");
    return path;
}

// The hex of little-endian doubles, as a SimState file holds them.
std::string hex_of(std::initializer_list<double> values) {
    std::string out;
    for (const double v : values) {
        unsigned char b[8];
        std::memcpy(b, &v, 8);
        char two[3];
        for (const unsigned char c : b) {
            std::snprintf(two, sizeof two, "%02x", c);
            out += two;
        }
    }
    return out;
}

// Messages that carry numbers: refused parameters, a refused SimState, a warning in the run.
TEST_F(UnderAHostLocale, MessagesAreTheSame) {
    const std::string saved = temp("locale_norvanth.txt");
    ASSERT_EQ(run_block({NORVANTH_MODULE, {"0=const:5"}, {}, 0.25, saved}).error, "");
    const std::vector<Case> cases = {
        {SAMQUIST_MODULE, {"0=const:10"}, {-1.5}},
        {SAMQUIST_MODULE, {"0=const:10"}, {300.5, 301.25}},
        {LUDMERE_MODULE, {"0=sine:3,0.5,0"}, {}, {}, {}, {}, 1.0},
        {NORVANTH_MODULE,
         {"0=const:5"},
         {},
         {},
         {},
         edited_state(saved, 10, "num 9 1 32 " + hex_of({0.95, 0, 0, 0}))},
        {NORVANTH_MODULE,
         {"0=const:5"},
         {},
         {},
         {},
         edited_state(saved, 36, "num 6 1 1 " + hex_of({0.5}))},
    };
    const char* const mentions[] = {"is -1.5 K", "(300.5 K and 301.25 K)", "off the board",
                                    "x = 0.95 lies outside its limits [0, 0.8]",
                                    "holds 0.5, not a task id"};
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(mentions[k]);
        const Outcome plain = run_block(cases[k]);
        EXPECT_NE((plain.error + plain.printed).find(mentions[k]), std::string::npos)
            << plain.error << plain.printed;
        for (const char* l : locales_) {
            SCOPED_TRACE(l);
            in_locale(l, [&] { expect_same(run_block(cases[k]), plain); });
        }
    }
}

// Runs fn on a thread with a stack of `bytes`; a stack overflow ends the test process.
void on_small_stack(size_t bytes, const std::function<void()>& fn) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    auto body = [](void* f) -> void* {
        (*static_cast<const std::function<void()>*>(f))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn)), 0);
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
}

// A host thread of 256 KiB loads each module, starts a block, runs it with a SimState save and
// restores from it, as the main thread does.
TEST(OnAHostThread, EveryPlantRunsInA256KiBStack) {
    for (const Plant& p : kPlants) {
        SCOPED_TRACE(p.module);
        const std::string file = temp("thread_state.txt");
        const Case saving{p.module, p.inputs, {}, 0.25, file};
        const Case restoring{p.module, p.inputs, {}, {}, {}, file};
        Outcome there[2];
        on_small_stack(256 * 1024, [&] {
            there[0] = run_block(saving, false);
            there[1] = run_block(restoring, false);
        });
        ASSERT_EQ(there[0].error, "");
        expect_same(there[0], run_block(saving, false));
        expect_same(there[1], run_block(restoring, false));
    }
}

// A host that traps invalid operations, divisions by zero or overflows (as a debugging host
// does) stops on the first one raised: an ordinary run of each plant, with its SimState saved
// and restored, raises none, from the module's start to its termination.
TEST(UnderFloatingPointTraps, OrdinaryPlantRunsRaiseNoException) {
    constexpr int kTrapped = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
    for (const Plant& p : kPlants) {
        SCOPED_TRACE(p.module);
        const std::string file = temp("fenv_state.txt");
        for (const Case& c : {Case{p.module, p.inputs, {}, 0.25, file},
                              Case{p.module, p.inputs, {}, {}, {}, file}}) {
            std::feclearexcept(FE_ALL_EXCEPT);
            const Outcome o = run_block(c, false);
            const int raised = std::fetestexcept(kTrapped);
            ASSERT_EQ(o.error, "");
            EXPECT_EQ(raised, 0) << "invalid " << ((raised & FE_INVALID) != 0)
                                 << ", divide by zero " << ((raised & FE_DIVBYZERO) != 0)
                                 << ", overflow " << ((raised & FE_OVERFLOW) != 0);
        }
    }
}

}  // namespace
