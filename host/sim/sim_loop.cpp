#include "host/sim/sim_loop.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "host/mx.h"
#include "host/sim/simstate_file.h"

namespace msp::sim {

namespace {
// The transitions that leave zero in a located crossing's direction.
int departure_bits(int direction) {
    return direction > 0 ? kZcZeroToPos | kZcNegToPos : kZcZeroToNeg | kZcPosToNeg;
}
}  // namespace

int zc_transition(double before, double after, int direction) {
    const int s0 = (before > 0) - (before < 0);
    const int s1 = (after > 0) - (after < 0);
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

namespace {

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
long long first_hit(const Task& task, double t, bool after) {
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
        : tg_(tg), in_(in), opt_(opt), out_(out) {
        n_ = tg.state_count();
        u_.assign(static_cast<size_t>(std::max(tg.input_count(), 0)), 0.0);
        probe_u_ = u_;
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
        masks_ = tg.zc_masks();
        zprev_.assign(masks_.size(), 0.0);
        znow_.assign(masks_.size(), 0.0);
        no_hits_.assign(tasks_.size(), 0);
        breakpoints_ = in.breakpoints();
        before_.assign(static_cast<size_t>(n_), 0.0);
        outputs_x_.assign(static_cast<size_t>(n_), 0.0);
        at_root_.assign(static_cast<size_t>(n_), 0.0);
        rates_.assign(static_cast<size_t>(n_), 0.0);
        if (tg.has_mass_matrix()) mass_.assign(static_cast<size_t>(n_) * n_, 0.0);
        for (View* v : {&seen_before_, &seen_after_}) {
            v->f.assign(static_cast<size_t>(n_), 0.0);
            if (tg.has_mass_matrix()) v->m.assign(static_cast<size_t>(n_) * n_, 0.0);
            v->z.assign(masks_.size(), 0.0);
        }
    }

    // DaeSystem
    int state_count() const override { return n_; }
    bool rhs(double t, const double* x, double* f) override {
        // Only a restart (and the check of the rates before the start) asks for rates where the
        // block may just have been evaluated; the solver's own iterations need not look. There
        // the rates of that evaluation, taken after the same outputs, serve again.
        if (!(reuse_outputs_ ? minor_outputs(t, x) : evaluate_outputs(t, x))) return false;
        return kept_or_full_rates(f);
    }
    // Jacobian columns of a block in mass-matrix form: the forcing alone at each moved point,
    // the block allowed to correct its full evaluation at the residual's point to first order
    // (the inputs there stand). The rates of a block without a mass matrix have no such
    // correction, and at a moved point they may hang on outputs that its outputs pass computes
    // from the states: those columns take the full pass. So does a mass matrix that moves.
    bool cheap_columns() const override {
        return n_ > 0 && tg_.has_mass_matrix() && tg_.mass_matrix_constant();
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
        std::memcpy(tg_.states(), x, sizeof(double) * static_cast<size_t>(n_));
        return tg_.forcing(f);
    }
    void end_columns() override {
        tg_.set_linearised(false);
        std::memcpy(tg_.states(), outputs_x_.data(), sizeof(double) * static_cast<size_t>(n_));
    }
    bool has_mass_matrix() const override { return tg_.has_mass_matrix(); }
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
        double* s = tg_.states();
        if (x != s && n_ > 0) std::memcpy(s, x, sizeof(double) * static_cast<size_t>(n_));
        tg_.set_context(t, false, no_hits_);
        // Up to an input's jump the integrator sees the input before it.
        inputs_at(t == left_limit_at_ ? std::nextafter(t, -INFINITY) : t);
        tg_.set_inputs(u_.data());
        outputs_t_ = t;
        rates_kept_ = mass_kept_ = signals_kept_ = false;
        if (n_ > 0) std::memcpy(outputs_x_.data(), s, sizeof(double) * static_cast<size_t>(n_));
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
        rates_kept_ = tg_.has_mass_matrix() ? tg_.forcing(f) : tg_.derivatives(f);
        if (rates_kept_) std::copy(f, f + n_, rates_.begin());
        return rates_kept_;
    }
    // The zero-crossing signals after the last minor-step outputs pass, while it stands: a
    // sample hit and a located crossing look at the point of the integrator's last root check.
    bool signals(double* z) {
        if (signals_kept_ && outputs_fresh_) {
            std::copy(signals_.begin(), signals_.end(), z);
            return true;
        }
        if (!tg_.zero_crossings(z)) return false;
        signals_.assign(z, z + masks_.size());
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
    // The inputs at time tq into u_, unless they are there already: a Jacobian's columns, and
    // the passes of a restart or a sample hit, ask at one time again and again.
    void inputs_at(double tq) {
        if (tq == u_time_) return;
        in_.values(tq, u_.data());
        u_time_ = tq;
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
        if (x != tg_.states() && n_ > 0)
            std::memcpy(tg_.states(), x, sizeof(double) * static_cast<size_t>(n_));
        return true;
    }
    // Minor-step outputs at (t, the block's states), unless the block's last call was an outputs
    // pass at exactly that point: the integrator's root check at the end of a step usually is; a
    // second minor-step outputs call with the same time, states and inputs gives the same outputs.
    bool outputs_at_states(double t) {
        return fresh_at(t, tg_.states()) || evaluate_outputs(t, tg_.states());
    }
    void restart_integrator(IdaIntegrator& integ, double t, double first_step = 0.0,
                            bool bounded = false) {
        reuse_outputs_ = true;
        integ.restart(t, first_step, bounded);
        reuse_outputs_ = false;
    }
    // Whether a discrete task hits in a major step with these hits.
    bool any_discrete_hit(const std::vector<int>& hits) const {
        for (size_t j = 0; j < tasks_.size(); ++j)
            if (tasks_[j].kind == RateKind::Discrete && hits[j] != 0) return true;
        return false;
    }
    void fail(const std::string& text) { throw std::runtime_error(text); }
    void check(bool ok) {
        if (!ok) fail(tg_.error_text());
    }
    void publish_next_hit() {
        double tn = opt_.stop;
        int tid = 0;
        for (size_t j = 0; j < tasks_.size(); ++j) {
            if (tasks_[j].kind == RateKind::Discrete && tasks_[j].next_time() < tn) {
                tn = tasks_[j].next_time();
                tid = static_cast<int>(j);
            }
        }
        tg_.set_next_hit(tn, tid);
    }
    void sample_signals(double t, std::vector<double>& z) {
        if (z.empty()) return;
        check(minor_outputs(t, tg_.states()));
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
        check(minor_outputs(t, tg_.states()));
        if (n_ > 0) check(kept_or_full_rates(v.f.data()));
        if (!v.m.empty()) check(kept_or_full_mass(v.m.data()));
        if (!v.z.empty()) check(signals(v.z.data()));
    }
    // Why a major step makes the integrator restart.
    enum class Change { None, States, Forcing };
    // One major step at t. States: a reset request, a mode change or states the step (or the
    // projection after its outputs, with `project`) moved. Forcing (only looked for with
    // `compare`): the view at (t, x) differs across the step.
    Change major_step(double t, const std::vector<int>& hits, bool compare, bool project = false);
    void write_header();
    void write_row(double t);
    void check_written() {
        if (std::ferror(out_)) fail(std::string(kOutputWriteFailed) + ": " + std::strerror(errno));
    }
    void save(double t);
    void restore_checked(double time, std::unique_ptr<mxArray, ArrayDeleter> value);
    std::string rates_too_large(double t, bool restored);

    SimTarget& tg_;
    const InputSet& in_;
    const RunOptions& opt_;
    std::FILE* out_;
    int n_ = 0;
    std::vector<double> u_;
    double u_time_ = std::numeric_limits<double>::quiet_NaN();  // the time u_ holds the inputs at
    std::vector<Task> tasks_;
    std::vector<int> masks_;
    std::vector<double> zprev_, znow_;
    std::vector<int> no_hits_;
    std::vector<double> breakpoints_;
    std::vector<double> row_;
    std::vector<double> before_;   // states before a major step or projection
    std::vector<double> at_root_;  // states at a located crossing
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
    bool signals_kept_ = false;  // the signals were taken after that pass, into signals_
    std::vector<double> signals_;
    std::vector<double> column_f_;
    View seen_before_, seen_after_;
    StepResult step_;
    long major_steps_ = 0;
    long events_ = 0;
    // The end of the integrator's current stretch when an input jumps there (else NaN).
    double left_limit_at_ = std::numeric_limits<double>::quiet_NaN();
    // The input breakpoint whose jump the run has taken last (else NaN): a step that returns
    // at the same time must not take it again.
    double jump_taken_ = std::numeric_limits<double>::quiet_NaN();
    bool jump_due(double t) const {
        return t != jump_taken_ && std::binary_search(breakpoints_.begin(), breakpoints_.end(), t);
    }
    // Where the integrator restarted after the last event step: its time and states. A crossing
    // reported there again, with the states unmoved (and so the modes, which change only at
    // major steps), is the one already taken.
    double event_t_ = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> event_x_;
    bool at_last_event(double t) const {
        return t == event_t_ &&
               (n_ == 0 || std::memcmp(event_x_.data(), tg_.states(),
                                       sizeof(double) * static_cast<size_t>(n_)) == 0);
    }
    std::unique_ptr<IdaIntegrator> integ_;
};

Loop::Change Loop::major_step(double t, const std::vector<int>& hits, bool compare, bool project) {
    if (compare) look(t, seen_before_);
    // The major pass and the update follow: no outputs before them stand after them.
    outputs_fresh_ = false;
    std::copy(tg_.states(), tg_.states() + n_, before_.begin());
    tg_.set_context(t, true, hits);
    inputs_at(t);
    tg_.set_inputs(u_.data());
    publish_next_hit();
    check(tg_.outputs());
    if (project) {
        // A minor-step call, as everywhere else; the row shows the states it leaves.
        tg_.set_context(t, false, no_hits_);
        check(tg_.projection());
        tg_.set_context(t, true, hits);
        if (n_ > 0 && std::memcmp(before_.data(), tg_.states(),
                                  sizeof(double) * static_cast<size_t>(n_)) != 0)
            check(tg_.outputs());
    }
    row_.resize(static_cast<size_t>(tg_.output_count()));
    for (size_t k = 0; k < row_.size(); ++k) row_[k] = tg_.output(static_cast<int>(k));
    check(tg_.update());
    ++major_steps_;
    write_row(t);
    bool restart = tg_.take_reset_request();
    if (n_ > 0 &&
        std::memcmp(before_.data(), tg_.states(), sizeof(double) * static_cast<size_t>(n_)) != 0)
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
        tg_.set_context(t, false, no_hits_);
        check(tg_.zero_crossings(zprev_.data()));
    }
    return Change::None;
}

void Loop::write_header() {
    std::fputs("time", out_);
    for (int k = 0; k < tg_.output_count(); ++k)
        std::fprintf(out_, ",out%d [%s]", k, tg_.output_unit(k).c_str());
    std::fputc('\n', out_);
    check_written();
}

// Each value as printf's "%.17g" writes it (to_chars with a precision is specified to match),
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
    write_simstate_file(opt_.save_file, f);
}

// Takes over a SimState read from a file, then checks the file's time against the start and
// stop times and against the next sample hit the SimState carries: a time the value was not
// saved at would run the block from a moment it never had.
void Loop::restore_checked(double time, std::unique_ptr<mxArray, ArrayDeleter> value) {
    const std::string file = "SimState file \"" + opt_.restore_file + "\"";
    if (!(time >= 0.0))
        fail(file + " holds the time " + number_text(time) + ", before the start time 0");
    if (!(time < opt_.stop)) {
        fail(file + " holds the time " + number_text(time) + ", at or after the stop time " +
             number_text(opt_.stop));
    }
    // NaN until the block restores its next hit, so that a block that carries none is not held
    // to one.
    tg_.set_next_hit(std::numeric_limits<double>::quiet_NaN(), 0);
    outputs_fresh_ = false;
    if (!tg_.set_simstate(value.release()))
        fail("restoring the SimState of " + file + " failed: " + tg_.error_text());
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
        fail(file + ": the next sample hit names task " + std::to_string(tid) +
             ", but the block has " + std::to_string(tasks_.size()) + " rate(s)");
    }
    // Saved at t, the next hit lies after t and no later than the block's next hit after t
    // (earlier only when the saving run stopped first; at t when it stopped at t).
    if (!(tn >= time && tn <= hit)) {
        fail(file + " holds the time " + number_text(time) +
             ", which does not fit its next sample hit " + number_text(tn) +
             (std::isfinite(hit)
                  ? " (the block's next hit after that time is " + number_text(hit) + ")"
                  : std::string()));
    }
}

// The integrator's error norm squares each rate over its tolerance: a rate beyond about 1e154
// times the tolerance overflows it, and the solver then fails with a text about its own step.
// Such rates come from inputs or restored states far outside the block's range: this tells
// which, or gives "" when the rates at (t, the states) are fine or cannot be had.
std::string Loop::rates_too_large(double t, bool restored) {
    if (n_ == 0) return "";
    std::vector<double> f(static_cast<size_t>(n_));
    reuse_outputs_ = true;
    const bool ok = rhs(t, tg_.states(), f.data());
    reuse_outputs_ = false;
    if (!ok) return "";
    const double* x = tg_.states();
    for (int i = 0; i < n_; ++i) {
        const double scaled =
            std::fabs(f[i]) / (opt_.integrator.rtol * std::fabs(x[i]) + opt_.integrator.atol);
        if (std::isfinite(scaled * scaled)) continue;
        std::string why = "the block's derivatives at t = " + number_text(t) +
                          " are too large to integrate (state " + std::to_string(i) + " = " +
                          number_text(x[i]) + " changes at " + number_text(f[i]) + " per second)";
        const std::string inputs = in_.described(u_.data());
        if (restored)
            why += " from the state restored from SimState file \"" + opt_.restore_file + "\"";
        if (!inputs.empty()) why += (restored ? " and " : " with ") + inputs;
        return why;
    }
    return "";
}

RunResult Loop::run() {
    double t = 0.0;
    std::vector<int> hits(tasks_.size(), 0);
    integ_ = std::make_unique<IdaIntegrator>(*this, opt_.integrator, tg_.states());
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
            fail("SimState file \"" + opt_.restore_file + "\" was saved by block " +
                 quote_cut(f.identity) + ", not by this block '" + opt_.identity + "'");
        }
        if (save_pending && !(*opt_.save_at > f.time))
            fail("--save-state-at must lie after the time of the restored SimState");
        restore_checked(f.time, std::move(v));
        t = f.time;
        write_header();
        sample_signals(t, zprev_);
    } else {
        write_header();
        for (size_t j = 0; j < tasks_.size(); ++j) {
            Task& task = tasks_[j];
            if (task.kind == RateKind::Discrete) {
                task.next_k = first_hit(task, t, false);
                hits[j] = task.next_time() == t;
                if (hits[j]) ++task.next_k;
            } else {
                hits[j] = task.kind == RateKind::Continuous;
            }
        }
        major_step(t, hits, false);
        if (save_pending && *opt_.save_at == t) {
            save(t);
            save_pending = false;
        }
    }
    const double t0 = t;
    if (const std::string why = rates_too_large(t, !opt_.restore_file.empty()); !why.empty())
        fail(why);
    restart_integrator(integ, t);

    StepResult& r = step_;
    long long steps = 0;
    // A crossing located exactly on zero that the integrator cannot look just past (it stopped
    // there): the next step ends just past it, and its sign there tells whether it was an event.
    bool zero_pending = false;
    while (t < opt_.stop) {
        if (++steps > opt_.max_steps) {
            fail("stopped at t = " + number_text(t) + " after " + std::to_string(opt_.max_steps) +
                 " steps, short of the stop time " + number_text(opt_.stop) +
                 ": the run takes more steps than --max-steps allows");
        }
        double tb = opt_.stop;
        for (const Task& task : tasks_)
            if (task.kind == RateKind::Discrete) tb = std::min(tb, task.next_time());
        for (double b : breakpoints_)
            if (b > t) {
                tb = std::min(tb, b);
                break;
            }
        if (save_pending && *opt_.save_at > t) tb = std::min(tb, *opt_.save_at);
        if (zero_pending) tb = std::min(tb, t + 1e-12 * std::max(1.0, std::fabs(t)));

        // A stop a rounding error away (a save or input time that is a few ulps off a sample hit)
        // is taken where it stands: the solver cannot step that short and the states would not move.
        if (tb - t <=
            4.0 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(t), std::fabs(tb))) {
            r.t = tb;
            r.at_stop = true;
            r.roots.assign(masks_.size(), 0);
        } else {
            try {
                if (std::binary_search(breakpoints_.begin(), breakpoints_.end(), tb))
                    left_limit_at_ = tb;
                integ.step(tb, r);
                left_limit_at_ = std::numeric_limits<double>::quiet_NaN();
            } catch (const std::runtime_error& e) {
                left_limit_at_ = std::numeric_limits<double>::quiet_NaN();
                // Rates too large for the solver (from an input jump, say) are told as such, and
                // a run from a restored state names its file.
                std::string why = rates_too_large(t, false);
                if (why.empty()) why = e.what();
                if (!opt_.restore_file.empty()) {
                    why += " (the run went on from SimState file \"" + opt_.restore_file +
                           "\", saved at t = " + number_text(t0) + ")";
                }
                fail(why);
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
        // The integrator never passes tb, so a hit (or the save time) at or before t is one it
        // stopped on, also when a crossing located exactly there was its reason to stop.
        bool hit_due = false;
        for (const Task& task : tasks_)
            if (task.kind == RateKind::Discrete && task.next_time() <= t) hit_due = true;
        if (save_pending && *opt_.save_at <= t) hit_due = true;
        // A step below the resolution of t leaves t where it stood, where nothing new is due:
        // the integrator goes on (its step grows) without another major step or restart there.
        if (t == t_before && !r.at_stop && !r.any_root() && !hit_due && !zero_pending &&
            !jump_due(t))
            continue;

        // Which located crossings count, by each signal's event mask.
        // A crossing that no mask bit takes is no event: the integrator simply goes on.
        if (r.any_root()) {
            sample_signals(t, znow_);
            bool departure_pending = false;
            for (size_t i = 0; i < masks_.size(); ++i) {
                if (r.roots[i] == 0) continue;
                if (zc_transition(zprev_[i], znow_[i], r.roots[i]) & masks_[i])
                    restart = true;
                else if (znow_[i] == 0.0 && (masks_[i] & departure_bits(r.roots[i])) != 0)
                    departure_pending = true;
            }
            // A crossing that lands exactly on zero where the mask takes only the departure
            // from zero (a strict threshold, mask 29): the integrator will not report the
            // departure, so the signal just after the crossing (within the step just taken)
            // shows the side it leaves to; the event is there when it takes the mask.
            if (!restart && departure_pending) {
                const double tn = t + 1e-10 * std::max(1.0, std::fabs(t));
                std::copy(tg_.states(), tg_.states() + n_, at_root_.begin());
                if (tn < tb && integ.interpolate(tn)) {
                    sample_signals(tn, znow_);
                    for (size_t i = 0; i < masks_.size(); ++i)
                        if (zc_transition(zprev_[i], znow_[i], 0) & masks_[i]) restart = true;
                    if (restart)
                        t = tn;
                    else
                        std::copy(at_root_.begin(), at_root_.end(), tg_.states());
                } else {
                    zero_pending = true;
                }
            }
            if (restart) ++events_;
            event_step = restart;
            // A crossing located on an input breakpoint still takes the input's jump there.
            const bool at_break = jump_due(t);
            if (!restart && !r.at_stop && !hit_due && !at_break) {
                // The integrator has already stepped past the crossing: it goes on from it.
                if (zero_pending) restart_integrator(integ, t, 0.0);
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
        // the block projects right after them, and takes them again only when it moved.
        const bool project_late = tg_.has_projection() && !restart && !hit_due && !jump_due(t) &&
                                  !fresh_at(t, tg_.states());
        if (tg_.has_projection() && !project_late) {
            std::copy(tg_.states(), tg_.states() + n_, before_.begin());
            check(outputs_at_states(t));
            outputs_fresh_ = false;
            check(tg_.projection());
            if (std::memcmp(before_.data(), tg_.states(),
                            sizeof(double) * static_cast<size_t>(n_)) != 0)
                restart = true;
        }
        bool sample_hit = false;
        for (size_t j = 0; j < tasks_.size(); ++j) {
            Task& task = tasks_[j];
            if (task.kind == RateKind::Discrete) {
                hits[j] = task.next_time() <= t;
                if (hits[j]) {
                    ++task.next_k;
                    sample_hit = true;
                }
            } else {
                hits[j] = task.kind == RateKind::Continuous;
            }
        }
        if (jump_due(t)) {
            restart = fresh = event_step = true;
            jump_taken_ = t;
        }
        // A discrete update may change the forcing: compare what the integrator sees at (t, x)
        // across the step, unless it restarts anyway.
        tg_.set_event_step(event_step);
        const Change change = major_step(t, hits, sample_hit && !restart, project_late);
        tg_.set_event_step(false);
        // Outputs taken while the event flag was on may have re-initialised: not to be reused.
        if (event_step) outputs_fresh_ = false;
        if (change == Change::Forcing) fresh = true;
        restart = restart || change != Change::None;
        if (save_pending && *opt_.save_at <= t) {
            save(t);
            save_pending = false;
            restart = fresh = true;
        }
        // Restarts for events, resets and projections start from twice the last step (an
        // event's cut to the solver's own bound from the derivatives, see restart): a
        // projection that moves the states after every step would otherwise start each step
        // from the solver's tiny first-step estimate, and the last step alone would keep it
        // there, as a fresh start returns before it grows its step. Too large a first step is
        // cut by the solver's error test. Input jumps and changed forcing start from the solver's
        // own estimate, and so does the save point: a run restored from the saved state starts
        // there afresh, and takes exactly the steps of the run that saved it.
        if (restart && event_step) {
            event_t_ = t;
            event_x_.assign(tg_.states(), tg_.states() + n_);
        }
        if (restart && t < opt_.stop)
            restart_integrator(integ, t, fresh ? 0.0 : 2.0 * integ.last_step(), event_step);
    }
    if (save_pending) fail("--save-state-at time was not reached");
    return RunResult{};
}

}  // namespace

RunResult run_simulation(SimTarget& target, const InputSet& inputs, const RunOptions& opt,
                         std::FILE* out) {
    RunResult res;
    std::optional<Loop> loop;
    try {
        if (opt.save_at && !(*opt.save_at <= opt.stop)) {
            throw std::runtime_error("--save-state-at lies after the stop time");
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
    target.terminate();
    std::fflush(out);
    return res;
}

}  // namespace msp::sim
