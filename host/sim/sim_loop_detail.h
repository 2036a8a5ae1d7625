#pragma once
// The simulation loop's parts, shared by its two sources and nothing else: the block's rates as
// tasks, and the loop, which is also the system the integrator integrates (its minor-step
// passes, and the reuse of a pass at the same point). The run's start is in sim_loop_start.cpp,
// its steps in sim_loop.cpp; the major step, the CSV rows and the SimState file in
// sim_loop_major.cpp.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/mx.h"
#include "host/sim/sim_loop.h"

namespace msp::sim::loop_detail {

// A run stopped because the SimState file to restore was refused.
struct InputRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A run stopped at the save time because the SimState file could not be written.
struct SaveFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ArrayDeleter {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};

// Rate kinds of the block's sample times.
enum class RateKind { Continuous, Discrete, Constant };

struct Task {
    RateKind kind = RateKind::Continuous;
    double period = 0.0, offset = 0.0;
    long long next_k = 0;  // discrete: the next hit is next_k * period + offset
    double next_time() const { return static_cast<double>(next_k) * period + offset; }
};

// Smallest k whose hit lies at or after t (strictly after when `after`).
inline long long first_hit(const Task& task, double t, bool after) {
    long long k = static_cast<long long>(std::ceil((t - task.offset) / task.period));
    if (k < 0) k = 0;
    auto hit = [&](long long j) { return static_cast<double>(j) * task.period + task.offset; };
    while (k > 0 && (after ? hit(k - 1) > t : hit(k - 1) >= t)) --k;
    while (after ? hit(k) <= t : hit(k) < t) ++k;
    return k;
}

class Loop : public DaeSystem {
public:
    Loop(SimTarget& tg, const InputSet& in, const RunOptions& opt, std::FILE* out)
        : tg_(tg), states_(tg.states()), in_(in), opt_(opt), out_(out) {
        n_ = tg.state_count();
        u_.assign(static_cast<size_t>(std::max(tg.input_count(), 0)), 0.0);
        probe_u_ = u_;
        row_.assign(static_cast<size_t>(std::max(tg.output_count(), 0)), 0.0);
        for (const SampleTime& st : tg.sample_times()) {
            Task task;
            task.period = st.period;
            task.offset = st.offset;
            if (std::isinf(st.period)) {
                task.kind = RateKind::Constant;
            } else if (st.period > 0.0) {
                task.kind = RateKind::Discrete;
            } else {
                task.kind = RateKind::Continuous;  // continuous or fixed in minor step
            }
            tasks_.push_back(task);
        }
        if (tasks_.empty()) tasks_.push_back(Task{});
        for (size_t j = 0; j < tasks_.size(); ++j)
            if (tasks_[j].kind == RateKind::Discrete) discrete_.push_back(j);
        masks_ = tg.zc_masks();
        zprev_.assign(masks_.size(), 0.0);
        signals_.assign(masks_.size(), 0.0);
        znow_.assign(masks_.size(), 0.0);
        departing_.assign(masks_.size(), 0);
        probe_departing_.assign(masks_.size(), 0);
        holds_zero_.assign(masks_.size(), 0);
        no_hits_.assign(tasks_.size(), 0);
        breakpoints_ = in.breakpoints();
        landings_ = in.landing_times();
        before_.assign(static_cast<size_t>(n_), 0.0);
        outputs_x_.assign(static_cast<size_t>(n_), 0.0);
        at_root_.assign(static_cast<size_t>(n_), 0.0);
        rates_.assign(static_cast<size_t>(n_), 0.0);
        mass_form_ = tg.has_mass_matrix();
        projects_ = tg.has_projection();
        if (mass_form_) mass_.assign(static_cast<size_t>(n_) * n_, 0.0);
        for (View* v : {&seen_before_, &seen_after_}) {
            v->f.assign(static_cast<size_t>(n_), 0.0);
            if (mass_form_) v->m.assign(static_cast<size_t>(n_) * n_, 0.0);
            v->z.assign(masks_.size(), 0.0);
        }
    }

    // DaeSystem
    int state_count() const override { return n_; }
    bool rhs(double t, const double* x, double* f) override {
        // Only a restart (and the check of the rates, before the start or after a failed step)
        // asks for rates where the block may just have been evaluated; the solver's own
        // iterations need not look. There the rates of that evaluation, taken after the same
        // outputs, serve again.
        if (!(reuse_outputs_ ? minor_outputs(t, x) : evaluate_outputs(t, x))) return false;
        return kept_or_full_rates(f);
    }
    // Jacobian columns of a block in mass-matrix form: the forcing alone at each moved point,
    // the block allowed to correct its full evaluation at the residual's point to first order
    // (the inputs there stand). The rates of a block without a mass matrix have no such
    // correction, and at a moved point they may hang on outputs that its outputs pass computes
    // from the states: those columns take the full pass. So does a mass matrix that moves.
    bool cheap_columns() const override {
        return n_ > 0 && mass_form_ && tg_.mass_matrix_constant();
    }
    bool begin_columns(double t, const double* x0) override {
        if (!(rates_kept_ && fresh_at(t, x0))) {
            column_f_.resize(static_cast<size_t>(n_));
            if (!rhs(t, x0, column_f_.data())) return false;
        }
        tg_.set_linearised(true);
        return true;
    }
    bool rhs_column(double, const double* x, double* f) override {
        std::memcpy(states_, x, sizeof(double) * static_cast<size_t>(n_));
        return tg_.forcing(f);
    }
    void end_columns() override {
        tg_.set_linearised(false);
        std::memcpy(states_, outputs_x_.data(), sizeof(double) * static_cast<size_t>(n_));
    }
    bool has_mass_matrix() const override { return mass_form_; }
    bool mass_matrix_constant() const override { return tg_.mass_matrix_constant(); }
    // The integrator asks for M right after f at the same (t, x): the outputs of that minor
    // step stand, unless another call on the block came in between.
    bool mass_matrix(double t, const double* x, double* m) override {
        if (!fresh_at(t, x) && !evaluate_outputs(t, x)) return false;
        return kept_or_full_mass(m);
    }
    int root_count() const override { return static_cast<int>(masks_.size()); }
    bool roots(double t, const double* x, double* g) override {
        return minor_outputs(t, x) && signals(g);
    }
    std::string failure_text() const override { return tg_.error_text(); }

    RunResult run();
    // What the run cost so far, also after it stopped with an error.
    long major_steps() const { return major_steps_; }
    RunStats stats() const {
        RunStats s;
        if (integ_) static_cast<IntegratorStats&>(s) = integ_->stats();
        s.events = events_;
        s.calls = tg_.call_counts();
        return s;
    }

private:
    // Minor-step outputs at (t, x): the states go into the block's own array first.
    bool evaluate_outputs(double t, const double* x) {
        if (x != states_ && n_ > 0)
            std::memcpy(states_, x, sizeof(double) * static_cast<size_t>(n_));
        tg_.set_minor_context(t, no_hits_);
        // Up to an input's jump the integrator sees the input before it.
        inputs_at(t == left_limit_at_ ? std::nextafter(t, -INFINITY) : t);
        outputs_t_ = t;
        rates_kept_ = mass_kept_ = signals_kept_ = false;
        if (n_ > 0)
            std::memcpy(outputs_x_.data(), states_, sizeof(double) * static_cast<size_t>(n_));
        outputs_fresh_ = tg_.outputs();
        return outputs_fresh_;
    }
    // The rates (the forcing where there is a mass matrix) and the mass matrix after the last
    // minor-step outputs pass, at its point: those taken there already, else taken in full and
    // kept. A restart, and a sample hit's look at the point of the integrator's last residual,
    // ask again where nothing has changed.
    bool kept_or_full_rates(double* f) {
        if (rates_kept_) {
            std::copy(rates_.begin(), rates_.end(), f);
            return true;
        }
        rates_kept_ = mass_form_ ? tg_.forcing(f) : tg_.derivatives(f);
        if (rates_kept_) std::copy(f, f + n_, rates_.begin());
        return rates_kept_;
    }
    // The zero-crossing signals after the last minor-step outputs pass (every caller takes that
    // pass first, and a new one drops the kept signals): a sample hit and a located crossing
    // look at the point of the integrator's last root check.
    bool signals(double* z) {
        if (signals_kept_) {
            std::copy(signals_.begin(), signals_.end(), z);
            return true;
        }
        if (!tg_.zero_crossings(z)) return false;
        std::copy(z, z + masks_.size(), signals_.begin());
        signals_kept_ = true;
        return true;
    }
    bool kept_or_full_mass(double* m) {
        if (mass_kept_) {
            std::copy(mass_.begin(), mass_.end(), m);
            return true;
        }
        mass_kept_ = tg_.mass_matrix(m);
        if (mass_kept_) std::copy(m, m + mass_.size(), mass_.begin());
        return mass_kept_;
    }
    // The inputs at time tq into u_ and the block's input ports, unless they are there already:
    // a Jacobian's columns, and the passes of a restart or a sample hit, ask at one time again
    // and again. Only the loop writes the ports, so they hold u_ as it was last handed over.
    void inputs_at(double tq) {
        if (tq == u_time_) return;
        in_.values(tq, u_.data());
        u_time_ = tq;
        tg_.set_inputs(u_.data());
    }
    // Whether the block's last call was a minor-step outputs pass at exactly (t, x).
    bool fresh_at(double t, const double* x) const {
        return outputs_fresh_ && t == outputs_t_ &&
               (n_ == 0 ||
                std::memcmp(outputs_x_.data(), x, sizeof(double) * static_cast<size_t>(n_)) == 0);
    }
    // Whether a minor-step outputs pass at (t, x) would repeat the block's last call but for the
    // calls since that leave outputs and states alone (rates, mass matrix, zero crossings): the
    // same time, states and inputs.
    bool outputs_stand(double t, const double* x) {
        if (!fresh_at(t, x)) return false;
        const double tq = t == left_limit_at_ ? std::nextafter(t, -INFINITY) : t;
        if (tq == u_time_) return true;
        in_.values(tq, probe_u_.data());
        return u_.empty() ||
               std::memcmp(probe_u_.data(), u_.data(), sizeof(double) * u_.size()) == 0;
    }
    // Minor-step outputs at (t, x), unless they would repeat the last pass (see outputs_stand):
    // a restart asks for the rates, and the integrator for the signals, where the block has just
    // been evaluated, and a sample hit looks at the point of the integrator's last root check.
    bool minor_outputs(double t, const double* x) {
        if (!outputs_stand(t, x)) return evaluate_outputs(t, x);
        if (x != states_ && n_ > 0)
            std::memcpy(states_, x, sizeof(double) * static_cast<size_t>(n_));
        return true;
    }
    void restart_integrator(IdaIntegrator& integ, double t, double first_step = 0.0,
                            bool bounded = false) {
        reuse_outputs_ = true;
        try {
            integ.restart(t, first_step, bounded);
        } catch (const std::runtime_error& e) {
            if (opt_.restore_file.empty()) throw;
            restart_failed(e);
        }
        reuse_outputs_ = false;
    }
    // Whether a discrete task hits in a major step with these hits.
    bool any_discrete_hit(const std::vector<int>& hits) const {
        for (const size_t j : discrete_)
            if (hits[j] != 0) return true;
        return false;
    }
    void fail(const std::string& text) { throw std::runtime_error(text); }
    // The SimState file to restore does not fit the run: an input refused, not a run failed.
    [[noreturn]] void refuse(const std::string& text) { throw InputRefused(text); }
    // Inline, with the failure out of line: every module call of the loop is checked.
    void check(bool ok) {
        if (!ok) fail_with_block_error();
    }
    [[gnu::noinline, gnu::cold]] void fail_with_block_error() { fail(tg_.error_text()); }
    void publish_next_hit() {
        double tn = opt_.stop;
        int tid = 0;
        for (const size_t j : discrete_) {
            if (tasks_[j].next_time() < tn) {
                tn = tasks_[j].next_time();
                tid = static_cast<int>(j);
            }
        }
        tg_.set_next_hit(tn, tid);
    }
    void sample_signals(double t, std::vector<double>& z) {
        if (z.empty()) return;
        check(minor_outputs(t, states_));
        check(signals(z.data()));
    }
    // What the integrator sees at (t, x) in a minor step: the forcing, the mass matrix where
    // there is one, and the zero-crossing signals.
    struct View {
        std::vector<double> f, m, z;
        bool operator==(const View& o) const {
            return same_bits(f, o.f) && same_bits(m, o.m) && same_bits(z, o.z);
        }
        static bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
            return a.empty() || std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
        }
    };
    void look(double t, View& v) {
        check(minor_outputs(t, states_));
        if (n_ > 0) check(kept_or_full_rates(v.f.data()));
        if (!v.m.empty()) check(kept_or_full_mass(v.m.data()));
        if (!v.z.empty()) check(signals(v.z.data()));
    }
    // The run's start (sim_loop_start.cpp): the integrator with the run's step cap, the first
    // major step or the restored SimState, and the refusal of a stop the run cannot reach.
    IdaIntegrator& make_integrator();
    double sine_step_cap() const;
    double start();
    void refuse_unreachable_stop(double t0);

    // The run's steps (sim_loop.cpp). What the end of an integrator step calls for.
    struct StepEnd {
        double before = 0.0;  // where the step started
        double stop = 0.0;    // the stop it was given
        bool restart = false;
        // A located event or an input jump: the block re-initialises at this major step.
        bool event_step = false;
        // A fresh restart starts from the solver's own first-step estimate.
        bool fresh = false;
        bool departure_step = false;
        bool hit_due = false;  // a sample hit or the save time at or before the step's end
        // A signal on zero at a located crossing that neither makes an event nor waits for its
        // departure (a mask that takes nothing): the solver, going on from the crossing, fails
        // where the signal still rests on zero just past it; a restart lets it pass.
        bool on_zero = false;
    };
    // The steps of one integrator step, each called once a step: inlined into the run (and only
    // sim_loop.cpp calls them), so that naming them costs the step no calls.
    [[gnu::always_inline]] inline double next_stop(double t) const;
    [[gnu::always_inline]] inline void advance(IdaIntegrator& integ, double t, double tb);
    void step_failed(const IdaIntegrator& integ, double t, const std::runtime_error& e);
    [[noreturn, gnu::cold]] void restart_failed(const std::runtime_error& e);
    std::string restored_from() const;
    [[gnu::always_inline]] inline void take_departure(IdaIntegrator& integ, double& t, StepEnd& e);
    [[gnu::always_inline]] inline bool hit_due(double t) const;
    [[gnu::always_inline]] inline bool stands_still(double t, const StepEnd& e);
    [[gnu::always_inline]] inline bool take_crossings(IdaIntegrator& integ, double& t, StepEnd& e);
    bool weigh_crossings(double t, StepEnd& e);
    void look_past_crossing(IdaIntegrator& integ, double& t, StepEnd& e);
    [[gnu::always_inline]] inline bool project_first(double t, bool jump, StepEnd& e);
    [[gnu::always_inline]] inline bool take_hits(double t);
    [[gnu::always_inline]] inline void major_step_at(IdaIntegrator& integ, double t, StepEnd& e);
    void save_here(double t, StepEnd& e);
    [[gnu::always_inline]] inline void restart_after(IdaIntegrator& integ, double t,
                                                     const StepEnd& e);

    // Why a major step makes the integrator restart.
    enum class Change { None, States, Forcing };
    // One major step at t. States: a reset request, a mode change or states the step (or the
    // projection after its outputs, with `project`) moved. Forcing (only looked for with
    // `compare`): the view at (t, x) differs across the step.
    Change major_step(double t, const std::vector<int>& hits, bool compare, bool project = false);
    // Where a signal resting on zero at the last major step left it (see sim_loop.cpp).
    double departure(IdaIntegrator& integ, double from, double t);
    // Whether signal i rests exactly on zero at the last major step, not held there by the
    // block, with a mask that takes a departure from zero.
    bool resting(size_t i) const {
        return zprev_[i] == 0.0 && holds_zero_[i] == 0 &&
               (masks_[i] & (kZcZeroToPos | kZcZeroToNeg)) != 0;
    }
    bool departed(std::vector<char>& which) const;
    // The crossings since the last major step at a stop reached without a root check, into r.
    void crossings_where_it_stands(double tb, StepResult& r);
    void note_held_zeros(bool departure_event);
    void write_header();
    void write_row(double t);
    void check_written() {
        if (std::ferror(out_)) fail(std::string(kOutputWriteFailed) + ": " + std::strerror(errno));
    }
    void save(double t);
    void restore_checked(double time, std::unique_ptr<mxArray, ArrayDeleter> value);
    std::string rates_too_large(double t, bool restored, const double* integrated = nullptr);

    SimTarget& tg_;
    double* const states_;  // the block's state array, fixed for the run: asked once
    const InputSet& in_;
    const RunOptions& opt_;
    std::FILE* out_;
    int n_ = 0;
    std::vector<double> u_;
    double u_time_ = std::numeric_limits<double>::quiet_NaN();  // the time u_ holds the inputs at
    std::vector<Task> tasks_;
    // The discrete tasks, in order: the others' hits never change, and a step looks at these.
    std::vector<size_t> discrete_;
    std::vector<int> masks_;
    std::vector<double> zprev_, znow_;
    // The signals whose departure from zero an event was placed at, and those the block put
    // back on zero at such an event: it holds them there (a position clamped at a limit), and
    // their drift off it by rounding errors is no departure until they leave zero at a major step.
    std::vector<char> departing_, probe_departing_, holds_zero_;
    bool any_held_ = false;  // any of holds_zero_ set
    std::vector<int> no_hits_;
    std::vector<double> breakpoints_;
    // The inputs' times the integrator lands on (their jumps included).
    std::vector<double> landings_;
    std::vector<double> row_;      // a major step's outputs, as its CSV row writes them
    std::vector<double> before_;   // states before a major step or projection
    std::vector<double> at_root_;  // states at a located crossing, or at a step's end
    // The last minor-step outputs pass: its (t, x), and whether it is the block's last call.
    double outputs_t_ = 0.0;
    std::vector<double> outputs_x_;
    std::vector<double> probe_u_;  // inputs to compare with those of that pass (u_ while fresh)
    bool outputs_fresh_ = false;
    bool reuse_outputs_ = false;  // within a restart or the check of the rates
    // The rates were evaluated in full after that pass, at its point, and are held in rates_
    // (the mass matrix likewise in mass_).
    bool rates_kept_ = false, mass_kept_ = false;
    std::vector<double> rates_, mass_;
    // The block's mass-matrix form and whether it projects, fixed for the run: asked once.
    bool mass_form_ = false;
    bool projects_ = false;
    bool signals_kept_ = false;  // the signals were taken after that pass, into signals_
    std::vector<double> signals_;
    std::vector<double> column_f_;
    View seen_before_, seen_after_;
    StepResult step_;
    // Where the run started: the restored SimState's time, else 0.
    double start_t_ = 0.0;
    double max_step_ = 0.0;  // the integrator's step bound (0: none)
    // The rates that hit at the next major step: a continuous rate at every one, a constant one
    // never; the discrete tasks' hits are set at each step.
    std::vector<int> hits_;
    bool save_pending_ = false;  // --save-state-at is yet to come
    // A crossing located exactly on zero that the integrator cannot look just past (it stopped
    // there), or where the signal still rests on zero just past it (it creeps through): the next
    // step ends just past it, where its sign tells whether it was an event; still on zero there,
    // the major step there leaves it resting, and its departure is looked for from there.
    bool zero_pending_ = false;
    // Integrator steps in a row that left t where it stood (see stands_still).
    int still_ = 0;
    long major_steps_ = 0;
    long events_ = 0;
    // The end of the integrator's current stretch when an input jumps there (else NaN).
    double left_limit_at_ = std::numeric_limits<double>::quiet_NaN();
    // The input breakpoint whose jump the run has taken last, from the start time on (a jump
    // there is behind the run): a step that returns at the same time must not take it again.
    double jump_taken_ = std::numeric_limits<double>::quiet_NaN();
    bool jump_due(double t) const {
        return t != jump_taken_ && (at_breakpoint(t) || t == row_jump_at_);
    }
    // Where the integrator's last step ended (minus infinity before the first one, and from a
    // save on, which a run restored there knows nothing of), and a table's row that the run
    // reached with no step since the row before, with another value: a jump there that the
    // integrator never met, as at rows closer than the shortest step.
    double stepped_to_ = -std::numeric_limits<double>::infinity();
    double row_jump_at_ = std::numeric_limits<double>::quiet_NaN();
    // Notes such a row at tb, a stop just reached with no step.
    void note_row_jump(double tb) {
        if (!landings_.empty() && !jump_due(tb) && in_.row_change_since(stepped_to_, tb))
            row_jump_at_ = tb;
    }
    // Most runs have no input breakpoint: the test then costs no search.
    bool at_breakpoint(double t) const {
        return !breakpoints_.empty() &&
               std::binary_search(breakpoints_.begin(), breakpoints_.end(), t);
    }
    // Where the integrator restarted after the last event step: its time and states. A crossing
    // reported there again, with the states unmoved (and so the modes, which change only at
    // major steps), is the one already taken.
    double event_t_ = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> event_x_;
    bool at_last_event(double t) const {
        return t == event_t_ &&
               (n_ == 0 || std::memcmp(event_x_.data(), states_,
                                       sizeof(double) * static_cast<size_t>(n_)) == 0);
    }
    std::unique_ptr<IdaIntegrator> integ_;
};

}  // namespace msp::sim::loop_detail
