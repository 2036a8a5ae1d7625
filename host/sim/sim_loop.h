#pragma once
// The simulation loop: major steps at every integrator step (but one that ends on a crossing
// no event mask takes, or that leaves t where it stood), on every discrete sample hit
// (k T + offset from the integer k) and at located zero crossings; minor-step evaluations
// inside the integrator; a CSV row per major step. The integrator restarts only where what it
// integrates changes: an event, a reset request or mode change, states moved by the major step
// or a projection, an input jump, a SimState save, or a sample hit after which the forcing, mass
// matrix or zero-crossing signals at the same (t, x) differ; and past a crossing located exactly
// on zero that it cannot go on from: one it stopped on and cannot look beyond, one the signal
// still rests on just past it, or one no event mask takes with the signal resting on it.
#include <cstdio>
#include <optional>
#include <string>

#include "host/sim/ida_integrator.h"
#include "host/sim/sim_inputs.h"
#include "host/sim/sim_target.h"

namespace msp::sim {

struct RunOptions {
    double stop = 0.0;
    long long max_steps = 10'000'000;  // integrator steps before the run is given up
    IntegratorOptions integrator;
    // Steps of at most stop / 50 unless a smaller limit is set: the host's own default, without
    // which a step can pass over a short event no zero crossing marks (a brick landing).
    bool stop_fraction_step = false;
    std::optional<double> save_at;  // save the SimState after the major step at this time
    std::string save_file;
    std::string restore_file;  // start from this SimState instead of the start time
    std::string identity;      // block identity written into and checked against the file
};

// What a run cost: the integrator's counts, the zero crossings taken as events and the
// module calls by kind.
struct RunStats : IntegratorStats {
    long events = 0;
    CallCounts calls;  // the module calls from the start of the run (after system initialise)
};

// Start of the error text of a run stopped by a failed write of the CSV.
constexpr const char* kOutputWriteFailed = "writing the output failed";

struct RunResult {
    bool ok = true;
    std::string error;
    // With ok false, why the run stopped: the SimState to restore was refused (unreadable,
    // damaged, saved by another block, at a time that does not fit the run's times, or not
    // taken back by the block), or the SimState could not be written at the save time.
    bool input_refused = false;
    bool save_failed = false;
    long major_steps = 0;
    RunStats stats;  // also filled when the run stops with an error
};

// Event-mask bits of a zero-crossing signal, by the transition of its sign between the
// previous major step and the located crossing. Mask 29 takes exactly the transitions that
// flip a strict "> 0" test (a switch's threshold): into and out of the positive side.
enum ZcTransition : int {
    kZcNegToPos = 1 << 0,
    kZcNegToZero = 1 << 1,
    kZcZeroToPos = 1 << 2,
    kZcPosToNeg = 1 << 3,
    kZcPosToZero = 1 << 4,
    kZcZeroToNeg = 1 << 5,
};
constexpr int kZcRising = kZcNegToZero | kZcNegToPos | kZcZeroToPos;
constexpr int kZcFalling = kZcPosToZero | kZcPosToNeg | kZcZeroToNeg;

// The transition bit for a signal going from `before` to `after` (0 when the sign is equal);
// a crossing located by the integrator in `direction` (+1/-1) with no visible sign change
// counts as the strict crossing of that direction.
int zc_transition(double before, double after, int direction);

// Runs the block (already started: flags 0 to system initialise) to opt.stop, writing the
// CSV to out. The block is terminated at the end, also after an error.
RunResult run_simulation(SimTarget& target, const InputSet& inputs, const RunOptions& opt,
                         std::FILE* out);

}  // namespace msp::sim
