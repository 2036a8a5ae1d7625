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

// From the start (or the restored SimState) to the stop time, an integrator step at a time; a
// major step follows each step that ends where one is due.
RunResult Loop::run() {
    IdaIntegrator& integ = make_integrator();
    double t = start();
    refuse_unreachable_stop(t);
    restart_integrator(integ, t);
    while (t < opt_.stop) {
        StepEnd e;
        e.before = t;
        e.stop = next_stop(t);
        advance(integ, t, e.stop);
        t = step_.t;
        if (step_.any_root() && at_last_event(t))
            std::fill(step_.roots.begin(), step_.roots.end(), 0);
        take_departure(integ, t, e);
        e.hit_due = hit_due(t);
        if (stands_still(t, e)) continue;
        if (!take_crossings(integ, t, e)) continue;
        major_step_at(integ, t, e);
    }
    if (save_pending_) fail("--save-state-at time was not reached");
    return RunResult{};
}

// The next point the integrator must stop on: the stop time, a sample hit, an input's landing
// time, the save time, or just past a crossing located exactly on zero.
double Loop::next_stop(double t) const {
    double tb = opt_.stop;
    for (const size_t j : discrete_) tb = std::min(tb, tasks_[j].next_time());
    if (const auto b = std::upper_bound(landings_.begin(), landings_.end(), t);
        b != landings_.end())
        tb = std::min(tb, *b);
    if (save_pending_ && *opt_.save_at > t) tb = std::min(tb, *opt_.save_at);
    if (zero_pending_) tb = std::min(tb, t + 1e-12 * std::max(1.0, std::fabs(t)));
    return tb;
}

// From t toward the stop tb, into step_: an integrator step, or no step at all for a stop a
// rounding error away (a save or input time that is a few ulps off a sample hit), which is taken
// where it stands: the solver cannot step that short and the states would not move.
void Loop::advance(IdaIntegrator& integ, double t, double tb) {
    StepResult& r = step_;
    if (tb - t <= shortest_step(std::max(std::fabs(t), std::fabs(tb)))) {
        r.t = tb;
        r.at_stop = true;
        note_row_jump(tb);
        crossings_where_it_stands(tb, r);
        return;
    }
    try {
        if (at_breakpoint(tb)) left_limit_at_ = tb;
        integ.step(tb, r);
        // The stops taken where they stood (above) leave the integrator that far behind t: a
        // step shorter than that ends behind t and, like one too short to move t, takes the run
        // nowhere.
        if (r.t < t) r.t = t;
        left_limit_at_ = std::numeric_limits<double>::quiet_NaN();
        // A stop the solver gives from where it stands, within its rounding of that point
        // (which grows with its step), had no root check either.
        if (r.stood) {
            note_row_jump(tb);
            crossings_where_it_stands(tb, r);
        } else {
            stepped_to_ = r.t;
        }
    } catch (const std::runtime_error& e) {
        step_failed(integ, t, e);
    }
    // The bound is on the integrator's steps, as --stats counts them: a stop taken where it
    // stands, or the rest of a step returned after a crossing within it, takes none.
    if (integ.steps() > opt_.max_steps) {
        fail("stopped at t = " + number_text(t) + " after " + std::to_string(opt_.max_steps) +
             " steps, short of the stop time " + number_text(opt_.stop) +
             ": the run takes more steps than --max-steps allows");
    }
}

// Rates too large for the solver (from an input jump, say, or an input's rate) are told as such,
// and a run from a restored state names its file.
void Loop::step_failed(const IdaIntegrator& integ, double t, const std::runtime_error& e) {
    left_limit_at_ = std::numeric_limits<double>::quiet_NaN();
    std::string why = rates_too_large(t, false, integ.rates());
    if (why.empty()) why = e.what();
    fail(why + restored_from());
}

// A restart of a run from a restored state that failed (its consistent start from states far
// outside the block's range, say) names the file as a failed step does.
void Loop::restart_failed(const std::runtime_error& e) {
    reuse_outputs_ = false;
    throw std::runtime_error(e.what() + restored_from());
}

// Where the run went on from a restored SimState, its file and time, for a failure's message.
std::string Loop::restored_from() const {
    if (opt_.restore_file.empty()) return "";
    return " (the run went on from SimState file " + quote_path(opt_.restore_file) +
           ", saved at t = " + number_text(start_t_) + ")";
}

// A signal that left zero within the step: the event lies where it left, before any crossing
// located later in the step, and before an input jump at the step's end, which the search looks
// up to as the integrator did (a signal the jump alone moves off zero is the jump's event step).
void Loop::take_departure(IdaIntegrator& integ, double& t, StepEnd& e) {
    if (!(t > e.before) || zero_pending_) return;
    if (jump_due(t)) left_limit_at_ = t;
    const double td = departure(integ, e.before, t);
    left_limit_at_ = std::numeric_limits<double>::quiet_NaN();
    if (std::isnan(td)) return;
    step_.at_stop = step_.at_stop && td == t;
    std::fill(step_.roots.begin(), step_.roots.end(), 0);
    t = td;
    e.restart = e.event_step = e.departure_step = true;
    ++events_;
}

// The integrator never passes its stop, so a hit (or the save time) at or before t is one it
// stopped on, also when a crossing located exactly there was its reason to stop.
bool Loop::hit_due(double t) const {
    bool due = false;
    for (const size_t j : discrete_)
        if (tasks_[j].next_time() <= t) due = true;
    if (save_pending_ && *opt_.save_at <= t) due = true;
    return due;
}

// A step below the resolution of t leaves t where it stood, where nothing new is due: the
// integrator goes on (its step grows) without another major step or restart there. A step that
// its error test keeps there (an input that rises by a volt within picoseconds) would never move
// t again: the run ends where it stalls, not at --max-steps.
bool Loop::stands_still(double t, const StepEnd& e) {
    if (t == e.before && !step_.at_stop && !step_.any_root() && !e.hit_due && !zero_pending_ &&
        !jump_due(t)) {
        if (++still_ == kStillSteps) {
            fail("stopped at t = " + number_text(t) + ": " + std::to_string(kStillSteps) +
                 " steps in a row were shorter than the spacing of times there, so that t "
                 "could not move on; the block's inputs or states change faster than the "
                 "tolerances let the integrator follow");
        }
        return true;
    }
    still_ = 0;
    return false;
}

// Which located crossings count, by each signal's event mask. A crossing that no mask bit takes
// is no event: the integrator simply goes on, and this gives false.
bool Loop::take_crossings(IdaIntegrator& integ, double& t, StepEnd& e) {
    StepResult& r = step_;
    if (r.any_root()) {
        sample_signals(t, znow_);
        const bool departure_pending = weigh_crossings(t, e);
        if (!e.restart && departure_pending) look_past_crossing(integ, t, e);
        if (e.restart) ++events_;
        e.event_step = e.restart;
        // A crossing located on an input breakpoint still takes the input's jump there, and
        // one located at the stop time the major step that ends the run.
        const bool at_break = jump_due(t);
        if (!e.restart && !r.at_stop && !e.hit_due && !at_break && t < opt_.stop) {
            // The integrator has already stepped past the crossing: it goes on from it.
            if (zero_pending_ || e.on_zero) restart_integrator(integ, t, 0.0);
            return false;
        }
    } else if (zero_pending_) {
        sample_signals(t, znow_);
        for (size_t i = 0; i < masks_.size(); ++i)
            if (zc_transition(zprev_[i], znow_[i], 0) & masks_[i]) e.restart = true;
        if (e.restart) ++events_;
        e.event_step = e.restart;
    }
    zero_pending_ = zero_pending_ && !r.at_stop && !e.restart && r.any_root();
    return true;
}

// The located crossings at t against the signals at the last major step: an event where a
// mask takes the transition; true where one landed exactly on zero with a mask that takes only
// the departure from zero.
bool Loop::weigh_crossings(double t, StepEnd& e) {
    const StepResult& r = step_;
    bool departure_pending = false;
    // The solver's look past a point for a signal on zero there: its root tolerance, the same
    // round-off within which it takes a stop as reached, over t and the step.
    const double look = stop_reached_within(std::fabs(e.before) + (t - e.before));
    for (size_t i = 0; i < masks_.size(); ++i) {
        if (r.roots[i] == 0) continue;
        // A step shorter than the integrator's look just past the point it started from (a
        // transient faster than the resolution of t, which leaves t where it stood or moves it
        // a few units in the last place) that finds the signal still exactly on zero, where the
        // last major step left it, crossed nothing: the root report comes from that look, which
        // the step has not reached. The solver, going on from there, fails where the signal
        // rests on zero just past it: it restarts, as past a crossing no mask takes.
        if (t - e.before <= look && zprev_[i] == 0.0 && znow_[i] == 0.0) {
            e.on_zero = true;
            continue;
        }
        if (zc_transition(zprev_[i], znow_[i], r.roots[i]) & masks_[i])
            e.restart = true;
        else if (znow_[i] == 0.0 && (masks_[i] & departure_bits(r.roots[i])) != 0)
            departure_pending = true;
        else if (znow_[i] == 0.0)
            e.on_zero = true;
    }
    return departure_pending;
}

// A crossing that lands exactly on zero where the mask takes only the departure from zero (a
// strict threshold, mask 29): the integrator will not report the departure, so the signal just
// after the crossing (within the step just taken) shows the side it leaves to; the event is
// there when it takes the mask.
void Loop::look_past_crossing(IdaIntegrator& integ, double& t, StepEnd& e) {
    const StepResult& r = step_;
    const double tn = t + 1e-10 * std::max(1.0, std::fabs(t));
    std::copy(states_, states_ + n_, at_root_.begin());
    if (!(tn < e.stop && integ.interpolate(tn))) {
        zero_pending_ = true;
        return;
    }
    sample_signals(tn, znow_);
    for (size_t i = 0; i < masks_.size(); ++i)
        if (zc_transition(zprev_[i], znow_[i], 0) & masks_[i]) e.restart = true;
    if (e.restart) {
        t = tn;
        return;
    }
    std::copy(at_root_.begin(), at_root_.end(), states_);
    // Still exactly on zero there (a signal that creeps through its threshold): the solver,
    // asked to go on from the crossing, finds the signal on zero at it and just past it, and
    // fails the step. A restart there and the step just past it decide, as where it cannot look.
    for (size_t i = 0; i < masks_.size(); ++i)
        if (r.roots[i] != 0 && znow_[i] == 0.0 && (masks_[i] & departure_bits(r.roots[i])) != 0)
            zero_pending_ = true;
    // Off zero there in a transition the mask does not take (one that takes the departure from
    // zero but not the crossing): no event, but the solver may still find the signal on zero
    // just past the crossing.
    e.on_zero = !zero_pending_;
}

// The major step at the end of an integrator step, with what comes before it (a projection,
// the sample hits, an input's jump) and after it (the save, the restart).
void Loop::major_step_at(IdaIntegrator& integ, double t, StepEnd& e) {
    const bool jump = jump_due(t);
    const bool project_late = project_first(t, jump, e);
    const bool sample_hit = take_hits(t);
    if (jump) {
        e.restart = e.fresh = e.event_step = true;
        jump_taken_ = t;
    }
    // The event flag is on for an event step's major pass alone. A discrete update may change
    // the forcing: compare what the integrator sees at (t, x) across the step, unless it
    // restarts anyway.
    if (e.event_step) tg_.set_event_step(true);
    const Change change = major_step(t, hits_, sample_hit && !e.restart, project_late);
    if (e.event_step) tg_.set_event_step(false);
    // Outputs taken while the event flag was on may have re-initialised: not to be reused.
    if (e.event_step) outputs_fresh_ = false;
    if (change == Change::Forcing) e.fresh = true;
    e.restart = e.restart || change != Change::None;
    note_held_zeros(e.departure_step);
    // A crossing located exactly on zero at a sample hit that nothing else restarts the solver
    // for: as where it is no stop, the solver cannot go on from it, and the step just past it
    // decides.
    if ((zero_pending_ || e.on_zero) && !e.restart) e.restart = e.fresh = true;
    if (save_pending_ && *opt_.save_at <= t) save_here(t, e);
    restart_after(integ, t, e);
}

// The projection reads the outputs of the states it corrects. Where no minor-step outputs at
// this point stand (a block without zero-crossing signals has no root check there) and the step
// is a plain one, the major step's outputs at the same point serve: the block projects right
// after them, and takes them again only when it moved (this gives true: the major step
// projects). Else the minor-step outputs at this point serve when the block's last call was
// that pass (the integrator's root check at the end of a step usually is): a second one with
// the same time, states and inputs gives the same outputs. Not at an input's jump: the root
// check there took the inputs before it.
bool Loop::project_first(double t, bool jump, StepEnd& e) {
    if (!projects_) return false;
    const bool fresh_here = outputs_stand(t, states_);
    if (!e.restart && !e.hit_due && !jump && !fresh_here) return true;
    std::copy(states_, states_ + n_, before_.begin());
    if (!fresh_here) check(evaluate_outputs(t, states_));
    outputs_fresh_ = false;
    check(tg_.projection());
    if (std::memcmp(before_.data(), states_, sizeof(double) * static_cast<size_t>(n_)) != 0)
        e.restart = true;
    return false;
}

// The discrete tasks that hit at t, into hits_; whether any does.
bool Loop::take_hits(double t) {
    bool sample_hit = false;
    for (const size_t j : discrete_) {
        Task& task = tasks_[j];
        hits_[j] = task.next_time() <= t;
        if (hits_[j]) {
            ++task.next_k;
            sample_hit = true;
        }
    }
    return sample_hit;
}

// The SimState saved after the major step at the save time. A run restored from here knows
// nothing of held signals, nor of a crossing located exactly on zero here: it finds such a
// signal resting on zero and looks for its departure. Neither does this one.
void Loop::save_here(double t, StepEnd& e) {
    save(t);
    save_pending_ = false;
    e.restart = e.fresh = true;
    stepped_to_ = -std::numeric_limits<double>::infinity();
    std::fill(holds_zero_.begin(), holds_zero_.end(), 0);
    any_held_ = false;
    zero_pending_ = false;
}

// Restarts for events, resets and projections start from twice the last step (an event's cut
// to the solver's own bound from the derivatives, see IdaIntegrator::restart): a projection
// that moves the states after every step would otherwise start each step from the solver's tiny
// first-step estimate, and the last step alone would keep it there, as a fresh start returns
// before it grows its step. Too large a first step is cut by the solver's error test. Input
// jumps and changed forcing start from the solver's own estimate, and so does the save point: a
// run restored from the saved state starts there afresh, and takes exactly the steps of the run
// that saved it.
void Loop::restart_after(IdaIntegrator& integ, double t, const StepEnd& e) {
    if (e.restart && e.event_step) {
        event_t_ = t;
        event_x_.assign(states_, states_ + n_);
    }
    if (e.restart && t < opt_.stop)
        restart_integrator(integ, t, e.fresh ? 0.0 : 2.0 * integ.last_step(), e.event_step);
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
    } catch (const loop_detail::InputRefused& e) {
        res.ok = false;
        res.input_refused = true;
        res.error = e.what();
    } catch (const loop_detail::SaveFailed& e) {
        res.ok = false;
        res.save_failed = true;
        res.error = e.what();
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
