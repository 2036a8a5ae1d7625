#include "host/sim/sim_loop.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "host/sim/sim_loop_detail.h"
#include "host/sim/simstate_file.h"

namespace msp::sim {

namespace {
// -1, 0 or +1; 0 for NaN, which crosses nothing.
int sign(double v) { return (v > 0) - (v < 0); }
}  // namespace

int zc_transition(double before, double after, int direction) {
    const int s0 = sign(before);
    const int s1 = sign(after);
    if (s0 < 0 && s1 == 0) return kZcNegToZero;
    if (s0 < 0 && s1 > 0) return kZcNegToPos;
    if (s0 == 0 && s1 > 0) return kZcZeroToPos;
    if (s0 > 0 && s1 == 0) return kZcPosToZero;
    if (s0 > 0 && s1 < 0) return kZcPosToNeg;
    if (s0 == 0 && s1 < 0) return kZcZeroToNeg;
    if (direction > 0) return kZcNegToPos;
    if (direction < 0) return kZcPosToNeg;
    return 0;
}

namespace loop_detail {

namespace {
// Steps in a row below the resolution of t before the run counts as stalled: a step that can
// grow there doubles, and passes that resolution within a hundred steps from the smallest the
// integrator takes.
constexpr int kStillSteps = 1000;

// The transitions that leave zero in a located crossing's direction.
int departure_bits(int direction) {
    return direction > 0 ? kZcZeroToPos | kZcNegToPos : kZcZeroToNeg | kZcPosToNeg;
}
}  // namespace

// Whether a resting signal shows in znow_ that it has left zero in a direction its mask takes;
// marks those in `which`.
bool Loop::departed(std::vector<char>& which) const {
    bool any = false;
    for (size_t i = 0; i < masks_.size(); ++i) {
        const bool left = resting(i) && (zc_transition(0.0, znow_[i], 0) & masks_[i]) != 0;
        which[i] = left ? 1 : 0;
        any = any || left;
    }
    return any;
}

// The integrator looks for sign changes: a signal exactly zero at the last major step (an
// input that rests on a threshold there, or a speed at rest) that leaves zero is no root to it,
// while the block's modes, held since that step, no longer hold. Where the step from `from` to t
// took such a departure, this gives where, with the states there: just after `from`, the
// spacing taken after a crossing located on zero, unless the signal still rested there; then
// where bisection finds it to that spacing. NaN, the states left at t, where there is none.
double Loop::departure(IdaIntegrator& integ, double from, double t) {
    bool any = false;
    for (size_t i = 0; i < masks_.size() && !any; ++i) any = resting(i);
    if (!any) return std::numeric_limits<double>::quiet_NaN();
    sample_signals(t, znow_);
    if (!departed(departing_)) return std::numeric_limits<double>::quiet_NaN();
    std::copy(states_, states_ + n_, at_root_.begin());
    const double spacing = 1e-10 * std::max(1.0, std::fabs(from));
    double lo = from, hi = t;
    for (double probe = from + spacing; probe < hi && integ.interpolate(probe);
         probe = lo + 0.5 * (hi - lo)) {
        sample_signals(probe, znow_);
        if (departed(probe_departing_)) {
            hi = probe;
            departing_.swap(probe_departing_);
        } else {
            lo = probe;
        }
        if (hi - lo <= spacing) break;
    }
    if (hi < t && integ.interpolate(hi)) return hi;
    std::copy(at_root_.begin(), at_root_.end(), states_);
    return t;
}

// A stop reached with no integrator step, so no root check: a signal that crossed zero since
// the last major step crossed all the same (the next step's check would find it behind t, or not
// at all after a restart here). One leaving zero is the departure search's, and one an input's
// jump moves across is the jump's event step.
void Loop::crossings_where_it_stands(double tb, StepResult& r) {
    r.roots.assign(masks_.size(), 0);
    if (masks_.empty() || jump_due(tb)) return;
    sample_signals(tb, znow_);
    for (size_t i = 0; i < masks_.size(); ++i) {
        const int s0 = sign(zprev_[i]);
        const int s1 = sign(znow_[i]);
        if (s0 != 0 && s1 != s0) r.roots[i] = s1 > s0 ? 1 : -1;
    }
}

// After a major step: a signal that left zero there is no longer held on it; one that a
// departure event at this step found leaving and the block's pass put back exactly on zero is.
void Loop::note_held_zeros(bool departure_event) {
    if (!departure_event && !any_held_) return;
    any_held_ = false;
    for (size_t i = 0; i < masks_.size(); ++i) {
        if (zprev_[i] != 0.0)
            holds_zero_[i] = 0;
        else if (departure_event && departing_[i] != 0)
            holds_zero_[i] = 1;
        any_held_ = any_held_ || holds_zero_[i] != 0;
    }
}

RunResult Loop::run() {
    double t = 0.0;
    // A continuous rate hits at every major step, a constant one never; the discrete tasks'
    // hits are set at each step.
    std::vector<int> hits(tasks_.size(), 0);
    for (size_t j = 0; j < tasks_.size(); ++j) hits[j] = tasks_[j].kind == RateKind::Continuous;
    // Steps of a quarter of a sine's period at most: longer ones can all fall on one phase of
    // it (steps of 0.01 s on zeros of 100 Hz), so that the integrator never sees the input.
    // Not below a few units in the last place of the stop time, which would not move t.
    // A fiftieth of the stop time when the run asks for it, as the host does by default: a
    // longer step can pass over a short event that no zero crossing marks.
    IntegratorOptions integrator = opt_.integrator;
    const double resolution = time_spacing(opt_.stop);
    const double period = in_.shortest_period();
    const double sine_cap =
        std::isfinite(period) ? std::max(0.25 * period, 4.0 * resolution) : INFINITY;
    const double cap =
        std::min(sine_cap,
                 opt_.stop_fraction_step ? std::max(opt_.stop / 50.0, 4.0 * resolution) : INFINITY);
    if (std::isfinite(cap) && !(integrator.max_step > 0.0 && integrator.max_step <= cap))
        integrator.max_step = cap;
    integ_ = std::make_unique<IdaIntegrator>(*this, integrator, states_);
    IdaIntegrator& integ = *integ_;
    std::vector<int> dirs;
    for (int m : masks_) {
        const bool rise = (m & kZcRising) != 0, fall = (m & kZcFalling) != 0;
        dirs.push_back(rise == fall ? 0 : (rise ? 1 : -1));
    }
    integ.set_root_directions(dirs);

    bool save_pending = opt_.save_at.has_value();
    if (!opt_.restore_file.empty()) {
        SimStateFile f = read_simstate_file(opt_.restore_file);
        std::unique_ptr<mxArray, ArrayDeleter> v(f.value);
        if (f.identity != opt_.identity) {
            // The saved identity is the file's text: a damaged one may be any length.
            fail("SimState file " + quote_path(opt_.restore_file) + " was saved by block " +
                 quote_cut(f.identity) + ", not by this block '" + opt_.identity + "'");
        }
        if (save_pending && !(*opt_.save_at > f.time))
            fail("--save-state-at " + number_text(*opt_.save_at) + " must lie after the time " +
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
            hits[j] = task.next_time() == t;
            if (hits[j]) ++task.next_k;
        }
        major_step(t, hits, false);
        if (save_pending && *opt_.save_at == t) {
            save(t);
            save_pending = false;
        }
    }
    const double t0 = t;
    // A run starts after any input jump at its start time (a saving run took it before it
    // saved): a first step too short to move t must not take it again.
    jump_taken_ = t0;
    // Steps of that cap alone may pass --max-steps: say so now rather than after them.
    if (const double least = (opt_.stop - t0) / integrator.max_step;
        integrator.max_step > 0.0 && least > static_cast<double>(opt_.max_steps)) {
        const std::string why =
            integrator.max_step == sine_cap
                ? "a sine input of period " + number_text(period) + " s is followed in steps"
                : "the run takes steps";
        fail(why + " of at most " + number_text(integrator.max_step) + " s: at least " +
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
    if (const std::string why = rates_too_large(t, !opt_.restore_file.empty()); !why.empty())
        fail(why);
    restart_integrator(integ, t);

    StepResult& r = step_;
    // A crossing located exactly on zero that the integrator cannot look just past (it stopped
    // there), or where the signal still rests on zero just past it (it creeps through): the next
    // step ends just past it, where its sign tells whether it was an event; still on zero there,
    // the major step there leaves it resting, and its departure is looked for from there.
    bool zero_pending = false;
    // Integrator steps in a row that left t where it stood (see below).
    int still = 0;
    while (t < opt_.stop) {
        double tb = opt_.stop;
        for (const size_t j : discrete_) tb = std::min(tb, tasks_[j].next_time());
        if (const auto b = std::upper_bound(landings_.begin(), landings_.end(), t);
            b != landings_.end())
            tb = std::min(tb, *b);
        if (save_pending && *opt_.save_at > t) tb = std::min(tb, *opt_.save_at);
        if (zero_pending) tb = std::min(tb, t + 1e-12 * std::max(1.0, std::fabs(t)));

        // A stop a rounding error away (a save or input time that is a few ulps off a sample hit)
        // is taken where it stands: the solver cannot step that short and the states would not move.
        if (tb - t <= shortest_step(std::max(std::fabs(t), std::fabs(tb)))) {
            r.t = tb;
            r.at_stop = true;
            note_row_jump(tb);
            crossings_where_it_stands(tb, r);
        } else {
            try {
                if (at_breakpoint(tb)) left_limit_at_ = tb;
                integ.step(tb, r);
                // The stops taken where they stood (above) leave the integrator that far behind
                // t: a step shorter than that ends behind t and, like one too short to move t,
                // takes the run nowhere.
                if (r.t < t) r.t = t;
                left_limit_at_ = std::numeric_limits<double>::quiet_NaN();
                // A stop the solver gives from where it stands, within its rounding of that
                // point (which grows with its step), had no root check either.
                if (r.stood) {
                    note_row_jump(tb);
                    crossings_where_it_stands(tb, r);
                } else {
                    stepped_to_ = r.t;
                }
            } catch (const std::runtime_error& e) {
                left_limit_at_ = std::numeric_limits<double>::quiet_NaN();
                // Rates too large for the solver (from an input jump, say) are told as such, and
                // a run from a restored state names its file.
                std::string why = rates_too_large(t, false);
                if (why.empty()) why = e.what();
                if (!opt_.restore_file.empty()) {
                    why += " (the run went on from SimState file " + quote_path(opt_.restore_file) +
                           ", saved at t = " + number_text(t0) + ")";
                }
                fail(why);
            }
            // The bound is on the integrator's steps, as --stats counts them: a stop taken where
            // it stands, or the rest of a step returned after a crossing within it, takes none.
            if (integ.steps() > opt_.max_steps) {
                fail("stopped at t = " + number_text(t) + " after " +
                     std::to_string(opt_.max_steps) + " steps, short of the stop time " +
                     number_text(opt_.stop) + ": the run takes more steps than --max-steps allows");
            }
        }
        const double t_before = t;
        t = r.t;
        if (r.any_root() && at_last_event(t)) std::fill(r.roots.begin(), r.roots.end(), 0);
        bool restart = false;
        // A located event or an input jump: the block re-initialises at this major step.
        bool event_step = false;
        // A fresh restart starts from the solver's own first-step estimate.
        bool fresh = false;
        bool departure_step = false;
        // A signal that left zero within the step: the event lies where it left, before any
        // crossing located later in the step, and before an input jump at the step's end, which
        // the search looks up to as the integrator did (a signal the jump alone moves off zero
        // is the jump's event step).
        if (t > t_before && !zero_pending) {
            if (jump_due(t)) left_limit_at_ = t;
            const double td = departure(integ, t_before, t);
            left_limit_at_ = std::numeric_limits<double>::quiet_NaN();
            if (!std::isnan(td)) {
                r.at_stop = r.at_stop && td == t;
                std::fill(r.roots.begin(), r.roots.end(), 0);
                t = td;
                restart = event_step = departure_step = true;
                ++events_;
            }
        }
        // The integrator never passes tb, so a hit (or the save time) at or before t is one it
        // stopped on, also when a crossing located exactly there was its reason to stop.
        bool hit_due = false;
        for (const size_t j : discrete_)
            if (tasks_[j].next_time() <= t) hit_due = true;
        if (save_pending && *opt_.save_at <= t) hit_due = true;
        // A step below the resolution of t leaves t where it stood, where nothing new is due:
        // the integrator goes on (its step grows) without another major step or restart there.
        // A step that its error test keeps there (an input that rises by a volt within
        // picoseconds) would never move t again: the run ends where it stalls, not at --max-steps.
        if (t == t_before && !r.at_stop && !r.any_root() && !hit_due && !zero_pending &&
            !jump_due(t)) {
            if (++still == kStillSteps) {
                fail("stopped at t = " + number_text(t) + ": " + std::to_string(kStillSteps) +
                     " steps in a row were shorter than the spacing of times there, so that t "
                     "could not move on; the block's inputs or states change faster than the "
                     "tolerances let the integrator follow");
            }
            continue;
        }
        still = 0;

        // A signal on zero at a located crossing that neither makes an event nor waits for its
        // departure (a mask that takes nothing): the solver, going on from the crossing, fails
        // where the signal still rests on zero just past it; a restart lets it pass.
        bool on_zero = false;
        // Which located crossings count, by each signal's event mask.
        // A crossing that no mask bit takes is no event: the integrator simply goes on.
        if (r.any_root()) {
            sample_signals(t, znow_);
            bool departure_pending = false;
            // The solver's look past a point for a signal on zero there: its root tolerance,
            // the same round-off within which it takes a stop as reached, over t and the step.
            const double look = stop_reached_within(std::fabs(t_before) + (t - t_before));
            for (size_t i = 0; i < masks_.size(); ++i) {
                if (r.roots[i] == 0) continue;
                // A step shorter than the integrator's look just past the point it started
                // from (a transient faster than the resolution of t, which leaves t where it
                // stood or moves it a few units in the last place) that finds the signal still
                // exactly on zero, where the last major step left it, crossed nothing: the
                // root report comes from that look, which the step has not reached. The solver,
                // going on from there, fails where the signal rests on zero just past it: it
                // restarts, as past a crossing no mask takes.
                if (t - t_before <= look && zprev_[i] == 0.0 && znow_[i] == 0.0) {
                    on_zero = true;
                    continue;
                }
                if (zc_transition(zprev_[i], znow_[i], r.roots[i]) & masks_[i])
                    restart = true;
                else if (znow_[i] == 0.0 && (masks_[i] & departure_bits(r.roots[i])) != 0)
                    departure_pending = true;
                else if (znow_[i] == 0.0)
                    on_zero = true;
            }
            // A crossing that lands exactly on zero where the mask takes only the departure
            // from zero (a strict threshold, mask 29): the integrator will not report the
            // departure, so the signal just after the crossing (within the step just taken)
            // shows the side it leaves to; the event is there when it takes the mask.
            if (!restart && departure_pending) {
                const double tn = t + 1e-10 * std::max(1.0, std::fabs(t));
                std::copy(states_, states_ + n_, at_root_.begin());
                if (tn < tb && integ.interpolate(tn)) {
                    sample_signals(tn, znow_);
                    for (size_t i = 0; i < masks_.size(); ++i)
                        if (zc_transition(zprev_[i], znow_[i], 0) & masks_[i]) restart = true;
                    if (restart) {
                        t = tn;
                    } else {
                        std::copy(at_root_.begin(), at_root_.end(), states_);
                        // Still exactly on zero there (a signal that creeps through its
                        // threshold): the solver, asked to go on from the crossing, finds the
                        // signal on zero at it and just past it, and fails the step. A restart
                        // there and the step just past it decide, as where it cannot look.
                        for (size_t i = 0; i < masks_.size(); ++i)
                            if (r.roots[i] != 0 && znow_[i] == 0.0 &&
                                (masks_[i] & departure_bits(r.roots[i])) != 0)
                                zero_pending = true;
                        // Off zero there in a transition the mask does not take (one that
                        // takes the departure from zero but not the crossing): no event, but
                        // the solver may still find the signal on zero just past the crossing.
                        on_zero = !zero_pending;
                    }
                } else {
                    zero_pending = true;
                }
            }
            if (restart) ++events_;
            event_step = restart;
            // A crossing located on an input breakpoint still takes the input's jump there, and
            // one located at the stop time the major step that ends the run.
            const bool at_break = jump_due(t);
            if (!restart && !r.at_stop && !hit_due && !at_break && t < opt_.stop) {
                // The integrator has already stepped past the crossing: it goes on from it.
                if (zero_pending || on_zero) restart_integrator(integ, t, 0.0);
                continue;
            }
        } else if (zero_pending) {
            sample_signals(t, znow_);
            for (size_t i = 0; i < masks_.size(); ++i)
                if (zc_transition(zprev_[i], znow_[i], 0) & masks_[i]) restart = true;
            if (restart) ++events_;
            event_step = restart;
        }
        zero_pending = zero_pending && !r.at_stop && !restart && r.any_root();
        // The projection reads the outputs of the states it corrects. Where no minor-step
        // outputs at this point stand (a block without zero-crossing signals has no root check
        // there) and the step is a plain one, the major step's outputs at the same point serve:
        // the block projects right after them, and takes them again only when it moved. Else
        // the minor-step outputs at this point serve when the block's last call was that pass
        // (the integrator's root check at the end of a step usually is): a second one with the
        // same time, states and inputs gives the same outputs. Not at an input's jump: the root
        // check there took the inputs before it.
        const bool fresh_here = projects_ && outputs_stand(t, states_);
        const bool jump = jump_due(t);
        const bool project_late = projects_ && !restart && !hit_due && !jump && !fresh_here;
        if (projects_ && !project_late) {
            std::copy(states_, states_ + n_, before_.begin());
            if (!fresh_here) check(evaluate_outputs(t, states_));
            outputs_fresh_ = false;
            check(tg_.projection());
            if (std::memcmp(before_.data(), states_, sizeof(double) * static_cast<size_t>(n_)) != 0)
                restart = true;
        }
        bool sample_hit = false;
        for (const size_t j : discrete_) {
            Task& task = tasks_[j];
            hits[j] = task.next_time() <= t;
            if (hits[j]) {
                ++task.next_k;
                sample_hit = true;
            }
        }
        if (jump) {
            restart = fresh = event_step = true;
            jump_taken_ = t;
        }
        // The event flag is on for an event step's major pass alone. A discrete update may
        // change the forcing: compare what the integrator sees at (t, x) across the step,
        // unless it restarts anyway.
        if (event_step) tg_.set_event_step(true);
        const Change change = major_step(t, hits, sample_hit && !restart, project_late);
        if (event_step) tg_.set_event_step(false);
        // Outputs taken while the event flag was on may have re-initialised: not to be reused.
        if (event_step) outputs_fresh_ = false;
        if (change == Change::Forcing) fresh = true;
        restart = restart || change != Change::None;
        note_held_zeros(departure_step);
        // A crossing located exactly on zero at a sample hit that nothing else restarts the
        // solver for: as where it is no stop, the solver cannot go on from it, and the step just
        // past it decides.
        if ((zero_pending || on_zero) && !restart) restart = fresh = true;
        if (save_pending && *opt_.save_at <= t) {
            save(t);
            save_pending = false;
            restart = fresh = true;
            stepped_to_ = -std::numeric_limits<double>::infinity();
            // A run restored from here knows nothing of held signals, nor of a crossing located
            // exactly on zero here: it finds such a signal resting on zero and looks for its
            // departure. Neither does this one.
            std::fill(holds_zero_.begin(), holds_zero_.end(), 0);
            any_held_ = false;
            zero_pending = false;
        }
        // Restarts for events, resets and projections start from twice the last step (an
        // event's cut to the solver's own bound from the derivatives, see IdaIntegrator::restart):
        // a projection that moves the states after every step would otherwise start each step
        // from the solver's tiny first-step estimate, and the last step alone would keep it
        // there, as a fresh start returns before it grows its step. Too large a first step is
        // cut by the solver's error test. Input jumps and changed forcing start from the solver's
        // own estimate, and so does the save point: a run restored from the saved state starts
        // there afresh, and takes exactly the steps of the run that saved it.
        if (restart && event_step) {
            event_t_ = t;
            event_x_.assign(states_, states_ + n_);
        }
        if (restart && t < opt_.stop)
            restart_integrator(integ, t, fresh ? 0.0 : 2.0 * integ.last_step(), event_step);
    }
    if (save_pending) fail("--save-state-at time was not reached");
    return RunResult{};
}

}  // namespace loop_detail

RunResult run_simulation(SimTarget& target, const InputSet& inputs, const RunOptions& opt,
                         std::FILE* out) {
    RunResult res;
    std::optional<loop_detail::Loop> loop;
    try {
        if (opt.save_at && !(*opt.save_at <= opt.stop)) {
            throw std::runtime_error("--save-state-at " + number_text(*opt.save_at) +
                                     " lies after the stop time " + number_text(opt.stop));
        }
        loop.emplace(target, inputs, opt, out);
        res = loop->run();
    } catch (const std::exception& e) {
        res.ok = false;
        res.error = e.what();
    }
    if (loop) {
        res.major_steps = loop->major_steps();
        res.stats = loop->stats();
    }
    // A block that fails to terminate fails a run that went well: what it was to release or
    // write at the end may be lost.
    if (!target.terminate() && res.ok) {
        res.ok = false;
        res.error = target.error_text();
    }
    // Rows still in the buffer (all of a short run's) fail here, as those the loop wrote: with
    // the system's reason, which a second flush no longer gives.
    errno = 0;
    if (std::fflush(out) != 0 && res.ok) {
        res.ok = false;
        res.error = std::string(kOutputWriteFailed) + ": " + std::strerror(errno);
    }
    return res;
}

}  // namespace msp::sim
