// Two blocks of one module share nothing: run together, their calls interleaved one
// evaluation point at a time, each writes what it writes alone. Both are started on this
// thread (the second lease of each simulator clones its group) and run and terminated on two
// worker threads that take turns, as a host moving blocks between threads would; and the
// blocks of different modules run on several threads at the same time.
#include <gtest/gtest.h>

#include <malloc.h>

#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/driver/host_block.h"
#include "host/sim/host_target.h"
#include "host/sim/sim_loop.h"
#include "tests/host/sim/run_to_csv.h"

#if defined(MSP_SANITIZER_ALLOCATOR)
// The sanitizer runtime's own entry (the compiler ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

// Heap bytes in use in the process (the modules' allocations included).
size_t heap_in_use() {
#if defined(MSP_SANITIZER_ALLOCATOR)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// The heap in use after `times` calls of fn on a thread of their own: the thread's end gives
// back the blocks its allocator cache held on to, which would read as growth. Measure from a
// second such call: the first thread's thread-local storage may be mapped apart from the heap,
// and the next thread's come from it.
template <class Fn>
size_t heap_after(Fn fn, int times) {
    std::thread([&] {
        for (int k = 0; k < times; ++k) fn();
    }).join();
    return heap_in_use();
}

using msp::sim::SimTarget;

// Strict turns between two threads: a thread runs only while it holds the turn, and gives it
// to the other at every evaluation point until the other has finished.
class Turns {
public:
    void wait(int me) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return turn_ == me; });
    }
    void pass(int me) {
        std::unique_lock<std::mutex> lock(m_);
        if (done_[1 - me]) return;
        turn_ = 1 - me;
        cv_.notify_all();
        cv_.wait(lock, [&] { return turn_ == me; });
    }
    void finish(int me) {
        std::lock_guard<std::mutex> lock(m_);
        done_[me] = true;
        turn_ = 1 - me;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int turn_ = 0;
    bool done_[2] = {false, false};
};

// The block's target, giving up the turn at every new evaluation point.
class Taking : public SimTarget {
public:
    Taking(SimTarget& t, Turns& turns, int me) : t_(t), turns_(turns), me_(me) {}
    int state_count() const override { return t_.state_count(); }
    double* states() override { return t_.states(); }
    int input_count() const override { return t_.input_count(); }
    int output_count() const override { return t_.output_count(); }
    std::string output_unit(int k) const override { return t_.output_unit(k); }
    std::vector<msp::sim::SampleTime> sample_times() const override { return t_.sample_times(); }
    std::vector<int> zc_masks() const override { return t_.zc_masks(); }
    bool has_projection() const override { return t_.has_projection(); }
    bool has_mass_matrix() const override { return t_.has_mass_matrix(); }
    bool mass_matrix_constant() const override { return t_.mass_matrix_constant(); }
    void set_context(double t, bool major, const std::vector<int>& hits) override {
        turns_.pass(me_);
        t_.set_context(t, major, hits);
    }
    void set_inputs(const double* u) override { t_.set_inputs(u); }
    void set_event_step(bool on) override { t_.set_event_step(on); }
    void set_linearised(bool on) override { t_.set_linearised(on); }
    double output(int k) const override { return t_.output(k); }
    void set_next_hit(double t, int tid) override { t_.set_next_hit(t, tid); }
    std::optional<std::pair<double, int>> next_hit() const override { return t_.next_hit(); }
    bool outputs() override { return t_.outputs(); }
    bool update() override { return t_.update(); }
    bool derivatives(double* xdot) override { return t_.derivatives(xdot); }
    bool forcing(double* f) override { return t_.forcing(f); }
    bool mass_matrix(double* dense) override { return t_.mass_matrix(dense); }
    bool zero_crossings(double* z) override { return t_.zero_crossings(z); }
    bool projection() override { return t_.projection(); }
    bool take_reset_request() override { return t_.take_reset_request(); }
    bool terminate() override { return t_.terminate(); }
    const mxArray* get_simstate() override { return t_.get_simstate(); }
    bool set_simstate(mxArray* value) override { return t_.set_simstate(value); }
    std::string error_text() const override { return t_.error_text(); }

private:
    SimTarget& t_;
    Turns& turns_;
    int me_;
};

struct Started {
    msp::HostBlock block;
    msp::sim::HostTarget target;
    Started(const std::shared_ptr<msp::Module>& module)
        : block(module, options(*module)), target((msp::sim::start_block(block), block)) {}
    static msp::HostBlock::Options options(const msp::Module& m) {
        msp::HostBlock::Options o;
        o.model_name = m.default_model_name();
        return o;
    }
};

struct Written {
    msp::sim::RunResult result;
    std::string csv;
};

// Runs a started block to `stop` (ending in terminate) and returns its CSV.
Written run(SimTarget& target, const msp::sim::HostTarget& host,
            const std::vector<std::string>& inputs, double stop, msp::sim::RunOptions opt = {}) {
    msp::sim::InputSet in(target.input_count());
    for (const auto& spec : inputs) in.add(spec);
    opt.stop = stop;
    opt.identity = host.identity();
    Written w;
    w.result = msp::sim::test_support::run_to_csv(target, in, opt, w.csv);
    return w;
}

struct Plant {
    const char* module;
    std::vector<std::string> a, b;  // the two blocks' inputs
};

const Plant kPlants[] = {
    {NORVANTH_MODULE, {"0=const:5"}, {"0=const:8"}},
    {CRAVENNA_MODULE, {"0=sine:20,0.25,0"}, {"0=const:10"}},
    {PELLISAND_MODULE, {"0=const:90"}, {"0=const:60"}},
    {LUDMERE_MODULE, {"0=sine:0.6,0.5,0"}, {"0=const:-0.3"}},
    {SAMQUIST_MODULE, {"0=const:10"}, {"0=const:5"}},
    {OBRELLE_MODULE, {"0=sine:0.006,0.5,0"}, {"0=const:0.003"}},
    {FENDROW_MODULE, {"0=const:6", "1=const:1"}, {"0=step:0.5,0,6", "1=sine:1,0.25,0"}},
    {TARNWICK_MODULE, {"0=const:6", "1=sine:1,1,0"}, {"0=const:3", "1=const:1"}},
};

TEST(PlantModules, TwoBlocksShareNothing) {
    constexpr double kStop = 1.0;
    for (const Plant& p : kPlants) {
        SCOPED_TRACE(p.module);
        auto module = std::make_shared<msp::Module>(p.module);
        std::string alone[2];
        for (int k = 0; k < 2; ++k) {
            Started s(module);
            const Written w = run(s.target, s.target, k == 0 ? p.a : p.b, kStop);
            ASSERT_TRUE(w.result.ok) << w.result.error;
            alone[k] = w.csv;
        }
        ASSERT_NE(alone[0], alone[1]) << "the two inputs must drive the blocks apart";

        Started a(module), b(module);
        ASSERT_NE(a.block.work_memory(), b.block.work_memory());
        Turns turns;
        Written together[2];
        auto worker = [&](int me, Started& s, const std::vector<std::string>& in) {
            turns.wait(me);
            Taking taking(s.target, turns, me);
            together[me] = run(taking, s.target, in, kStop);
            turns.finish(me);
        };
        std::thread ta(worker, 0, std::ref(a), std::cref(p.a));
        std::thread tb(worker, 1, std::ref(b), std::cref(p.b));
        ta.join();
        tb.join();
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(together[k].result.ok) << together[k].result.error;
            EXPECT_EQ(together[k].csv, alone[k]) << "block " << k;
        }
    }
}

// Every plant's block started, run and terminated on a thread of its own, all at once (no
// turns; a module serves one simulation at a time, so each thread has its own module): each
// writes what it writes alone, although they share the host's event and warning lists.
TEST(PlantModules, ModulesOnSeveralThreadsAtOnce) {
    constexpr double kStop = 1.0;
    constexpr size_t kCount = std::size(kPlants);
    std::shared_ptr<msp::Module> modules[kCount];
    std::string alone[kCount];
    for (size_t k = 0; k < kCount; ++k) {
        modules[k] = std::make_shared<msp::Module>(kPlants[k].module);
        Started s(modules[k]);
        const Written w = run(s.target, s.target, kPlants[k].a, kStop);
        ASSERT_TRUE(w.result.ok) << kPlants[k].module << ": " << w.result.error;
        alone[k] = w.csv;
    }
    for (int round = 0; round < 3; ++round) {
        Written together[kCount];
        std::latch go(kCount);
        std::vector<std::thread> threads;
        for (size_t k = 0; k < kCount; ++k)
            threads.emplace_back([&, k] {
                go.arrive_and_wait();
                Started s(modules[k]);
                together[k] = run(s.target, s.target, kPlants[k].a, kStop);
            });
        for (auto& t : threads) t.join();
        for (size_t k = 0; k < kCount; ++k) {
            ASSERT_TRUE(together[k].result.ok)
                << kPlants[k].module << ": " << together[k].result.error;
            EXPECT_EQ(together[k].csv, alone[k]) << kPlants[k].module << ", round " << round;
        }
    }
}

// Blocks of several modules on several threads at once, two blocks of one module on each
// thread: the first saves its SimState halfway into a file and the second, started beside it,
// runs on from that file. Each thread writes what it writes alone.
TEST(PlantModules, SimStatesSavedAndRestoredOnSeveralThreadsAtOnce) {
    constexpr double kStop = 0.5;
    const Plant* plants[] = {&kPlants[0], &kPlants[4], &kPlants[6]};
    constexpr size_t kCount = std::size(plants);
    std::shared_ptr<msp::Module> modules[kCount];
    for (size_t k = 0; k < kCount; ++k)
        modules[k] = std::make_shared<msp::Module>(plants[k]->module);
    auto save_and_restore = [&](size_t k, const std::string& file) {
        Started saving(modules[k]), restored(modules[k]);
        msp::sim::RunOptions save;
        save.save_at = kStop / 2;
        save.save_file = file;
        const Written first = run(saving.target, saving.target, plants[k]->b, kStop, save);
        msp::sim::RunOptions restore;
        restore.restore_file = file;
        const Written second = run(restored.target, restored.target, plants[k]->b, kStop, restore);
        return first.result.error + "|" + first.csv + "|" + second.result.error + "|" + second.csv;
    };
    std::string alone[kCount], together[kCount];
    for (size_t k = 0; k < kCount; ++k)
        alone[k] = save_and_restore(k, ::testing::TempDir() + "alone" + std::to_string(k));
    std::latch go(kCount);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < kCount; ++k)
        threads.emplace_back([&, k] {
            go.arrive_and_wait();
            together[k] = save_and_restore(k, ::testing::TempDir() + "at_once" + std::to_string(k));
        });
    for (auto& t : threads) t.join();
    for (size_t k = 0; k < kCount; ++k) {
        SCOPED_TRACE(plants[k]->module);
        EXPECT_EQ(alone[k].substr(0, 1), "|") << alone[k].substr(0, 300);
        EXPECT_GT(alone[k].size(), 500u);
        EXPECT_TRUE(together[k] == alone[k]);
    }
}

// A block started on this thread and terminated on another gives back what it leased: the
// simulators of every plant go with it, run after run.
TEST(PlantModules, BlocksTerminatedOnAnotherThreadLeakNothing) {
    for (const Plant& p : kPlants) {
        SCOPED_TRACE(p.module);
        auto module = std::make_shared<msp::Module>(p.module);
        auto cycle = [&] {
            auto s = std::make_unique<Started>(module);
            std::thread([&] { s->target.terminate(); }).join();
        };
        cycle();  // what the module keeps for good (its tables, the registry table)
        const size_t before = heap_in_use();
        for (int k = 0; k < 4; ++k) cycle();
        // Each block's simulators take hundreds of kilobytes.
        EXPECT_LT(heap_in_use(), before + 64 * 1024);
    }
}

// A host keeps one process for many runs: block after block started and terminated there leaves the
// heap as it found it, once the first blocks have made what the module and the host keep for good.
// Anything kept per block shows, such as a host record of every block's start and terminate events.
TEST(PlantModules, BlockAfterBlockKeepsTheHeapFlat) {
    for (const Plant& p : kPlants) {
        SCOPED_TRACE(p.module);
        auto module = std::make_shared<msp::Module>(p.module);
        auto cycle = [&] {
            Started s(module);
            s.target.terminate();
        };
        heap_after(cycle, 20);
        const size_t before = heap_after(cycle, 20);
        EXPECT_LT(heap_after(cycle, 200), before + 4 * 1024);
    }
}

// A host may save and restore a block's SimState at every step of a long run: round trip after
// round trip leaves the heap as it found it. Anything kept per round trip shows, such as a list of
// every SimState handover in the block's record.
TEST(PlantModules, SimStateRoundTripsKeepTheHeapFlat) {
    for (const Plant& p : kPlants) {
        SCOPED_TRACE(p.module);
        auto module = std::make_shared<msp::Module>(p.module);
        Started s(module);
        s.target.set_context(0.0, true, std::vector<int>(s.target.sample_times().size(), 1));
        ASSERT_TRUE(s.target.outputs()) << s.target.error_text();
        std::string error;
        auto round_trip = [&] {
            if (!error.empty()) return;
            s.block.call(kSsFlagGetSimState);
            if (s.block.simstate() != nullptr) s.block.call(kSsFlagSetSimState);
            error = s.block.simstate() != nullptr ? s.block.take_error() : "no SimState";
        };
        heap_after(round_trip, 25);
        const size_t before = heap_after(round_trip, 25);
        EXPECT_LT(heap_after(round_trip, 2000), before + 4 * 1024);
        ASSERT_EQ(error, "");
        EXPECT_EQ(s.block.registration().count(kSsGcbSimStateHandover), 2050);
        s.target.terminate();
    }
}

}  // namespace
