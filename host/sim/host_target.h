#pragma once
// The simulation loop's view of a block loaded into the driver's HostBlock.
#include <string>
#include <vector>

#include "host/driver/host_block.h"
#include "host/sim/sim_target.h"

namespace msp::sim {

// Runs the host's start sequence on a fresh block: flag 0, buffers at fixed addresses,
// sample times (101) when the block registers any (a port-based one does not), 111, 151, 117,
// the mass-matrix pattern (146) when the block has one, and the registered system-initialise
// method. Throws std::runtime_error with "at start: " and the block's error text when a step
// fails, and
// DriverError after flag 0 for a port wider than one value or a negative zero-crossing width,
// which a run cannot hold; a failure from run-time set-up on first terminates the block
// (flag 107).
void start_block(HostBlock& block);

class HostTarget : public SimTarget {
public:
    explicit HostTarget(HostBlock& block);

    int state_count() const override { return n_; }
    double* states() override { return b_.states(); }
    int input_count() const override { return b_.num_inputs(); }
    int output_count() const override { return b_.num_outputs(); }
    std::string output_unit(int k) const override;
    std::vector<SampleTime> sample_times() const override;
    std::vector<int> zc_masks() const override;
    bool has_projection() const override;
    bool has_mass_matrix() const override;
    bool mass_matrix_constant() const override;
    void set_context(double t, bool major, const std::vector<int>& hits) override;
    void set_minor_context(double t, const std::vector<int>&) override { b_.set_minor_context(t); }
    void set_event_step(bool on) override;
    void set_linearised(bool on) override;
    void set_inputs(const double* u) override { b_.set_inputs(u); }
    double output(int k) const override;
    void get_outputs(double* y) const override { b_.get_outputs(y); }
    void set_next_hit(double t, int tid) override;
    std::optional<std::pair<double, int>> next_hit() const override;
    bool outputs() override;
    bool update() override {
        ++calls_.update;
        return invoke(kSsFlagUpdate);
    }
    bool derivatives(double* xdot) override;
    bool forcing(double* f) override;
    bool mass_matrix(double* dense) override;
    bool zero_crossings(double* z) override;
    bool projection() override {
        ++calls_.projection;
        return invoke(kSsFlagProjection);
    }
    bool take_reset_request() override;
    bool terminate() override;
    const mxArray* get_simstate() override;
    bool set_simstate(mxArray* value) override;
    // The block's text of a failed call, led by the time of the call ("at t = 0.5 s: "), or by
    // "at the end: " for terminate; a SimState call's stands alone, as its caller says where.
    std::string error_text() const override { return error_; }
    CallCounts call_counts() const override { return calls_; }

    // "<model name> <checksum words>": what a SimState file must have been saved by.
    std::string identity() const;

private:
    // Inline into each method (forced: the compiler keeps one copy otherwise), so that the call
    // and its check sit in the method with its flag known; the failures are out of line.
    [[gnu::always_inline]] bool invoke(int flag) {
        try {
            b_.call(flag);
        } catch (const msp::host::HostError& e) {
            return raised(flag, e);
        }
        // Most calls set no error: build its text only when there is one.
        return !b_.has_error() || reported(flag);
    }
    bool raised(int flag, const msp::host::HostError& e);  // a call's host error
    bool reported(int flag);  // a call's error status, if it holds text
    // Where the run stood at a failed call, to lead its text.
    std::string when(int flag) const;
    HostBlock& b_;
    int n_;
    int zc_width_;  // registered at flag 0, like the state count
    std::string error_;
    CallCounts calls_;
};

// Text of a host error raised by the module: its id and arguments.
std::string host_error_text(const msp::host::HostError& e);

}  // namespace msp::sim
