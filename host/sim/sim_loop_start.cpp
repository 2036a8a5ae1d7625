// The run's start: the integrator with the run's step cap, the first major step or the restored
// SimState, and the refusal of a stop the run cannot reach.
#include "host/sim/sim_loop_detail.h"
#include "host/sim/simstate_file.h"

namespace msp::sim::loop_detail {

// Steps of a quarter of a sine's period at most: longer ones can all fall on one phase of it
// (steps of 0.01 s on zeros of 100 Hz), so that the integrator never sees the input. Not below
// a few units in the last place of the stop time, which would not move t.
double Loop::sine_step_cap() const {
    const double period = in_.shortest_period();
    return std::isfinite(period) ? std::max(0.25 * period, 4.0 * time_spacing(opt_.stop))
                                 : INFINITY;
}

// A fiftieth of the stop time when the run asks for it, as the host does by default: a longer
// step can pass over a short event that no zero crossing marks.
IdaIntegrator& Loop::make_integrator() {
    IntegratorOptions integrator = opt_.integrator;
    const double resolution = time_spacing(opt_.stop);
    const double cap =
        std::min(sine_step_cap(),
                 opt_.stop_fraction_step ? std::max(opt_.stop / 50.0, 4.0 * resolution) : INFINITY);
    if (std::isfinite(cap) && !(integrator.max_step > 0.0 && integrator.max_step <= cap))
        integrator.max_step = cap;
    max_step_ = integrator.max_step;
    integ_ = std::make_unique<IdaIntegrator>(*this, integrator, states_);
    std::vector<int> dirs;
    for (int m : masks_) {
        const bool rise = (m & kZcRising) != 0, fall = (m & kZcFalling) != 0;
        dirs.push_back(rise == fall ? 0 : (rise ? 1 : -1));
    }
    integ_->set_root_directions(dirs);
    return *integ_;
}

// The run's first major step, or the SimState restored; gives the time the run starts at.
double Loop::start() {
    double t = 0.0;
    hits_.assign(tasks_.size(), 0);
    for (size_t j = 0; j < tasks_.size(); ++j) hits_[j] = tasks_[j].kind == RateKind::Continuous;
    save_pending_ = opt_.save_at.has_value();
    if (!opt_.restore_file.empty()) {
        SimStateFile f;
        try {
            f = read_simstate_file(opt_.restore_file);
        } catch (const std::runtime_error& e) {
            refuse(e.what());
        }
        std::unique_ptr<mxArray, ArrayDeleter> v(f.value);
        if (f.identity != opt_.identity) {
            // The saved identity is the file's text: a damaged one may be any length.
            refuse("SimState file " + quote_path(opt_.restore_file) + " was saved by block " +
                   quote_cut(f.identity) + ", not by this block " + quote_name(opt_.identity));
        }
        if (save_pending_ && !(*opt_.save_at > f.time))
            refuse("--save-state-at " + number_text(*opt_.save_at) + " must lie after the time " +
                   number_text(f.time) + " of the restored SimState file " +
                   quote_path(opt_.restore_file));
        restore_checked(f.time, std::move(v));
        t = f.time;
        write_header();
        sample_signals(t, zprev_);
    } else {
        write_header();
        for (const size_t j : discrete_) {
            Task& task = tasks_[j];
            task.next_k = first_hit(task, t, false);
            hits_[j] = task.next_time() == t;
            if (hits_[j]) ++task.next_k;
        }
        major_step(t, hits_, false);
        if (save_pending_ && *opt_.save_at == t) {
            save(t);
            save_pending_ = false;
        }
    }
    start_t_ = t;
    // A run starts after any input jump at its start time (a saving run took it before it
    // saved): a first step too short to move t must not take it again.
    jump_taken_ = t;
    return t;
}

// A stop that the step bound and --max-steps leave out of reach is refused before the first
// step, as are rates too large to integrate.
void Loop::refuse_unreachable_stop(double t0) {
    const double max_step = max_step_;
    // Steps of that cap alone may pass --max-steps: say so now rather than after them.
    if (const double least = (opt_.stop - t0) / max_step;
        max_step > 0.0 && least > static_cast<double>(opt_.max_steps)) {
        const std::string why = max_step == sine_step_cap()
                                    ? "a sine input of period " +
                                          number_text(in_.shortest_period()) +
                                          " s is followed in steps"
                                    : "the run takes steps";
        fail(why + " of at most " + number_text(max_step) + " s: at least " +
             number_text(std::ceil(least)) +
             " steps to the stop time, more than --max-steps allows (" +
             std::to_string(opt_.max_steps) + ")");
    }
    // So may a discrete rate's hits, at each of which the integrator stops (one more for
    // rounding in the count).
    for (const size_t j : discrete_) {
        const double hits_left = std::floor((opt_.stop - t0) / tasks_[j].period);
        if (hits_left > static_cast<double>(opt_.max_steps) + 1.0) {
            // A count past the largest double is no number to print.
            const std::string count =
                std::isfinite(hits_left)
                    ? number_text(hits_left)
                    : "more than " + number_text(std::numeric_limits<double>::max());
            fail("the block's sample time of " + number_text(tasks_[j].period) + " s hits " +
                 count +
                 " times before the stop time, a step each: more than --max-steps allows (" +
                 std::to_string(opt_.max_steps) + ")");
        }
    }
    if (const std::string why = rates_too_large(t0, !opt_.restore_file.empty()); !why.empty())
        fail(why);
}

}  // namespace msp::sim::loop_detail
