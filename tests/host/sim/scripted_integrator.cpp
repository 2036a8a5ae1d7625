/*
 * Replays the shared script in place of a real solver. Each step takes the next scripted Step, or
 * a default that runs to the stop, and moves the window [from, to] that interpolation may reach.
 * Restarts, interpolated times and step counts are recorded in the script for the test to check.
 */
#include "tests/host/sim/scripted_integrator.h"

#include <algorithm>
#include <cmath>

#include "host/sim/ida_integrator.h"

namespace msp::sim {

namespace scripted {
// One script, made on first use, is shared by every integrator in the process.
Script& script() {
    static Script s;
    return s;
}
}  // namespace scripted

struct IdaIntegrator::Impl {
    DaeSystem& sys;
    double* states;
    int n;
    double from = 0.0, to = 0.0;  // the last step
    void set_states(double t) {
        if (n > 0) states[0] = scripted::script().x(t);
    }
};

IdaIntegrator::IdaIntegrator(DaeSystem& sys, IntegratorOptions, double* states)
    : impl_(new Impl{sys, states, sys.state_count()}) {}

IdaIntegrator::~IdaIntegrator() { delete impl_; }

void IdaIntegrator::set_root_directions(std::vector<int>) {}

void IdaIntegrator::restart(double t, double, bool) {
    scripted::script().restarts.push_back(t);
    impl_->from = impl_->to = t;
}

double IdaIntegrator::last_step() const { return impl_->to - impl_->from; }

// A script gives no rates.
const double* IdaIntegrator::rates() const { return nullptr; }

long IdaIntegrator::steps() const { return scripted::script().steps_taken; }

bool IdaIntegrator::interpolate(double t) {
    scripted::Script& s = scripted::script();
    s.interpolations.push_back(t);
    // Only times inside the last step's window pass, and then only if the script does not refuse
    // them.
    if (t < impl_->from || t > impl_->to || s.refuse(t)) return false;
    impl_->set_states(t);
    return true;
}

void IdaIntegrator::step(double tstop, StepResult& r) {
    scripted::Script& s = scripted::script();
    scripted::Step st;
    if (!s.steps.empty()) {
        st = s.steps.front();
        s.steps.pop_front();
    }
    ++s.steps_taken;
    // A NaN end goes to the stop. A later end is clipped, so an end of 3 with a stop of 2 gives 2.
    r.t = std::isnan(st.t) ? tstop : std::min(st.t, tstop);
    r.roots.assign(static_cast<size_t>(impl_->sys.root_count()), 0);
    // Scripted roots past the system's root count are dropped, and missing ones stay 0.
    std::copy_n(st.roots.begin(), std::min(st.roots.size(), r.roots.size()), r.roots.begin());
    // As the solver: a step returns either at a root or at the stop, a root on the stop first.
    r.at_stop = st.at_stop || (r.t == tstop && !r.any_root());
    r.stood = st.stood;
    impl_->from = impl_->to;
    // A step ending at 1.0 with reach 0.5 allows interpolation up to 1.5.
    impl_->to = r.t + st.reach;
    impl_->set_states(r.t);
}

StepResult IdaIntegrator::step(double tstop) {
    StepResult r;
    step(tstop, r);
    return r;
}

IntegratorStats IdaIntegrator::stats() const {
    IntegratorStats st;
    st.steps = scripted::script().steps_taken;
    // The first start is no restart.
    st.restarts = std::max(0L, static_cast<long>(scripted::script().restarts.size()) - 1);
    return st;
}

}  // namespace msp::sim
