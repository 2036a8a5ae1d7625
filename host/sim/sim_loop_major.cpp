// The loop's major step, its CSV rows, and the SimState file it saves and restores.
#include <charconv>

#include "host/sim/sim_loop_detail.h"
#include "host/sim/simstate_file.h"

namespace msp::sim::loop_detail {

Loop::Change Loop::major_step(double t, const std::vector<int>& hits, bool compare, bool project) {
    if (compare) look(t, seen_before_);
    // The major pass and the update follow: no outputs before them stand after them.
    outputs_fresh_ = false;
    std::copy(states_, states_ + n_, before_.begin());
    tg_.set_context(t, true, hits);
    inputs_at(t);
    publish_next_hit();
    check(tg_.outputs());
    if (project) {
        // A minor-step call, as everywhere else; the row shows the states it leaves.
        tg_.set_minor_context(t, no_hits_);
        check(tg_.projection());
        tg_.set_context(t, true, hits);
        if (n_ > 0 &&
            std::memcmp(before_.data(), states_, sizeof(double) * static_cast<size_t>(n_)) != 0)
            check(tg_.outputs());
    }
    tg_.get_outputs(row_.data());
    check(tg_.update());
    ++major_steps_;
    write_row(t);
    bool restart = tg_.take_reset_request();
    if (n_ > 0 &&
        std::memcmp(before_.data(), states_, sizeof(double) * static_cast<size_t>(n_)) != 0)
        restart = true;
    if (compare && !restart) {
        look(t, seen_after_);
        std::copy(seen_after_.z.begin(), seen_after_.z.end(), zprev_.begin());
        return seen_after_ == seen_before_ ? Change::None : Change::Forcing;
    }
    if (restart || any_discrete_hit(hits)) {
        sample_signals(t, zprev_);
        return restart ? Change::States : Change::None;
    }
    // No state moved and no discrete update ran: the major outputs at this (t, x) stand, and
    // the signals need no outputs pass of their own.
    if (!zprev_.empty()) {
        tg_.set_minor_context(t, no_hits_);
        check(tg_.zero_crossings(zprev_.data()));
    }
    return Change::None;
}

void Loop::write_header() {
    std::fputs("time [s]", out_);
    for (int k = 0; k < tg_.output_count(); ++k)
        std::fprintf(out_, ",out%d [%s]", k, tg_.output_unit(k).c_str());
    std::fputc('\n', out_);
    check_written();
}

// Each value as printf's "%.17g" writes it (C++ defines to_chars with a precision to match it),
// formatted without printf's per-call parsing and locking: a row is written at every major step.
void Loop::write_row(double t) {
    char line[32 * 8];
    char* const end = line + sizeof line;
    char* p = std::to_chars(line, end, t, std::chars_format::general, 17).ptr;
    for (double y : row_) {
        if (end - p < 32) {
            std::fwrite(line, 1, static_cast<size_t>(p - line), out_);
            p = line;
        }
        *p++ = ',';
        p = std::to_chars(p, end, y, std::chars_format::general, 17).ptr;
    }
    *p++ = '\n';
    std::fwrite(line, 1, static_cast<size_t>(p - line), out_);
    check_written();
}

void Loop::save(double t) {
    outputs_fresh_ = false;
    const mxArray* v = tg_.get_simstate();
    if (!v) fail("the block gave no SimState: " + tg_.error_text());
    SimStateFile f;
    f.identity = opt_.identity;
    f.time = t;
    f.value = const_cast<mxArray*>(v);
    try {
        write_simstate_file(opt_.save_file, f);
    } catch (const std::runtime_error& e) {
        throw SaveFailed(e.what());
    }
}

// Checks the file's time against the start and stop times, takes over the SimState read from
// the file, then checks the time against the next sample hit the SimState carries: a time the
// value was not saved at would run the block from a moment it never had.
void Loop::restore_checked(double time, std::unique_ptr<mxArray, ArrayDeleter> value) {
    const std::string file = "SimState file " + quote_path(opt_.restore_file);
    if (!(time >= 0.0))
        refuse(file + " holds the time " + number_text(time) + ", before the start time 0");
    if (!(time < opt_.stop)) {
        refuse(file + " holds the time " + number_text(time) + ", at or after the stop time " +
               number_text(opt_.stop));
    }
    // No run of the block gets to a time where a rate's period is no longer than the shortest
    // step that moves t there: its hits would be taken where they stand, with the states
    // standing still, or fall together, and past 2^63 periods not even be counted. Nor to one
    // where the period lies within the distance the solver takes a stop as reached: each hit
    // would be reached without a step, the states extrapolated from where the solver stands or
    // left where a shorter step took them (a lag restored at 1e14 s with a 0.1 s rate, moving
    // toward 1, ended at 1.67). Later times are held to the step bound by the hits left to the
    // stop.
    const double shortest = shortest_step(time);
    const double reached = stop_reached_within(time);
    for (const Task& task : tasks_) {
        if (task.kind != RateKind::Discrete) continue;
        if (!(task.period > shortest)) {
            refuse("the block's sample time of " + number_text(task.period) +
                   " s is no longer than the shortest step (" + number_text(shortest) +
                   " s) at the time " + number_text(time) + " of " + file +
                   ": its hits from there on cannot be stepped to");
        }
        if (!(task.period > reached)) {
            refuse("the block's sample time of " + number_text(task.period) +
                   " s is no longer than the integrator's round-off (" + number_text(reached) +
                   " s) at the time " + number_text(time) + " of " + file +
                   ": it would take its hits from there on as reached, without a step");
        }
    }
    // NaN until the block restores its next hit, so that a block that carries none is not held
    // to one.
    tg_.set_next_hit(std::numeric_limits<double>::quiet_NaN(), 0);
    outputs_fresh_ = false;
    // The block takes the state back at the time it was saved at, the run's start from here on:
    // the passes that settle its simulators run then, and a failure names that time.
    tg_.set_context(time, true, std::vector<int>(tasks_.size(), 0));
    if (!tg_.set_simstate(value.release()))
        refuse("restoring the SimState of " + file + " failed: " + tg_.error_text());
    double hit = std::numeric_limits<double>::infinity();
    for (Task& task : tasks_) {
        if (task.kind != RateKind::Discrete) continue;
        task.next_k = first_hit(task, time, true);
        hit = std::min(hit, task.next_time());
    }
    const auto next = tg_.next_hit();
    if (!next || std::isnan(next->first)) return;
    const auto [tn, tid] = *next;
    if (tid < 0 || static_cast<size_t>(tid) >= tasks_.size()) {
        refuse(file + ": the next sample hit names task " + std::to_string(tid) +
               ", but the block has " + std::to_string(tasks_.size()) + " rate(s)");
    }
    // Saved at t, the next hit lies after t and no later than the block's next hit after t
    // (earlier only when the saving run stopped first; at t when it stopped at t).
    if (!(tn >= time && tn <= hit)) {
        refuse(file + " holds the time " + number_text(time) +
               ", which does not fit its next sample hit " + number_text(tn) +
               (std::isfinite(hit)
                    ? " (the block's next hit after that time is " + number_text(hit) + ")"
                    : std::string()));
    }
}

// The integrator's error norm squares each rate over its tolerance: a rate beyond about 1e154
// times the tolerance overflows it, and the solver then fails with a text about its own step (or
// its stop time, where that overflow leaves it no first step). Such rates come from inputs or
// restored states far outside the block's range: this tells which, or gives "" when the rates at
// (t, the states) are fine or cannot be had. Where the integrator's own rates are given (with
// algebraic states, consistent rates, which may follow an input's rate where its value is
// small), those are looked at too.
std::string Loop::rates_too_large(double t, bool restored, const double* integrated) {
    if (n_ == 0) return "";
    std::vector<double> f(static_cast<size_t>(n_));
    reuse_outputs_ = true;
    const bool ok = rhs(t, states_, f.data());
    reuse_outputs_ = false;
    if (!ok) return "";
    const double* x = states_;
    for (const double* rates : {static_cast<const double*>(f.data()), integrated}) {
        if (rates == nullptr) continue;
        for (int i = 0; i < n_; ++i) {
            const double scaled = std::fabs(rates[i]) /
                                  (opt_.integrator.rtol * std::fabs(x[i]) + opt_.integrator.atol);
            if (std::isfinite(scaled * scaled)) continue;
            std::string why = "the block's derivatives at t = " + number_text(t) +
                              " are too large to integrate (state " + std::to_string(i) + " = " +
                              number_text(x[i]) + " changes at " + number_text(rates[i]) +
                              " per second)";
            const std::string inputs = in_.described(u_.data());
            if (restored) {
                why +=
                    " from the state restored from SimState file " + quote_path(opt_.restore_file);
            }
            if (!inputs.empty()) why += (restored ? " and " : " with ") + inputs;
            return why;
        }
    }
    return "";
}

}  // namespace msp::sim::loop_detail
