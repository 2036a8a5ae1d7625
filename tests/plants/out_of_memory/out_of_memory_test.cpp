// Every plant module's life with the heap running out at each of its allocations in turn:
// registration, run-time set-up, start, the first major and minor steps, a SimState taken and
// restored, terminate. Whichever allocation fails first, the block reports an error to the host
// (a host error or the error status, with a text) instead of success, no C++ exception other than
// the host's own leaves the module, and terminate still runs. A whole life frees all it took.
// Where one allocation alone fails and the life runs whole, it computes and hands over what a life
// with memory to spare does: outputs, states, rates, zero-crossing signals, mass matrix, what it
// registered and the SimState it took; the restore puts back states moved after the take.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "host/driver/host_block.h"
#include "host/mx.h"
#include "tests/plants/out_of_memory/alloc_faults.h"

namespace {

struct Plant {
    const char* name;
    const char* module;
};

const Plant kPlants[] = {{"Norvanth", NORVANTH_MODULE},   {"Cravenna", CRAVENNA_MODULE},
                         {"Pellisand", PELLISAND_MODULE}, {"Ludmere", LUDMERE_MODULE},
                         {"Samquist", SAMQUIST_MODULE},   {"Obrelle", OBRELLE_MODULE},
                         {"Fendrow", FENDROW_MODULE},     {"Tarnwick", TARNWICK_MODULE}};

// The test's registered name carries this print of its parameter: the plant, not the bytes of
// its pointers, which change with every build and run and so would rename the test each time.
void PrintTo(const Plant& p, std::ostream* os) { *os << p.name; }

// How a plant's lives are swept.
struct Sweep {
    bool command_line = false;  // flag 0 from the command line, not the whole life
    bool once = false;          // the k-th allocation alone fails, not every one from it on
    bool new_threads = false;   // each life on a thread that has not run the module before
    bool reload = false;        // each life the first of a freshly loaded module
    bool keep_loaded = false;   // with reload: the module stays loaded until unload()
};

// How one life ended.
struct Outcome {
    std::string stopped_at;  // the step that reported the first error ("" when none did)
    std::string error;       // its text
    std::string escaped;     // a C++ exception other than the host's error that left the module
    bool started = false;    // run-time set-up was entered: terminate is owed
    std::vector<uint64_t> results;  // sizes, then outputs, states and rates after each evaluation
    // What the block registered and handed the host beyond the numbers: its description after
    // start (rates, zero-crossing signals, mapping record), the SimState taken.
    std::vector<std::string> records;
};

// A host array as text: class, dimensions, the bytes of its data, its fields and members in turn.
void print_array(const mxArray* a, std::string& out) {
    if (a == nullptr) {
        out += "<null>";
        return;
    }
    const mxClassID c = mxGetClassID_800(a);
    out += "[" + std::to_string(c) + " " + std::to_string(mxGetM_800(a)) + "x" +
           std::to_string(mxGetN_800(a));
    const size_t n = mxGetM_800(a) * mxGetN_800(a);
    if (c == mxSTRUCT_CLASS) {
        const int f = mxGetNumberOfFields(a);
        for (size_t i = 0; i < n; ++i)
            for (int k = 0; k < f; ++k) {
                out += " ";
                out += mxGetFieldNameByNumber(a, k);
                out += "=";
                print_array(mxGetFieldByNumber_800(a, i, k), out);
            }
    } else if (c == mxCELL_CLASS) {
        for (size_t i = 0; i < n; ++i) {
            out += " ";
            print_array(mxGetCell_800(a, i), out);
        }
    } else if (const auto* d = static_cast<const unsigned char*>(mxGetData_800(a))) {
        char hex[4];
        for (size_t i = 0; i < n * mxGetElementSize(a); ++i) {
            std::snprintf(hex, sizeof hex, " %02x", d[i]);
            out += hex;
        }
    }
    out += "]";
}

class PlantLife {
public:
    // With `reload` the module is loaded for each life and unloaded after it, so that every life
    // is the first in the process and makes what the module makes once for it.
    PlantLife(const Plant& p, const Sweep& sweep) : plant_(p), sweep_(sweep) {}

    // Runs the life until its first error; then terminate, as a host does after an error.
    Outcome run() {
        Outcome o;
        auto b = std::make_unique<msp::HostBlock>(module(), msp::HostBlock::Options{});
        run_steps(*b, o);
        if (o.started) {
            Outcome after;
            step(*b, after, "terminate after the error", [&] { b->call(kSsFlagTerminate); });
            if (o.escaped.empty()) o.escaped = after.escaped;
        }
        b.reset();
        if (!sweep_.keep_loaded) loaded_.reset();
        // The host's call-scope sets keep their buckets until a later call frees what it
        // tracked: a call that tracks something lets them go, so they do not count as the life's.
        msp::host::scope_begin();
        mxCreateDoubleMatrix_800(0, 0, mxREAL);
        msp::host::scope_end();
        // The host keeps what the block printed and the plug-in events it ran.
        std::vector<std::string>().swap(msp::host::warnings());
        std::vector<std::string>().swap(msp::host::plugin_events());
        return o;
    }

    void unload() { loaded_.reset(); }

private:
    // The module's entry behind one that lets the heap fail only while the module runs: the
    // host's own work around a call (its arguments, the call scope) allocates as usual.
    static inline msp::MexFunctionFn entry_ = nullptr;
    static void entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
        alloc_faults::Window heap;
        entry_(nlhs, plhs, nrhs, prhs);
    }
    std::shared_ptr<msp::Module> module() {
        static std::map<std::string, std::shared_ptr<msp::Module>> loaded;
        auto& m = sweep_.reload ? loaded_ : loaded[plant_.module];
        if (!m) m = std::make_shared<msp::Module>(plant_.module);
        entry_ = m->mex_function();
        return std::make_shared<msp::Module>(std::string(plant_.name) + "_msp", entry,
                                             [](uint32_t* a, uint32_t* b) {
                                                 *a = 0x0002020Bu;
                                                 *b = 0x08000000u;
                                             });
    }

    // One call into the module with the heap failing as set; false once an error is reported.
    static bool step(msp::HostBlock& b, Outcome& o, const char* name,
                     const std::function<void()>& call) {
        std::string error;
        try {
            call();
        } catch (const msp::host::HostError& e) {
            error = std::string(e.what()).empty() ? "(empty host error)" : e.what();
        } catch (const std::exception& e) {
            o.escaped = std::string(name) + ": " + typeid(e).name() + ": " + e.what();
            error = o.escaped;
        } catch (...) {
            o.escaped = std::string(name) + ": an exception of unknown type";
            error = o.escaped;
        }
        const std::string status = b.take_error();
        if (error.empty()) error = status;
        if (error.empty()) return true;
        if (o.stopped_at.empty()) {
            o.stopped_at = name;
            o.error = error;
        }
        return false;
    }

    static void keep(Outcome& o, double v) { o.results.push_back(std::bit_cast<uint64_t>(v)); }

    void run_steps(msp::HostBlock& b, Outcome& o) {
        msp::HostBlock::Flag0Args args;
        args.host_record = !sweep_.command_line;
        std::vector<double> sizes;
        if (!step(b, o, "flag 0", [&] { sizes = b.initialize(args); })) return;
        if (sizes.empty()) {
            o.stopped_at = "flag 0";
            o.error = "no sizes vector and no error";
            return;
        }
        for (double v : sizes) keep(o, v);
        if (sweep_.command_line) return;
        b.allocate_run_buffers();
        SimStruct& S = b.block();
        const bool mass_matrix = S.massMatrix.nzmax > 0;
        if (S.sizes[kSizesSampleTimes] > 0 &&
            !step(b, o, "sample times", [&] { b.call(kSsFlagInitializeSampleTimes); }))
            return;
        if (!step(b, o, "work widths", [&] { b.call(kSsFlagSetWorkWidths); })) return;
        o.started = true;
        if (!step(b, o, "run-time set-up", [&] { b.call(kSsFlagSetupRuntimeResources); })) return;
        b.set_time(0.0);
        b.set_major(true);
        if (!step(b, o, "start", [&] { b.call(kSsFlagStart); })) return;
        if (mass_matrix &&
            !step(b, o, "mass-matrix pattern", [&] { b.call(kSsFlagInitSystemMatrices); }))
            return;
        {
            std::ostringstream d;
            msp::describe(b, d);
            o.records.push_back(d.str());
            for (int k = 0; mass_matrix && k <= b.num_states(); ++k) keep(o, S.massMatrix.jc[k]);
            for (int k = 0; mass_matrix && k < S.massMatrix.nzmax; ++k) keep(o, S.massMatrix.ir[k]);
        }
        if (!step(b, o, "system initialise", [&] {
                alloc_faults::Window heap;
                b.system_initialize();
            }))
            return;

        // A major step at 0, minor steps on to 1 ms, the major step there.
        const int tasks = std::max(1, S.sizes[kSizesSampleTimes]);
        auto at = [&](double t, bool major) {
            b.set_time(t);
            b.set_major(major);
            for (int k = 0; k < tasks; ++k) b.set_sample_hit(k, major);
        };
        auto evaluate = [&](bool major) {
            if (!step(b, o, "outputs", [&] { b.call(kSsFlagOutputs); })) return false;
            if (S.methods.update && major && !step(b, o, "update", [&] { b.call(kSsFlagUpdate); }))
                return false;
            if (S.methods.derivatives &&
                !step(b, o, "derivatives", [&] { b.call(kSsFlagDerivatives); }))
                return false;
            if (b.zc_width() > 0 &&
                !step(b, o, "zero crossings", [&] { b.call(kSsFlagZeroCrossings); }))
                return false;
            if (mass_matrix && !step(b, o, "forcing", [&] { b.call(kSsFlagForcingFunction); }))
                return false;
            if (mass_matrix && !step(b, o, "mass matrix", [&] { b.call(kSsFlagMassMatrix); }))
                return false;
            if (S.methods.projection && major &&
                !step(b, o, "projection", [&] { b.call(kSsFlagProjection); }))
                return false;
            for (int k = 0; k < b.num_outputs(); ++k) keep(o, *b.output(k));
            for (int i = 0; i < b.num_states(); ++i) keep(o, b.states()[i]);
            if (S.methods.derivatives || mass_matrix)
                for (int i = 0; i < b.num_states(); ++i) keep(o, b.derivatives()[i]);
            for (int i = 0; i < b.zc_width(); ++i) keep(o, b.zc_signals()[i]);
            for (int k = 0; mass_matrix && k < S.massMatrix.nzmax; ++k) keep(o, S.massMatrix.pr[k]);
            return true;
        };
        at(0.0, true);
        if (!evaluate(true)) return;
        for (double t : {2.5e-4, 5e-4, 1e-3}) {
            at(t, false);
            if (!evaluate(false)) return;
        }
        at(1e-3, true);
        if (!evaluate(true)) return;
        if (S.registered.periodicOutputUpdate && !step(b, o, "periodic output update", [&] {
                alloc_faults::Window heap;
                b.periodic_output_update(0);
            }))
            return;

        if (!step(b, o, "SimState taken", [&] { b.call(kSsFlagGetSimState); })) return;
        if (b.simstate() == nullptr) {
            o.stopped_at = "SimState taken";
            o.error = "no SimState and no error";
            return;
        }
        {
            std::string taken;
            print_array(b.simstate(), taken);
            o.records.push_back(taken);
        }
        // On past the state taken, the states moved by hand, so that a restore that left any
        // of them as they were shows.
        at(2e-3, true);
        if (!evaluate(true)) return;
        for (int i = 0; i < b.num_states(); ++i) b.states()[i] = 1.5 * b.states()[i] + 0.25;
        if (!step(b, o, "SimState restored", [&] { b.call(kSsFlagSetSimState); })) return;
        at(2e-3, true);
        if (!evaluate(true)) return;
        o.started = false;
        step(b, o, "terminate", [&] { b.call(kSsFlagTerminate); });
    }

    const Plant& plant_;
    Sweep sweep_;
    std::shared_ptr<msp::Module> loaded_;  // this life's module, with `reload`
};

// What failing the allocations of a life from the k-th on (or, `once`, the k-th alone), for
// k = 0, 1, ... until a life runs whole, came to.
struct Tally {
    long lives = 0;
    long leaking = 0;      // lives that left blocks allocated
    long allocations = 0;  // in a whole life
};

// A life on a thread of its own, as a host may call a block from a thread that has not called
// the module before: nothing the module keeps there may need the heap when it is first used.
Outcome run_on_new_thread(PlantLife& life) {
    Outcome o;
    std::thread([&] { o = life.run(); }).join();
    return o;
}

// Where two lives' records part, for the failure's message.
std::string first_difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] == b[i]) continue;
        size_t k = 0;
        while (k < a[i].size() && k < b[i].size() && a[i][k] == b[i][k]) ++k;
        const size_t from = k > 60 ? k - 60 : 0;
        return "record " + std::to_string(i) + " reads \"" + a[i].substr(from, 160) +
               "\" where a whole life's reads \"" + b[i].substr(from, 160) + "\"";
    }
    return std::to_string(a.size()) + " records where a whole life has " + std::to_string(b.size());
}

Tally exhaust(const Plant& p, const Sweep& sweep) {
    PlantLife life(p, sweep);
    // A whole life first: what a first call makes once for the process is made there. Where each
    // life loads the module afresh, two: the C library's list of exit functions, where each load
    // registers its statics' destructors, reaches its steady size only at the second load.
    alloc_faults::reset(-1);
    life.run();
    if (sweep.reload) life.run();
    alloc_faults::reset(-1);
    const long kept = alloc_faults::live();
    const Outcome whole = life.run();
    const long allocations = alloc_faults::allocations();
    EXPECT_EQ(whole.stopped_at, "") << whole.error;
    if (alloc_faults::live() != kept) alloc_faults::print_sites();
    EXPECT_EQ(alloc_faults::live() - kept, 0) << "blocks left by a whole life";
    Tally tally;
    tally.allocations = allocations;
    if (!whole.stopped_at.empty()) return tally;

    int faults = 0;
    for (long k = 0;; ++k) {
        const long before = alloc_faults::live();
        alloc_faults::reset(k, sweep.once);
        const Outcome o = sweep.new_threads ? run_on_new_thread(life) : life.run();
        const long failed = alloc_faults::failures();
        const long left = alloc_faults::live() - before;
        if (left != 0) alloc_faults::print_sites();
        alloc_faults::reset(-1);
        tally.lives = k + 1;
        if (left != 0) ++tally.leaking;
        std::string fault;
        if (left != 0)
            fault = std::to_string(left) + " blocks left after " + o.stopped_at + ": " + o.error;
        else if (!o.escaped.empty())
            fault = "a C++ exception left the module: " + o.escaped;
        else if (failed > 0 && o.stopped_at.empty() && !sweep.once)
            fault = "the life ran whole although " + std::to_string(failed) + " allocations failed";
        else if (failed > 0 && o.stopped_at.empty() && o.results != whole.results)
            // A moment's shortage a part copes with must not change what the block computes.
            fault = "the life ran whole after a failed allocation, with other results";
        else if (failed > 0 && o.stopped_at.empty() && o.records != whole.records)
            fault = "the life ran whole after a failed allocation, with other records: " +
                    first_difference(o.records, whole.records);
        else if (failed == 0 && !o.stopped_at.empty())
            fault = "error without a failed allocation at " + o.stopped_at + ": " + o.error;
        if (!fault.empty()) {
            ADD_FAILURE() << p.name << (sweep.command_line ? " (command line)" : "")
                          << ", allocations failing from the " << k << "-th: " << fault;
            if (++faults == 5) return tally;
        }
        if (failed == 0) return tally;
        if (k == 1'000'000) {
            ADD_FAILURE() << p.name << ": no whole life after a million allocations";
            return tally;
        }
    }
}

void exhaust_plant(const Plant& p, const Sweep& sweep) {
    ALLOC_FAULTS_NEED_HEAP();
    const Tally t = exhaust(p, sweep);
    EXPECT_TRUE(alloc_faults::counting()) << "too many blocks kept to count";
    std::printf("%s%s%s%s%s: %ld allocations, %ld lives, %ld leaving blocks%s\n", p.name,
                sweep.command_line ? " (command line)" : "", sweep.once ? " (one failing)" : "",
                sweep.new_threads ? " (each on a new thread)" : "",
                sweep.reload ? " (each the first of a fresh load)" : "", t.allocations, t.lives,
                t.leaking, alloc_faults::counting() ? "" : " (then too many kept to count)");
}

std::string name_of(const testing::TestParamInfo<Plant>& i) { return i.param.name; }

// A host may load a module while memory is short. The module's start-up runs inside the
// loader, where no exception can pass: it must not need the heap, or the process ends. So a load
// under a heap failing from each of its allocations in turn either fails with the loader's
// error or gives a module whose life runs as that of a module loaded with memory to spare.
class Load : public testing::TestWithParam<Plant> {};
TEST_P(Load, UnderAFailingHeapFailsOrGivesAWorkingModule) {
    ALLOC_FAULTS_NEED_HEAP();
    const Plant& p = GetParam();
    auto loaded = [&] {
        void* h = dlopen(p.module, RTLD_NOW | RTLD_NOLOAD);
        if (h != nullptr) dlclose(h);
        return h != nullptr;
    };
    if (loaded()) GTEST_SKIP() << "the module is loaded already: its start-up has run";
    // The lives of modules whose load went on past a failed allocation.
    std::vector<Outcome> after_failures;
    for (long k = 0;; ++k) {
        std::shared_ptr<msp::Module> m;
        const long failed = alloc_faults::run_failing(k, [&] {
                                try {
                                    m = std::make_shared<msp::Module>(p.module);
                                } catch (const msp::DriverError&) {}
                            }).failed;
        if (failed == 0) {
            ASSERT_NE(m, nullptr) << "no module although no allocation failed";
            break;
        }
        // The life's own load finds this one in place.
        if (m != nullptr) after_failures.push_back(PlantLife(p, {.reload = true}).run());
        m.reset();
        ASSERT_FALSE(loaded()) << "the module stayed loaded after a load under a failing heap";
        ASSERT_LT(k, 100'000);
    }
    const Outcome whole = PlantLife(p, {.reload = true}).run();
    ASSERT_EQ(whole.stopped_at, "") << whole.error;
    for (const Outcome& o : after_failures) {
        EXPECT_EQ(o.stopped_at, "") << o.error;
        EXPECT_TRUE(o.results == whole.results);
    }
    std::printf("%s: %zu loads went on past a failed allocation\n", p.name, after_failures.size());
}
INSTANTIATE_TEST_SUITE_P(Plants, Load, testing::ValuesIn(kPlants), name_of);

// Flag 0 from the command line: the block builds its own record from the host's allocator.
class Registration : public testing::TestWithParam<Plant> {};
TEST_P(Registration, OutOfMemoryIsReportedAtEveryAllocation) {
    exhaust_plant(GetParam(), {.command_line = true});
}
TEST_P(Registration, OneFailedAllocationIsReportedOrChangesNothing) {
    exhaust_plant(GetParam(), {.command_line = true, .once = true});
}
INSTANTIATE_TEST_SUITE_P(Plants, Registration, testing::ValuesIn(kPlants), name_of);

// The whole life, failing from each of its allocations in turn (some 3,600 for Tarnwick).
class Life : public testing::TestWithParam<Plant> {};
TEST_P(Life, OutOfMemoryIsReportedAtEveryAllocation) { exhaust_plant(GetParam(), {}); }
INSTANTIATE_TEST_SUITE_P(Plants, Life, testing::ValuesIn(kPlants), name_of);

// The same, each life on a thread that has not run the module before.
class LifeOnANewThread : public testing::TestWithParam<Plant> {};
TEST_P(LifeOnANewThread, OutOfMemoryIsReportedAtEveryAllocation) {
    exhaust_plant(GetParam(), {.new_threads = true});
}
INSTANTIATE_TEST_SUITE_P(Plants, LifeOnANewThread, testing::ValuesIn(kPlants), name_of);

// The same, each life the first of a freshly loaded module.
class FirstLife : public testing::TestWithParam<Plant> {};
TEST_P(FirstLife, OutOfMemoryIsReportedAtEveryAllocation) {
    exhaust_plant(GetParam(), {.reload = true});
}
TEST_P(FirstLife, OneFailedAllocationIsReportedOrChangesNothing) {
    exhaust_plant(GetParam(), {.once = true, .reload = true});
}
INSTANTIATE_TEST_SUITE_P(Plants, FirstLife, testing::ValuesIn(kPlants), name_of);

// What the module makes once for the process, a first life short of memory at one allocation
// may fail to make: a later life in the same load, with memory to spare, makes it and runs whole.
class LaterLife : public testing::TestWithParam<Plant> {};
TEST_P(LaterLife, RunsWholeAfterAFirstLifeShortOfMemory) {
    ALLOC_FAULTS_NEED_HEAP();
    const Plant& p = GetParam();
    PlantLife life(p, {.once = true, .reload = true, .keep_loaded = true});
    auto fresh = [&] {
        const Outcome o = life.run();
        life.unload();
        return o;
    };
    const Outcome whole = fresh();
    ASSERT_EQ(whole.stopped_at, "") << whole.error;
    for (long k = 0;; ++k) {
        alloc_faults::reset(k, true);
        const Outcome first = life.run();
        const long failed = alloc_faults::failures();
        alloc_faults::reset(-1);
        const Outcome later = fresh();
        if (failed == 0) break;
        ASSERT_EQ(later.stopped_at, "") << p.name << ", allocation " << k << " of the first life "
                                        << "failed (" << first.stopped_at << ": " << first.error
                                        << "); the later life: " << later.error;
        ASSERT_TRUE(later.results == whole.results) << p.name << ", allocation " << k;
        ASSERT_LT(k, 1'000'000);
    }
}
INSTANTIATE_TEST_SUITE_P(Plants, LaterLife, testing::ValuesIn(kPlants), name_of);

// The whole life, with one of its allocations failing in turn and the next ones succeeding:
// the block reports the error, or copes and computes what it computes with memory to spare.
class Transient : public testing::TestWithParam<Plant> {};
TEST_P(Transient, OneFailedAllocationIsReportedOrChangesNothing) {
    exhaust_plant(GetParam(), {.once = true});
}
INSTANTIATE_TEST_SUITE_P(Plants, Transient, testing::ValuesIn(kPlants), name_of);

}  // namespace
