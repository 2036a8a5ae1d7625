#pragma once
// What the simulation loop needs of one block: the fixed buffers, its rates and
// zero-crossing signals, and the host methods it calls. The loop owns the order of the
// calls; an implementation only forwards them (to a loaded module, or a test double).
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct mxArray;

namespace msp::sim {

// A sample time of the block; offset 1 with period 0 marks the fixed-in-minor-step rate.
struct SampleTime {
    double period = 0.0;
    double offset = 0.0;
};

// Module calls of a run by kind, the outputs passes of minor and major steps apart.
struct CallCounts {
    long minor_outputs = 0, major_outputs = 0, update = 0, derivatives = 0, forcing = 0,
         mass_matrix = 0, zero_crossings = 0, projection = 0;
    long total() const {
        return minor_outputs + major_outputs + update + derivatives + forcing + mass_matrix +
               zero_crossings + projection;
    }
};

class SimTarget {
public:
    virtual ~SimTarget() = default;

    // Shape, fixed once started.
    virtual int state_count() const = 0;
    virtual double* states() = 0;  // the block's state array, never moved
    virtual int input_count() const = 0;
    virtual int output_count() const = 0;
    virtual std::string output_unit(int k) const = 0;
    virtual std::vector<SampleTime> sample_times() const = 0;  // one continuous rate at least
    virtual std::vector<int> zc_masks() const = 0;             // one per zero-crossing signal
    virtual bool has_projection() const = 0;
    virtual bool has_mass_matrix() const = 0;
    // Whether the block declares its mass matrix constant: its values change only where the
    // integrator restarts anyway (a mode change, a SimState restore, an update at a sample hit).
    virtual bool mass_matrix_constant() const { return false; }

    // Call context of the next method calls: time, step kind and per-task sample hits.
    virtual void set_context(double t, bool major, const std::vector<int>& hits) = 0;
    // The same for a minor step at t; no_hits holds a zero for every task.
    virtual void set_minor_context(double t, const std::vector<int>& no_hits) {
        set_context(t, false, no_hits);
    }
    virtual void set_inputs(const double* u) = 0;
    // Whether the next major step follows a located event or an input jump: there the host
    // tells the block's network simulators to re-initialise (their modes may have changed).
    virtual void set_event_step(bool /*on*/) {}
    // Whether the next rate calls may give the first-order correction of the block's last full
    // evaluation of them instead of evaluating in full (for Jacobian columns near that point).
    virtual void set_linearised(bool /*on*/) {}
    virtual double output(int k) const = 0;
    // Every output into y (output_count() values), as output(k) gives them one by one.
    virtual void get_outputs(double* y) const {
        for (int k = 0; k < output_count(); ++k) y[k] = output(k);
    }
    // Next sample hit, as the block record carries it (saved with the SimState).
    virtual void set_next_hit(double t, int tid) = 0;
    // The next sample hit the block record holds now (a restored SimState sets it); nullopt
    // when the target cannot tell.
    virtual std::optional<std::pair<double, int>> next_hit() const { return std::nullopt; }

    // Host methods; false when the block reported an error (error_text() holds it).
    virtual bool outputs() = 0;
    virtual bool update() = 0;
    virtual bool derivatives(double* xdot) = 0;
    virtual bool forcing(double* f) = 0;          // mass-matrix blocks: f of M x' = f
    virtual bool mass_matrix(double* dense) = 0;  // n x n, column-major
    virtual bool zero_crossings(double* z) = 0;
    virtual bool projection() = 0;
    // A solver-reset request or a mode change raised since the last call; clears it.
    virtual bool take_reset_request() = 0;
    // False when the block's terminate failed (error_text() holds the run's error).
    virtual bool terminate() = 0;

    // SimState: the host value of the block (kept by the target until the next call) and its
    // restore (the target takes the value over).
    virtual const mxArray* get_simstate() = 0;
    virtual bool set_simstate(mxArray* value) = 0;

    virtual std::string error_text() const = 0;
    // The module calls made so far (none counted by a target that does not keep them).
    virtual CallCounts call_counts() const { return {}; }
};

}  // namespace msp::sim
