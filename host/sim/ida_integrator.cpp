#include "host/sim/ida_integrator.h"

#include <ida/ida.h>
#include <ida/ida_ls.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunnonlinsol/sunnonlinsol_newton.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "host/sim/ida_jacobian.h"
#include "host/sim/ida_start_rates.h"
#include "host/sim/sim_inputs.h"

namespace msp::sim {

namespace {

// Every vector here is serial (made by N_VNew_Serial or N_VMake_Serial, or cloned from one):
// its data pointer is read directly, not through the generic call that would cost as much again
// at every residual.
double* data(N_Vector v) { return NV_DATA_S(v); }

}  // namespace

struct IdaIntegrator::Impl {
    DaeSystem& sys;
    IntegratorOptions opt;
    int n;
    double* states;
    SUNContext ctx = nullptr;
    void* mem = nullptr;
    N_Vector y = nullptr;  // wraps the caller's state array
    N_Vector yp = nullptr;
    N_Vector id = nullptr;
    SUNMatrix J = nullptr;
    SUNLinearSolver LS = nullptr;
    std::vector<double> f;       // scratch for rhs
    std::vector<double> mass;    // dense mass matrix, refreshed at every residual unless constant
    MassEntries mass_entries;    // its nonzero entries, for the product M x'
    bool mass_constant = false;  // the mass matrix taken at the last restart holds until the next
    std::vector<int> dirs;
    std::string ida_message;
    bool system_failed = false;
    IntegratorStats done;  // counts of the solver runs before the last re-initialisation
    long columns = 0;      // Jacobian columns evaluated since then
    N_Vector ewt = nullptr;
    // The system's exact Jacobian or cheaper columns serve the Newton matrix (else the full
    // residual's quotients).
    bool own_columns = false;
    std::vector<double> jac_scratch;
    HeldJacobian held;
    // The Newton iteration, made here so that its set-up call can be wrapped: a matrix served
    // from the held Jacobian is reported stale, so that an iteration failing on it retries at
    // once with a fresh one (jbad) rather than failing the step. The solver installs its own
    // set-up call at each initial set-up; the Jacobian callback puts the wrapper back for the
    // set-ups that follow (the first after a re-initialisation is fresh anyway).
    SUNNonlinearSolver NLS = nullptr;
    SUNNonlinSolLSetupFn ida_lsetup = nullptr;
    bool in_step = false;    // the Jacobian is asked for by a step (not the consistent start)
    StartRates start_rates;  // rates consistent with a restart's states (mass matrix not I)
    DenseSolver dense;       // x' = M^-1 f at a restart (nonsingular mass matrix)
    // The first step after a restart is left to the solver's own estimate, which is a
    // thousandth of the span to the first step's end, unless 0.5 over the weighted norm of the
    // rates is smaller: still to be capped at the first step (NaN when a first step was given).
    double own_first_from = std::numeric_limits<double>::quiet_NaN();
    // The longest first step the solver's own estimate may take: a thousandth of 10 s. A span
    // to a distant stop time would otherwise make the first step of a run at rest, with all
    // rates zero, as long as its thousandth, far beyond what the error test can cut back to.
    static constexpr double kLongestOwnFirstStep = 0.01;
    // After a step that failed the error test, the step grows by at most kDampedGrowth per
    // step until kCalmSteps steps in a row have passed it. The solver otherwise doubles the
    // step after every pass however narrowly the last one passed, and a state coupled to a much
    // faster one through a large gain (the rate of a 1 ms input filter whose value carries a
    // tolerance a thousand times looser) then fails at every doubling: steps of a few
    // microseconds, held at order 1, for hundreds of thousands of steps. Runs whose steps never
    // fail are untouched.
    static constexpr double kDampedGrowth = 1.5;
    static constexpr long kCalmSteps = 20;
    // Error-test failures a step may take (a quarter of the step each) before the run fails:
    // the solver's own ten cut by a million at most. The first step after a restart is a guess
    // without an error estimate, which from rest (all rates zero) only its caps bound: an input
    // that moves fast from there (a 10 V, 10 Hz sine into a 1 ms filter) needs more. So does a
    // step that meets a jump no one declared (a table's two rows a unit in the last place apart)
    // with the long step of a plant at rest. Runs whose steps never reach ten are untouched.
    static constexpr int kErrorTestFails = 20;
    // The weighted norm of an algebraic Newton step below which the states count as
    // consistent: the solver's consistent start stops at 0.0033.
    static constexpr double kConsistentStep = 1e-4;
    // The same norm below which states the consistent start could not improve still serve:
    // every step's corrector stops there (the solver's 0.33), so the states any step leaves
    // hold their equations no closer. Under tight tolerances (rtol 1e-12, atol 1e-14) the
    // rounding of the algebraic equations alone is a step of 0.003 and more, which the
    // consistent start's line search cannot reduce.
    static constexpr double kServingStep = 0.33;
    std::vector<double> before_start;  // the states the consistent start was given
    long calm_steps = kCalmSteps;      // steps since the last failed error test, up to kCalmSteps
    // The last step call returned at a located root: the solver stands past it, and the rest
    // of its step comes next.
    bool after_root = false;
    long steps_taken = 0;  // over every restart
    void damp_growth(bool failed) {
        const bool was = calm_steps < kCalmSteps;
        calm_steps = failed ? 0 : std::min(calm_steps + 1, kCalmSteps);
        const bool now = calm_steps < kCalmSteps;
        // A factor at or below 1 selects the solver's default (doubling).
        if (now != was) IDASetEtaMax(mem, now ? kDampedGrowth : 0.0);
    }
    // 0.5 over the weighted norm of the rates (infinite when all are zero).
    double rate_bound() const {
        const double* y = data(this->y);
        const double* yp = data(this->yp);
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            const double w = yp[i] / (opt.rtol * std::fabs(y[i]) + opt.atol);
            sum += w * w;
        }
        return sum > 0.0 ? 0.5 / std::sqrt(sum / n) : std::numeric_limits<double>::infinity();
    }

    Impl(DaeSystem& s, IntegratorOptions o, double* x)
        : sys(s), opt(o), n(s.state_count()), states(x) {
        // First: thrown after the vectors, it lost them with the context (no destructor runs).
        f.resize(n);
        if (SUNContext_Create(nullptr, &ctx) != 0)
            throw std::runtime_error("cannot create the integrator context");
        y = N_VMake_Serial(n, states, ctx);
        yp = N_VNew_Serial(n, ctx);
        // Out of memory: the first use of the rates read through a null vector.
        if (!y || !yp) {
            if (yp) N_VDestroy(yp);
            if (y) N_VDestroy(y);
            SUNContext_Free(&ctx);
            throw std::bad_alloc();
        }
    }
    ~Impl() {
        release();
        if (ewt) N_VDestroy(ewt);
        if (id) N_VDestroy(id);
        if (yp) N_VDestroy(yp);
        if (y) N_VDestroy(y);
        if (ctx) SUNContext_Free(&ctx);
    }
    void release() {
        if (mem) IDAFree(&mem);
        if (NLS) SUNNonlinSolFree(NLS);
        NLS = nullptr;
        if (LS) SUNLinSolFree(LS);
        if (J) SUNMatDestroy(J);
        mem = nullptr;
        LS = nullptr;
        J = nullptr;
    }
    // The solver's own counts since its last (re-)initialisation.
    IntegratorStats current() const {
        IntegratorStats s;
        if (!mem) return s;
        long v = 0;
        IDAGetNumSteps(mem, &v);
        s.steps = v;
        IDAGetNumResEvals(mem, &v);
        s.residual_evals = v;
        IDAGetNumLinResEvals(mem, &v);
        s.residual_evals += v + columns;
        IDAGetNumJacEvals(mem, &v);
        s.jacobian_evals = v - held.served;
        IDAGetNumLinSolvSetups(mem, &v);
        s.linear_setups = v;
        IDAGetNumErrTestFails(mem, &v);
        s.error_test_failures = v;
        IDAGetNumNonlinSolvConvFails(mem, &v);
        s.convergence_failures = v;
        return s;
    }
    static void add(IntegratorStats& to, const IntegratorStats& c) {
        to.steps += c.steps;
        to.residual_evals += c.residual_evals;
        to.jacobian_evals += c.jacobian_evals;
        to.linear_setups += c.linear_setups;
        to.error_test_failures += c.error_test_failures;
        to.convergence_failures += c.convergence_failures;
        to.restarts += c.restarts;
    }
    // Re-initialises the solver at t, keeping the counts that clears; the held Jacobian, whose
    // counts start again too, is dropped.
    void reinit(double t) {
        add(done, current());
        columns = 0;
        held.reset();
        const int flag = IDAReInit(mem, t, y, yp);
        if (flag != IDA_SUCCESS) fail("initialisation", flag);
    }
    [[noreturn]] void fail(const char* what, int flag) {
        if (system_failed) throw std::runtime_error(sys.failure_text());
        std::string text =
            std::string("integrator: ") + what + " failed (" + std::to_string(flag) + ")";
        if (!ida_message.empty()) text += ": " + ida_message;
        throw std::runtime_error(text);
    }

    static int residual(double t, N_Vector yy, N_Vector ypv, N_Vector rr, void* user) {
        auto* self = static_cast<Impl*>(user);
        return self->residual_at(t, data(yy), data(ypv), data(rr)) ? 0 : -1;
    }
    bool residual_at(double t, const double* x, const double* xd, double* r) {
        if (!sys.rhs(t, x, f.data())) {
            system_failed = true;
            return false;
        }
        // The mass matrix may depend on (t, x): take it afresh at every residual, unless the
        // system declares it constant (then the restart took it).
        if (!mass.empty() && !mass_constant && !sys.mass_matrix(t, x, mass.data())) {
            system_failed = true;
            return false;
        }
        if (!mass.empty() && !mass_constant) mass_entries.take(n, mass.data());
        rates_residual(n, mass.empty(), mass_entries, xd, f.data(), r);
        return true;
    }
    static int jacobian(double t, double cj, N_Vector yy, N_Vector ypv, N_Vector rr, SUNMatrix Jac,
                        void* user, N_Vector, N_Vector, N_Vector) {
        auto* self = static_cast<Impl*>(user);
        double* J = SUNDenseMatrix_Data(Jac);
        if (self->NLS) self->wrap_lsetup();
        const bool hold = self->NLS && self->in_step && (self->mass.empty() || self->mass_constant);
        long step = 0, fails = 0;
        if (hold) {
            IDAGetNumSteps(self->mem, &step);
            IDAGetNumNonlinSolvConvFails(self->mem, &fails);
            if (self->held.serve(self->n, self->mass, cj, step, fails, J)) return 0;
        }
        // A matrix taken afresh: the point its columns are taken at.
        JacobianPoint p;
        p.t = t;
        p.cj = cj;
        IDAGetCurrentStep(self->mem, &p.hh);
        IDAGetErrWeights(self->mem, self->ewt);
        p.y = data(yy);
        p.yp = data(ypv);
        p.rr = data(rr);
        p.ewt = data(self->ewt);
        const bool ok = self->own_columns
                            ? newton_matrix(self->sys, self->n, self->mass, self->mass_entries, p,
                                            J, self->jac_scratch, self->columns)
                            : self->full_columns(p, J);
        if (!ok) {
            self->system_failed = true;
            return -1;
        }
        if (hold) self->held.take(self->n, J, cj, step, fails);
        return 0;
    }
    // The solver's own dense difference Jacobian, taken here: the same quotients of the same
    // residuals, without the vector it would allocate and free at every Jacobian.
    bool full_columns(const JacobianPoint& p, double* J) {
        jac_scratch.resize(3 * static_cast<size_t>(n));
        return quotient_columns(n, p, jac_scratch.data(), J, columns,
                                [&](const double* y, const double* yp, double* r) {
                                    return residual_at(p.t, y, yp, r);
                                });
    }
    // Rates consistent with the states at t (see StartRates::compute).
    bool consistent_rates(double t, double* newton_step = nullptr) {
        return start_rates.compute(sys, t, n, states, mass.data(), opt.rtol, opt.atol, data(yp),
                                   newton_step);
    }

    static int rootfn(double t, N_Vector yy, N_Vector, double* g, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (!self->sys.roots(t, data(yy), g)) {
            self->system_failed = true;
            return -1;
        }
        return 0;
    }
    static int lsetup(booleantype jbad, booleantype* jcur, void* ida_mem) {
        void* user = nullptr;
        IDAGetUserData(ida_mem, &user);
        auto* self = static_cast<Impl*>(user);
        // An iteration that failed on a served matrix asks again with jbad: take a fresh one.
        if (jbad != SUNFALSE) self->held.drop();
        const long served = self->held.served;
        const int r = self->ida_lsetup(jbad, jcur, ida_mem);
        if (r == 0 && self->held.served != served) *jcur = SUNFALSE;
        return r;
    }
    // Puts the wrapper back over the set-up call the solver installed.
    void wrap_lsetup() {
        auto* c = static_cast<SUNNonlinearSolverContent_Newton>(NLS->content);
        if (c->LSetup == nullptr || c->LSetup == &Impl::lsetup) return;
        ida_lsetup = c->LSetup;
        SUNNonlinSolSetLSetupFn(NLS, &Impl::lsetup);
    }
    static void errhandler(int, const char*, const char*, char* msg, void* user) {
        static_cast<Impl*>(user)->ida_message = msg;
    }

    // A restart's steps (see IdaIntegrator::restart).
    bool initial_rates(double t);
    void create(double t);
    void create_roots();
    void start_step(double t, double first_step, bool bounded);
    void consistent_start(double t);
    void serve_given_states(double t, int flag, bool checked, double newton_step);
};

IdaIntegrator::IdaIntegrator(DaeSystem& sys, IntegratorOptions opt, double* states)
    : impl_(new Impl(sys, opt, states)) {}

IdaIntegrator::~IdaIntegrator() { delete impl_; }

void IdaIntegrator::set_root_directions(std::vector<int> dirs) {
    Impl& m = *impl_;
    m.dirs = std::move(dirs);
    // A solver already made keeps its options across restarts: give it the new directions.
    const int nr = m.sys.root_count();
    if (m.mem && nr > 0 && static_cast<int>(m.dirs.size()) == nr)
        IDASetRootDirection(m.mem, m.dirs.data());
}

bool IdaIntegrator::interpolate(double t) {
    Impl& m = *impl_;
    if (!m.mem) return false;
    // Made afresh, not cloned: a clone the library cannot allocate crashes inside it, and a
    // false here would read as a time outside the step.
    N_Vector v = N_VNew_Serial(m.n, m.ctx);
    if (v == nullptr) throw std::bad_alloc();
    const bool ok = IDAGetDky(m.mem, t, 0, v) == IDA_SUCCESS;
    if (ok) N_VScale(1.0, v, m.y);
    N_VDestroy(v);
    return ok;
}

const double* IdaIntegrator::rates() const {
    return impl_->mem != nullptr ? data(impl_->yp) : nullptr;
}

double IdaIntegrator::last_step() const {
    double h = 0.0;
    if (impl_->mem) IDAGetLastStep(impl_->mem, &h);
    return h;
}

// Newton steps a restart may take on the algebraic states the consistent start left unsolved.
constexpr int kPolishSteps = 4;

void IdaIntegrator::restart(double t, double first_step, bool bounded) {
    Impl& m = *impl_;
    m.ida_message.clear();
    m.system_failed = false;
    m.after_root = false;
    const bool dae = m.initial_rates(t);
    // The solver is made once; a restart re-initialises it, which drops every trace of the
    // steps taken (history, step size and order, counters, root state) but keeps the options
    // and the memory, so that restarting at each sample hit does not rebuild it.
    if (!m.mem) {
        m.create(t);
    } else {
        ++m.done.restarts;
        m.reinit(t);
    }
    m.start_step(t, first_step, bounded);
    if (dae) m.consistent_start(t);
}

// Initial derivatives into yp: exact for M = I and for a nonsingular M; with algebraic states a
// first guess, which the consistent rates replace where they can be had (then true).
bool IdaIntegrator::Impl::initial_rates(double t) {
    double* yp = data(this->yp);
    bool dae = false;
    mass.clear();
    mass_constant = sys.mass_matrix_constant();
    if (sys.has_mass_matrix()) {
        mass.assign(static_cast<size_t>(n) * n, 0.0);
        if (!sys.mass_matrix(t, states, mass.data())) throw std::runtime_error(sys.failure_text());
        mass_entries.take(n, mass.data());
        if (!id) id = N_VNew_Serial(n, ctx);
        if (!id) throw std::bad_alloc();
        start_rates.classify(n, mass.data());
        double* idv = data(id);
        std::fill(idv, idv + n, 1.0);
        for (int j : start_rates.algebraic_states()) idv[j] = 0.0;
        dae = !start_rates.algebraic_states().empty();
    }
    if (!sys.rhs(t, states, f.data())) throw std::runtime_error(sys.failure_text());
    if (mass.empty()) {
        for (int i = 0; i < n; ++i) yp[i] = f[i];
    } else if (!dae && dense.solve(n, mass.data(), f.data(), yp)) {
        // Nonsingular M: x' = M^-1 f is consistent as it stands.
    } else {
        // Singular M: a first guess from the diagonal, for the consistent start.
        dae = true;
        for (int i = 0; i < n; ++i) {
            const double d = mass[i + i * n];
            yp[i] = d != 0.0 ? f[i] / d : 0.0;
        }
    }
    return dae;
}

// The solver, made at the first start with its options, linear and nonlinear solvers and root
// functions.
void IdaIntegrator::Impl::create(double t) {
    mem = IDACreate(ctx);
    if (!mem) throw std::runtime_error("integrator: cannot create the solver");
    IDASetErrHandlerFn(mem, &Impl::errhandler, this);
    int flag = IDAInit(mem, &Impl::residual, t, y, yp);
    if (flag != IDA_SUCCESS) {
        release();
        fail("initialisation", flag);
    }
    IDASetUserData(mem, this);
    IDASStolerances(mem, opt.rtol, opt.atol);
    IDASetMaxErrTestFails(mem, kErrorTestFails);
    if (opt.max_step > 0.0) IDASetMaxStep(mem, opt.max_step);
    J = SUNDenseMatrix(n, n, ctx);
    LS = J ? SUNLinSol_Dense(y, J, ctx) : nullptr;
    // Out of memory: the linear solver read the kind of a null matrix (a crash).
    if (!J || !LS) {
        release();
        throw std::bad_alloc();
    }
    flag = IDASetLinearSolver(mem, LS, J);
    if (flag != IDA_SUCCESS) {
        release();
        fail("linear solver set-up", flag);
    }
    if (opt.hold_jacobian && !sys.has_jacobian()) {
        NLS = SUNNonlinSol_Newton(y, ctx);
        if (!NLS || IDASetNonlinearSolver(mem, NLS) != IDA_SUCCESS) {
            release();
            throw std::runtime_error("integrator: cannot set up the nonlinear solver");
        }
    }
    own_columns = sys.has_jacobian() || sys.cheap_columns();
    if (!ewt) ewt = N_VNew_Serial(n, ctx);
    // The Jacobian reads the error weights into it.
    if (!ewt) {
        release();
        throw std::bad_alloc();
    }
    IDASetJacFn(mem, &Impl::jacobian);
    create_roots();
}

void IdaIntegrator::Impl::create_roots() {
    const int nr = sys.root_count();
    if (nr <= 0) return;
    // Unchecked, a refused request for its arrays left the solver to read them at the first
    // step.
    const int flag = IDARootInit(mem, nr, &Impl::rootfn);
    if (flag != IDA_SUCCESS) {
        release();
        if (flag == IDA_MEM_FAIL) throw std::bad_alloc();
        fail("root function set-up", flag);
    }
    if (static_cast<int>(dirs.size()) == nr) IDASetRootDirection(mem, dirs.data());
    IDASetNoInactiveRootWarn(mem);
}

// The first step after a restart at t (see IdaIntegrator::restart).
void IdaIntegrator::Impl::start_step(double t, double first_step, bool bounded) {
    // No step history across a restart: the growth limit starts free, as on a fresh solver.
    if (calm_steps < kCalmSteps) IDASetEtaMax(mem, 0.0);
    calm_steps = kCalmSteps;
    // A first step carried over from the last one, cut to the bound the solver's own estimate
    // puts on it: an event that wakes a fast transient (a switch opening on an inductor) leaves
    // the last step far beyond what the error test can reach by cutting.
    const double bound = n > 0 ? rate_bound() : std::numeric_limits<double>::infinity();
    if (bounded && first_step > bound) first_step = bound;
    // A first step below the resolution of t would not move t: the solver would take it again
    // and again at the same time. Such a step (given, or the solver's own bound) starts from a
    // few units in the last place of t instead, and the error test cuts it if need be. Rates
    // that overflow the norm (a zero bound) are left to fail the step as they are.
    const double shortest = shortest_step(t);
    if (bound > 0.0 && (first_step > 0.0 ? first_step < shortest : bound < shortest))
        first_step = shortest;
    own_first_from = first_step > 0.0 ? std::numeric_limits<double>::quiet_NaN() : t;
    // 0 leaves the first step to the solver's own estimate.
    IDASetInitStep(mem, first_step > 0.0 ? first_step : 0.0);
}

// States and rates at t that hold the algebraic equations, for a system with algebraic states.
void IdaIntegrator::Impl::consistent_start(double t) {
    IDASetId(mem, id);
    // A restart whose states already satisfy the algebraic equations (a sample hit that
    // changed only the forcing of the differential ones) needs no consistent start: its
    // Newton iteration would stop at once, leaving the states as they are and the rates to
    // the computation below. The step bound lies far under the one it stops at.
    double newton_step = std::numeric_limits<double>::infinity();
    const bool checked = consistent_rates(t, &newton_step);
    if (checked && newton_step <= kConsistentStep) {
        // The solver has counted nothing since the restart re-initialised it.
        const int flag = IDAReInit(mem, t, y, yp);
        if (flag != IDA_SUCCESS) fail("initialisation", flag);
        return;
    }
    before_start.assign(states, states + n);
    const int flag = IDACalcIC(mem, IDA_YA_YDP_INIT, t + 1e-6 * std::max(1.0, std::fabs(t)));
    if (flag != IDA_SUCCESS) {
        serve_given_states(t, flag, checked, newton_step);
        return;
    }
    IDAGetConsistentIC(mem, y, yp);
    // The consistent start stops on the norm of its whole step, which lets a state of large
    // weight move far enough to throw an algebraic state of small weight off its equation
    // (Samquist's rate of a thermal mass, after a port temperature moved by 1e-10 K under
    // rtol 1e-10): the next step's corrector puts it back at any step size, and its error
    // test fails down to the smallest. Where the start left the algebraic equations further
    // from holding than the states it was given, those serve.
    double after = std::numeric_limits<double>::infinity();
    const bool rates = consistent_rates(t, &after);
    if (!(after <= newton_step) && newton_step <= kServingStep) {
        std::copy(before_start.begin(), before_start.end(), states);
        if (consistent_rates(t)) reinit(t);
        return;
    }
    // The consistent start leaves the algebraic rates at the guess; the error test weighs
    // them, and a wrong rate after a jump fails it down to the smallest step.
    if (rates) reinit(t);
}

// After a consistent start that failed with `flag`: the states it was given, where they hold the
// algebraic equations closely enough to serve, else the failure.
void IdaIntegrator::Impl::serve_given_states(double t, int flag, bool checked, double newton_step) {
    // Its trial points passed through the states: back to those it was given, whose
    // consistent rates the check before the start left in yp.
    std::copy(before_start.begin(), before_start.end(), states);
    // Where those hold the algebraic equations too loosely to serve (a hit that moved
    // the heat flows under atol 1e-13), a few Newton steps of their own on the
    // algebraic states, each with their new rates, take them below the rounding that
    // stopped the line search.
    for (int k = 0; checked && k < kPolishSteps && !(newton_step <= kServingStep); ++k) {
        const std::vector<int>& cols = start_rates.algebraic_states();
        const std::vector<double>& dx = start_rates.newton_correction();
        for (size_t c = 0; c < cols.size(); ++c) states[cols[c]] += dx[c];
        if (!consistent_rates(t, &newton_step)) break;
    }
    if (!(newton_step <= kServingStep)) fail("consistent initialisation", flag);
    ida_message.clear();
    system_failed = false;
    reinit(t);
}

void IdaIntegrator::step(double tstop, StepResult& r) {
    Impl& m = *impl_;
    if (!m.mem) throw std::runtime_error("integrator: step before restart");
    IDASetStopTime(m.mem, tstop);
    // The solver's own first step, a thousandth of the span to tstop, is capped (see
    // kLongestOwnFirstStep); below the cap it is the solver's own, also under the rates' bound.
    if (!std::isnan(m.own_first_from)) {
        const double own = 1e-3 * (tstop - m.own_first_from);
        const double shortest = shortest_step(m.own_first_from);
        if (own > Impl::kLongestOwnFirstStep && m.rate_bound() > Impl::kLongestOwnFirstStep) {
            IDASetInitStep(m.mem, Impl::kLongestOwnFirstStep);
        } else if (own < shortest) {
            // A stop a few hundred units in the last place ahead makes that thousandth too short
            // to move t, as in restart: the solver's root check then reads the signals at the
            // point it started from as the step's end, and reports a signal that rests on zero
            // there as a crossing at that point, again after every restart.
            IDASetInitStep(m.mem, std::min(shortest, tstop - m.own_first_from));
        }
        m.own_first_from = std::numeric_limits<double>::quiet_NaN();
    }
    double tret = 0.0;
    long failed_before = 0, failed_after = 0, steps_before = 0, steps_after = 0;
    IDAGetNumErrTestFails(m.mem, &failed_before);
    IDAGetNumSteps(m.mem, &steps_before);
    // The first step after a start weighs the span to tout against the round-off of t and tout,
    // 2 u (|t| + |tout|): past the largest double that sum is infinite and every span "too
    // close" (a restart at 9e307 toward a stop at 1e308). A nearer tout serves, the stop time
    // still bounding the step; from half the largest double on none does.
    double tout = tstop;
    if (steps_before == 0) {
        double t0 = 0.0;
        IDAGetCurrentTime(m.mem, &t0);
        if (std::isinf(std::fabs(t0) + std::fabs(tstop))) {
            // Half the largest double: its sum with any t below it is finite.
            tout = 0.5 * std::numeric_limits<double>::max();
            if (!(tout - t0 >= 2.0 * std::numeric_limits<double>::epsilon() * (t0 + tout))) {
                throw std::runtime_error("integrator: cannot start at t = " + number_text(t0) +
                                         ": from half the largest double on, the solver's "
                                         "round-off test of its first step overflows");
            }
        }
    }
    m.in_step = true;
    const int flag = IDASolve(m.mem, tout, &tret, m.y, m.yp, IDA_ONE_STEP);
    m.in_step = false;
    if (flag < 0) m.fail("step", flag);
    IDAGetNumErrTestFails(m.mem, &failed_after);
    IDAGetNumSteps(m.mem, &steps_after);
    m.steps_taken += steps_after - steps_before;
    m.damp_growth(failed_after > failed_before);
    r.t = flag == IDA_TSTOP_RETURN ? tstop : tret;
    r.at_stop = flag == IDA_TSTOP_RETURN;
    // The rest of a step after a root was checked with that step.
    r.stood = r.at_stop && steps_after == steps_before && !m.after_root;
    m.after_root = flag == IDA_ROOT_RETURN;
    const int nr = m.sys.root_count();
    r.roots.assign(static_cast<size_t>(nr), 0);
    if (flag == IDA_ROOT_RETURN) IDAGetRootInfo(m.mem, r.roots.data());
}

StepResult IdaIntegrator::step(double tstop) {
    StepResult r;
    step(tstop, r);
    return r;
}

long IdaIntegrator::steps() const { return impl_->steps_taken; }

IntegratorStats IdaIntegrator::stats() const {
    IntegratorStats s = impl_->done;
    Impl::add(s, impl_->current());
    return s;
}

}  // namespace msp::sim
