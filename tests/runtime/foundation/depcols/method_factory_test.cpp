// Method factories: sequences over scripted children, the linear step on a hand-worked
// linear system, the parameter adapter and the homotopy of the shift factory.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/foundation/factory/pm_method_factory.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

// Patterns and factories built outside the allocation-failure tests come from this allocator, and
// each pattern is freed through the same one it was made with.
PmAllocator* heap() { return pm_default_allocator(); }

// A scripted child: returns `code`, records the point it started from and overwrites x
// with `fill`. Plain and parameter forms share the script.
struct Script {
    // Value each run returns, so a row can script a child that succeeds (0) or fails with a chosen
    // code.
    int code = 0;
    // Each run overwrites x with this; children get distinct fills (10, 11, ...), so the final x
    // shows whose output remained.
    double fill = 0.0;
    int32_t p_fill = 0;
    // The sequence tests expect these rows back from a sequence only when it ends with a nonzero
    // code; a sequence that succeeds, or has no children, reports all -1.
    PmMethodStatistics stats{{7, 8, 9, -1, -1}};
    // One copy of x per run, taken before it is overwritten, so tests can both count runs and
    // check the point each run started from.
    std::vector<std::vector<double>> starts;
    std::vector<std::vector<int32_t>> p_starts;
    std::vector<double> notified;
    // Counts only instances that were actually made; compared with destroyed to show that no child
    // instance leaks.
    int instances = 0;
    int destroyed = 0;
    // Counts destroyed factories; the allocation-failure tests tie it to the failing allocation's
    // index to show that each attempt destroyed the children it took over.
    int factories_destroyed = 0;
    bool refuse_create = false;  // create returns NULL
};

struct MockInstance {
    // Points back to the shared script, so every instance of one factory writes into the same
    // record.
    Script* s;
};

// Records the start, then overwrites all of x, so a later child that starts from the fill instead
// of the caller's point would show up in its starts.
int mock_run(PmMethodInstance* self, PmRealVector* x) {
    Script* s = static_cast<MockInstance*>(self->state)->s;
    s->starts.emplace_back(x->data, x->data + x->count);
    for (size_t i = 0; i < x->count; ++i) x->data[i] = s->fill;
    return s->code;
}
PmMethodStatistics mock_stats(PmMethodInstance* self) {
    return static_cast<MockInstance*>(self->state)->s->stats;
}
void mock_notify(PmMethodInstance* self, double v) {
    static_cast<MockInstance*>(self->state)->s->notified.push_back(v);
}
// Counts through the state before deleting it, then frees the state and the instance record, both
// made with new in mock_create.
void mock_destroy(PmMethodInstance* self) {
    static_cast<MockInstance*>(self->state)->s->destroyed++;
    delete static_cast<MockInstance*>(self->state);
    delete self;
}

// Like mock_run, but it also records and overwrites the parameters, so the parameter sequence test
// can tell which child's parameters were kept.
int pmock_run(PmParamMethodInstance* self, PmIntVector* p, PmRealVector* x) {
    Script* s = static_cast<MockInstance*>(self->state)->s;
    s->starts.emplace_back(x->data, x->data + x->count);
    s->p_starts.emplace_back(p->data, p->data + p->count);
    for (size_t i = 0; i < x->count; ++i) x->data[i] = s->fill;
    for (size_t i = 0; i < p->count; ++i) p->data[i] = s->p_fill;
    return s->code;
}
PmMethodStatistics pmock_stats(PmParamMethodInstance* self) {
    return static_cast<MockInstance*>(self->state)->s->stats;
}
void pmock_notify(PmParamMethodInstance* self, double v) {
    static_cast<MockInstance*>(self->state)->s->notified.push_back(v);
}
void pmock_destroy(PmParamMethodInstance* self) {
    static_cast<MockInstance*>(self->state)->s->destroyed++;
    delete static_cast<MockInstance*>(self->state);
    delete self;
}

// The problem argument is ignored. A refusal returns NULL before the count is raised, so instances
// counts only live creations.
void* mock_create(PmMethodFactory* self, void*) {
    Script* s = static_cast<Script*>(self->state);
    if (s->refuse_create) return nullptr;
    s->instances++;
    return new PmMethodInstance{new MockInstance{s}, mock_stats, mock_run, mock_notify,
                                mock_destroy};
}
void* pmock_create(PmMethodFactory* self, void*) {
    Script* s = static_cast<Script*>(self->state);
    if (s->refuse_create) return nullptr;
    s->instances++;
    // The parameter record lists run before statistics, unlike the plain record, hence the
    // different initializer order.
    return new PmParamMethodInstance{new MockInstance{s}, pmock_run, pmock_stats, pmock_notify,
                                     pmock_destroy};
}
// For inner factories whose state is not a Script, as in the adapter tests.
void plain_factory_destroy(PmMethodFactory* self) { delete self; }
void mock_factory_destroy(PmMethodFactory* self) {
    static_cast<Script*>(self->state)->factories_destroyed++;
    delete self;
}

// Factories are made with new rather than through an allocator, so they never draw on the
// allocator handed to a sequence or adapter under test; param selects the create callback.
PmMethodFactory* mock_factory(Script* s, bool param = false) {
    return new PmMethodFactory{s, param ? pmock_create : mock_create, mock_factory_destroy};
}

// A problem that is only a shape for the composites (they never evaluate it).
struct Shape {
    // A two-entry identity pattern shared by both records and owned by the Shape.
    PmSparsityPattern* pattern = pm_pattern_new_identity(2, heap());
    // Only the pattern is set; state and every callback are null.
    PmNonlinearProblem plain{nullptr, pattern, nullptr, nullptr, nullptr, nullptr};
    // The 1 matches the one-entry parameter vectors the tests pass with this record.
    PmParamProblem param{nullptr, pattern, 1, nullptr, nullptr, nullptr, nullptr, nullptr};
    // Frees the pattern, so a Shape must outlive every instance created from it.
    ~Shape() { pm_pattern_free(pattern, heap()); }
};

// Compares the first five rows as one vector, so a mismatch prints them all together.
void expect_stats(PmMethodStatistics s, std::vector<int32_t> e) {
    EXPECT_EQ(std::vector<int32_t>(s.rows, s.rows + 5), e);
}

TEST(SequenceFactory, RunsChildrenFromTheCallersStartPoint) {
    struct Row {
        std::vector<int> codes;
        int result;
        std::vector<size_t> runs;  // runs per child
        double x_after;            // fill of the child whose output stays, or start value
        bool stats_none;
    };
    // Rows traced: {0,3} gives 0 after the first child, the second never runs, and x ends at 10.
    // {3,0} runs the second from 1.5, which ends at 11. {3,2} returns the last code, 2, with x at
    // 11 and the child's stats. {5} returns 5. {} returns 1 and leaves x at 1.5.
    const Row rows[] = {
        {{0, 3}, 0, {1, 0}, 10.0, true},  {{3, 0}, 0, {1, 1}, 11.0, true},
        {{3, 2}, 2, {1, 1}, 11.0, false}, {{5}, 5, {1}, 10.0, false},
        {{}, 1, {}, 1.5, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "children " << row.codes.size() << " result " << row.result);
        Shape shape;
        std::vector<std::unique_ptr<Script>> scripts;
        std::vector<PmMethodFactory*> f;
        for (size_t i = 0; i < row.codes.size(); ++i) {
            scripts.push_back(std::make_unique<Script>());
            scripts.back()->code = row.codes[i];
            scripts.back()->fill = 10.0 + static_cast<double>(i);
            f.push_back(mock_factory(scripts.back().get()));
        }
        // The children follow the count as extra arguments, hence the three calls. The children
        // are not destroyed here; the sequence takes them over.
        PmMethodFactory* seq = f.size() == 0   ? pm_sequence_factory_new(heap(), 0)
                               : f.size() == 1 ? pm_sequence_factory_new(heap(), 1, f[0])
                                               : pm_sequence_factory_new(heap(), 2, f[0], f[1]);
        PmMethodInstance* inst = pm_method_factory_create(seq, &shape.plain);
        expect_stats(inst->statistics(inst), {-1, -1, -1, -1, -1});
        // 1.5 differs from every fill, so an x of 1.5 after the run means no child ran.
        double buf[2] = {1.5, 1.5};
        PmRealVector x{2, buf};
        EXPECT_EQ(inst->run(inst, &x), row.result);
        EXPECT_EQ(buf[0], row.x_after);
        for (size_t i = 0; i < scripts.size(); ++i) {
            // Every recorded start must be the caller's 1.5, even for a child run after a failed
            // one overwrote x, so the sequence restores the point before each child.
            ASSERT_EQ(scripts[i]->starts.size(), row.runs[i]);
            for (const auto& s : scripts[i]->starts) EXPECT_EQ(s, (std::vector<double>{1.5, 1.5}));
        }
        if (row.stats_none)
            expect_stats(inst->statistics(inst), {-1, -1, -1, -1, -1});
        else
            expect_stats(inst->statistics(inst), {7, 8, 9, -1, -1});
        // Every child instance is notified, including one that never ran (row {0,3}), so instances
        // exist for all children.
        inst->notify(inst, 0.25);
        for (auto& s : scripts) EXPECT_EQ(s->notified, std::vector<double>{0.25});
        inst->destroy(inst);
        seq->destroy(seq);
        for (auto& s : scripts) EXPECT_EQ(s->destroyed, 1);
    }
}

TEST(ParamSequenceFactory, RestoresParametersAndPointBeforeEachChild) {
    Shape shape;
    Script a, b;
    a.code = 3;
    a.fill = 4.0;
    a.p_fill = 9;
    b.code = 0;
    b.fill = 5.0;
    b.p_fill = 6;
    // a fails with 3 after writing p = 9 and x = 4. b must start from the caller's p = 3 and x =
    // (1, 2), and its success leaves p = 6 and x = 5.
    PmMethodFactory* seq =
        pm_param_sequence_factory_new(heap(), 2, mock_factory(&a, true), mock_factory(&b, true));
    PmParamMethodInstance* inst = pm_param_method_factory_create(seq, &shape.param);
    double buf[2] = {1.0, 2.0};
    int32_t pv[1] = {3};
    PmRealVector x{2, buf};
    PmIntVector p{1, pv};
    EXPECT_EQ(inst->run(inst, &p, &x), 0);
    ASSERT_EQ(b.p_starts.size(), 1u);
    EXPECT_EQ(b.p_starts[0], std::vector<int32_t>{3});
    EXPECT_EQ(b.starts[0], (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(pv[0], 6);
    EXPECT_EQ(buf[1], 5.0);
    expect_stats(inst->statistics(inst), {-1, -1, -1, -1, -1});
    inst->destroy(inst);
    seq->destroy(seq);
}

// Out of memory at any allocation: factory and instance creation of both sequences return
// NULL and leave nothing behind, children included; a child that cannot be created fails
// the sequence's create the same way.
TEST(SequenceFactory, FailedAllocationsAndChildrenLeaveNothingBehind) {
    for (bool param : {false, true}) {
        SCOPED_TRACE(param ? "parameter sequence" : "plain sequence");
        // Fresh children for each call, since a sequence creation, failed or not, takes over the
        // factories passed to it.
        auto make = [param](PmAllocator* a, Script* s1, Script* s2) {
            PmMethodFactory* c1 = mock_factory(s1, param);
            PmMethodFactory* c2 = mock_factory(s2, param);
            return param ? pm_param_sequence_factory_new(a, 2, c1, c2)
                         : pm_sequence_factory_new(a, 2, c1, c2);
        };
        Script s1, s2;
        long where = -1;
        EXPECT_TRUE(msp_test::fails_cleanly([&](PmAllocator* a) { return make(a, &s1, &s2); },
                                            [](PmMethodFactory* f, PmAllocator*) { f->destroy(f); },
                                            &where))
            << "factory, allocation " << where;
        // Equal counts for both children mean that a failure after only one child was stored still
        // frees the other.
        EXPECT_EQ(s1.factories_destroyed, s2.factories_destroyed);
        // One destruction of each child per attempt, for the where + 1 attempts counted by where.
        EXPECT_EQ(s1.factories_destroyed, where + 1) << "children destroyed with every attempt";

        Shape shape;
        // Erased to void* so that one lambda serves both forms through seq->create.
        void* problem = param ? static_cast<void*>(&shape.param) : &shape.plain;
        Script c1, c2;
        where = -1;
        EXPECT_TRUE(msp_test::fails_cleanly(
            [&](PmAllocator* a) -> void* {
                PmMethodFactory* seq = make(a, &c1, &c2);
                if (seq == nullptr) return nullptr;
                void* inst = seq->create(seq, problem);
                // The factory itself is not under test here: free it outside the count.
                seq->destroy(seq);
                return inst;
            },
            [param](void* inst, PmAllocator*) {
                if (param) {
                    auto* i = static_cast<PmParamMethodInstance*>(inst);
                    i->destroy(i);
                } else {
                    auto* i = static_cast<PmMethodInstance*>(inst);
                    i->destroy(i);
                }
            },
            &where))
            << "instance, allocation " << where;
        // Each child instance made on the way, in a failed or a successful attempt, was destroyed.
        EXPECT_EQ(c1.destroyed, c1.instances);
        EXPECT_EQ(c2.destroyed, c2.instances);

        // ok comes first, so its instance already exists when the second child refuses and must
        // then be destroyed by the sequence.
        Script ok, refusing;
        refusing.refuse_create = true;
        PmMethodFactory* seq = make(heap(), &ok, &refusing);
        ASSERT_NE(seq, nullptr);
        EXPECT_EQ(seq->create(seq, problem), nullptr);
        EXPECT_EQ(ok.instances, 1);
        EXPECT_EQ(ok.destroyed, 1) << "the first child's instance is not leaked";
        seq->destroy(seq);
    }
}

// F(x) = A x - b with A = [[2, 1], [1, 3]], b = [3, 5]: x = [0.8, 1.4].
struct LinearProblem {
    // Full 2 x 2 pattern. A is symmetric, so the Jacobian's four values read the same whether
    // taken row- or column-major.
    PmSparsityPattern* pattern = pm_pattern_new_full(2, 2, heap());
    // Shows that one Jacobian evaluation serves several runs of the same instance.
    int jacobian_calls = 0;
    // state is this, so the static callbacks find jacobian_calls; a copy of the struct would carry
    // a record still pointing at the original.
    PmNonlinearProblem rec{this, pattern, residual, jacobian, nullptr, nullptr};
    // At (0.8, 1.4): 1.6 + 1.4 - 3 = 0 and 0.8 + 4.2 - 5 = 0.
    static void residual(PmNonlinearProblem*, const PmRealVector* x, PmRealVector* F) {
        const double* v = x->data;
        F->data[0] = 2 * v[0] + v[1] - 3;
        F->data[1] = v[0] + 3 * v[1] - 5;
    }
    static void jacobian(PmNonlinearProblem* self, const PmRealVector*, PmRealVector* J) {
        static_cast<LinearProblem*>(self->state)->jacobian_calls++;
        const double j[] = {2, 1, 1, 3};
        for (int k = 0; k < 4; ++k) J->data[k] = j[k];
    }
    ~LinearProblem() { pm_pattern_free(pattern, heap()); }
};

// A dense 2 x 2 kind over a full pattern (Cramer's rule), counting its factorisations.
struct Dense2 {
    double a[4];
    // Factorisations done by this solver; the linear step test expects one across two runs.
    int factors = 0;
};
// Copies the values before the determinant check and reports 1 only for a nonzero determinant.
int d2_factor(PmLinearSolver* s, const double* v) {
    auto* d = static_cast<Dense2*>(s->state);
    d->factors++;
    for (int k = 0; k < 4; ++k) d->a[k] = v[k];
    return d->a[0] * d->a[3] - d->a[2] * d->a[1] != 0.0 ? 1 : 0;
}
// Ignores the values argument and uses the factor's copy. For a = {2, 1, 1, 3} and b = (3, 5), det
// = 5, x0 = (9 - 5) / 5 = 0.8 and x1 = (10 - 3) / 5 = 1.4.
int d2_solve(PmLinearSolver* s, const double*, double* x, const double* b) {
    const double* a = static_cast<Dense2*>(s->state)->a;  // column-major
    const double det = a[0] * a[3] - a[2] * a[1];
    x[0] = (b[0] * a[3] - a[2] * b[1]) / det;
    x[1] = (a[0] * b[1] - b[0] * a[1]) / det;
    return 1;
}
// Overwritten by each create, so it points at the latest solver; the test reads it before
// destroying the instance that owns it.
Dense2* last_dense2 = nullptr;
void d2_destroy(PmLinearSolver* s) {
    delete static_cast<Dense2*>(s->state);
    delete s;
}
// Ignores the pattern and the count; only factor, solve and destroy are set.
int d2_create_ex(const PmLinearSolverKind*, PmLinearSolver** out, const PmSparsityPattern*,
                 size_t) {
    last_dense2 = new Dense2;
    *out = new PmLinearSolver{last_dense2, d2_factor, d2_solve, nullptr, nullptr, d2_destroy};
    return 1;
}
// Forwards with the pattern's n as the count.
int d2_create(const PmLinearSolverKind* k, PmLinearSolver** out, const PmSparsityPattern* p) {
    return d2_create_ex(k, out, p, p->n);
}

TEST(LinearStepFactory, SolvesALinearProblemExactlyWithOneFactorisation) {
    LinearProblem lp;
    const PmLinearSolverKind dense2{d2_create, d2_create_ex};
    PmMethodFactory* f = pm_linear_step_factory_new(heap(), &dense2);
    PmMethodInstance* inst = pm_method_factory_create(f, &lp.rec);
    // Two runs from a distant start must both land exactly on the solution while sharing one
    // Jacobian and one factorisation.
    for (int run = 0; run < 2; ++run) {
        double buf[2] = {100.0, -7.0};
        PmRealVector x{2, buf};
        ASSERT_EQ(inst->run(inst, &x), 0);
        EXPECT_NEAR(buf[0], 0.8, 1e-15);
        EXPECT_NEAR(buf[1], 1.4, 1e-15);
    }
    EXPECT_EQ(lp.jacobian_calls, 1);
    EXPECT_EQ(last_dense2->factors, 1);
    expect_stats(inst->statistics(inst), {-1, -1, -1, -1, -1});
    inst->destroy(inst);
    f->destroy(f);
}

// A kind whose factorisation always fails.
int failing_factor(PmLinearSolver*, const double*) { return 0; }
void failing_destroy(PmLinearSolver* s) { delete s; }
// solve is null: after a failed factorisation the linear step must not reach it.
int failing_create_ex(const PmLinearSolverKind*, PmLinearSolver** out, const PmSparsityPattern*,
                      size_t) {
    *out = new PmLinearSolver{nullptr, failing_factor, nullptr, nullptr, nullptr, failing_destroy};
    return 1;
}
int failing_create(const PmLinearSolverKind* k, PmLinearSolver** out, const PmSparsityPattern* p) {
    return failing_create_ex(k, out, p, p->n);
}
// Reports failure and leaves out untouched.
int refusing_create(const PmLinearSolverKind*, PmLinearSolver**, const PmSparsityPattern*) {
    return 0;
}

TEST(LinearStepFactory, FailedFactorisationAnswersEveryRunWithTwo) {
    const PmLinearSolverKind failing{failing_create, failing_create_ex};
    const PmLinearSolverKind refusing{refusing_create, failing_create_ex};
    // A failing factorisation and a refused create must both give code 2 on every run and leave x
    // as it was.
    for (const PmLinearSolverKind* kind : {&failing, &refusing}) {
        LinearProblem lp;
        PmMethodFactory* f = pm_linear_step_factory_new(heap(), kind);
        PmMethodInstance* inst = pm_method_factory_create(f, &lp.rec);
        double buf[2] = {4.0, 5.0};
        PmRealVector x{2, buf};
        EXPECT_EQ(inst->run(inst, &x), 2);
        EXPECT_EQ(inst->run(inst, &x), 2);
        EXPECT_EQ(buf[0], 4.0);
        inst->destroy(inst);
        f->destroy(f);
    }
}

// Memory running out at each of an instance's blocks (the instance, its state, then the residual,
// Jacobian and zero vectors): no instance, and nothing left behind. An instance short of its
// vectors would fail every run, and its caller would take running out of memory for a failed step.
TEST(LinearStepFactory, InstanceShortOfMemoryIsNotHandedOut) {
    const PmLinearSolverKind dense2{d2_create, d2_create_ex};
    // refused picks the failing allocation: 0 the instance, 1 its state, then 2 to 4 the residual,
    // Jacobian and zero vectors; at 5 every allocation succeeds.
    for (long refused = 0; refused <= 5; ++refused) {
        SCOPED_TRACE(refused);
        LinearProblem lp;
        msp_test::CountingAllocator c;
        PmMethodFactory* f = pm_linear_step_factory_new(c.get(), &dense2);
        ASSERT_NE(f, nullptr);
        // Baseline that separates the factory's blocks from the instance's.
        const long factory_blocks = c.live();
        // Counted from the allocations so far, so it lands inside this one creation.
        c.fail_at = c.allocs + refused;
        PmMethodInstance* inst = pm_method_factory_create(f, &lp.rec);
        EXPECT_EQ(inst == nullptr, refused < 5);
        if (inst != nullptr) {
            double buf[2] = {4.0, 5.0};
            PmRealVector x{2, buf};
            EXPECT_EQ(inst->run(inst, &x), 0);
            inst->destroy(inst);
        }
        // The Jacobian is evaluated only when a full instance exists and runs.
        EXPECT_EQ(lp.jacobian_calls, refused < 5 ? 0 : 1);
        // After a failed creation or the instance's destroy, only the factory's blocks may remain.
        EXPECT_EQ(c.live(), factory_blocks);
        f->destroy(f);
        EXPECT_EQ(c.live(), 0);
        EXPECT_FALSE(c.bad_release);
    }
}

// Parameter problem whose update sets p_out[0] = p_in[0] + (x[0] > 0 ? 1 : 0) * 10 + round(x[1]).
struct ParamModel {
    PmSparsityPattern* pattern = pm_pattern_new_identity(2, heap());
    // p[0] seen by each residual evaluation, showing which parameters the adapter passed in.
    std::vector<int32_t> residual_params;
    PmParamProblem rec{this, pattern, 1, residual, jacobian, tolerance, update, nullptr};
    // From p = 100: (1, 2) gives 100 + 10 + 2 = 112, and (-1, 3) gives 100 + 0 + 3 = 103.
    static void update(PmParamProblem*, const PmIntVector* p_in, const PmRealVector* x,
                       PmIntVector* p_out) {
        p_out->data[0] =
            p_in->data[0] + (x->data[0] > 0 ? 10 : 0) + static_cast<int32_t>(x->data[1]);
    }
    // F(x) = (x0 - p0, x1), evaluated after the parameter is recorded.
    static void residual(PmParamProblem* self, const PmIntVector* p, const PmRealVector* x,
                         PmRealVector* F) {
        static_cast<ParamModel*>(self->state)->residual_params.push_back(p->data[0]);
        F->data[0] = x->data[0] - p->data[0];
        F->data[1] = x->data[1];
    }
    static void jacobian(PmParamProblem*, const PmIntVector*, const PmRealVector*,
                         PmRealVector* J) {
        J->data[0] = J->data[1] = 1.0;
    }
    static void tolerance(PmParamProblem*, const PmIntVector*, const PmRealVector*,
                          PmRealVector* g) {
        g->data[0] = g->data[1] = 1e-9;
    }
    ~ParamModel() { pm_pattern_free(pattern, heap()); }
};

// Inner child that evaluates the residual at (1, 2) and then at (-1, 3), leaving x there.
int eval_run(PmMethodInstance* self, PmRealVector* x) {
    // The instance's state is the plain problem the adapter hands to the inner factory, so the
    // residual goes through the adapter's view.
    auto* P = static_cast<PmNonlinearProblem*>(self->state);
    double fb[2];
    PmRealVector F{2, fb};
    const double pts[2][2] = {{1, 2}, {-1, 3}};
    for (const auto& pt : pts) {
        x->data[0] = pt[0];
        x->data[1] = pt[1];
        P->residual(P, x, &F);
    }
    // Always 3, so the test can see the inner result passed straight through.
    return 3;
}
// Returns 2 without evaluating anything, leaving the adapter no evaluated point.
int idle_run(PmMethodInstance*, PmRealVector*) { return 2; }
// A first row of 1 shows that the adapter forwards the inner statistics.
PmMethodStatistics eval_stats(PmMethodInstance*) { return {{1, -1, -1, -1, -1}}; }
void eval_notify(PmMethodInstance*, double) {}
void eval_destroy(PmMethodInstance* self) { delete self; }
// A non-null factory state selects idle_run.
void* eval_create(PmMethodFactory* self, void* problem) {
    auto run = self->state ? idle_run : eval_run;
    return new PmMethodInstance{problem, eval_stats, run, eval_notify, eval_destroy};
}

TEST(AdapterFactory, ReturnsParametersOfTheLastEvaluatedPoint) {
    ParamModel model;
    PmMethodFactory* inner = new PmMethodFactory{nullptr, eval_create, plain_factory_destroy};
    PmMethodFactory* f = pm_adapter_factory_new(inner, heap());
    PmParamMethodInstance* inst = pm_param_method_factory_create(f, &model.rec);
    double buf[2] = {0, 0};
    int32_t pv[1] = {100};
    PmRealVector x{2, buf};
    PmIntVector p{1, pv};
    EXPECT_EQ(inst->run(inst, &p, &x), 3);
    // Each evaluation starts from the caller's parameters: 100 + 10 + 2, then 100 + 0 + 3.
    EXPECT_EQ(model.residual_params, (std::vector<int32_t>{112, 103}));
    // Parameters come from the last evaluation, (-1, 3), not the first.
    EXPECT_EQ(pv[0], 103);
    expect_stats(inst->statistics(inst), {1, -1, -1, -1, -1});
    inst->destroy(inst);
    f->destroy(f);
}

// Out of memory at either allocation: NULL, nothing left behind, the inner factory taken
// over and destroyed with every attempt.
TEST(AdapterFactory, FailedAllocationsLeaveNothingBehind) {
    Script s;
    long where = -1;
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) { return pm_adapter_factory_new(mock_factory(&s), a); },
        [](PmMethodFactory* f, PmAllocator*) { f->destroy(f); }, &where))
        << "allocation " << where;
    // The adapter takes over the inner factory: it is destroyed once per attempt, where + 1 times.
    EXPECT_EQ(s.factories_destroyed, where + 1);
}

TEST(AdapterFactory, RunWithoutEvaluationLeavesParametersAlone) {
    ParamModel model;
    int tag = 1;
    // tag only serves as a non-null state, which selects idle_run.
    PmMethodFactory* inner = new PmMethodFactory{&tag, eval_create, plain_factory_destroy};
    PmMethodFactory* f = pm_adapter_factory_new(inner, heap());
    PmParamMethodInstance* inst = pm_param_method_factory_create(f, &model.rec);
    double buf[2] = {0, 0};
    int32_t pv[1] = {42};
    PmRealVector x{2, buf};
    PmIntVector p{1, pv};
    EXPECT_EQ(inst->run(inst, &p, &x), 2);
    EXPECT_EQ(pv[0], 42);
    inst->destroy(inst);
    f->destroy(f);
}

// F(x) = (x0^2 - 2, x0 x1 + 0.1): nonlinear so that the shift is visible.
struct Quadratic {
    PmSparsityPattern* pattern = pm_pattern_new_full(2, 2, heap());
    // No Jacobian; the homotopy test calls only the residual.
    PmNonlinearProblem rec{nullptr, pattern, residual, nullptr, nullptr, nullptr};
    static void residual(PmNonlinearProblem*, const PmRealVector* x, PmRealVector* F) {
        F->data[0] = x->data[0] * x->data[0] - 2.0;
        F->data[1] = x->data[0] * x->data[1] + 0.1;
    }
    ~Quadratic() { pm_pattern_free(pattern, heap()); }
};

TEST(ShiftFactory, HomotopyStartsAtTheReferenceAndEndsAtTheProblem) {
    Quadratic q;
    PmMethodFactory* f = pm_shift_factory_new(heap());
    PmHomotopy* h = pm_homotopy_create(f, &q.rec);
    // The homotopy's problem shares the original pattern pointer, not a copy.
    PmNonlinearProblem* G = h->problem;
    EXPECT_EQ(G->pattern, q.pattern);
    double x0b[2] = {0.3, -1.7}, gb[2], fb[2];
    PmRealVector x0{2, x0b}, g{2, gb}, F{2, fb};
    // The tests expect G(y, t) = F(y) - (1 - t) F(x0). With x0 = (0.3, -1.7), F(x0) = (-1.91,
    // -0.41). At t = 0.5 with F(y) = (-0.79, 0.54), that gives (0.165, 0.745).
    h->set_reference(h, &x0);
    h->set_parameter(h, 0.0);
    // At t = 0 the reference is a root: F(x0) - F(x0) = 0, checked exactly.
    G->residual(G, &x0, &g);
    EXPECT_EQ(gb[0], 0.0);
    EXPECT_EQ(gb[1], 0.0);
    double yb[2] = {1.1, 0.4};
    PmRealVector y{2, yb};
    Quadratic::residual(nullptr, &y, &F);
    // At t = 1 the shift must vanish exactly, so G equals F bit for bit.
    h->set_parameter(h, 1.0);
    G->residual(G, &y, &g);
    EXPECT_EQ(gb[0], fb[0]);
    EXPECT_EQ(gb[1], fb[1]);
    // Halfway: F(y) - F(x0) / 2.
    h->set_parameter(h, 0.5);
    G->residual(G, &y, &g);
    // Halfway the sum is rounded, so equality is checked to a few ulps.
    EXPECT_DOUBLE_EQ(gb[0], fb[0] - 0.5 * (0.09 - 2.0));
    EXPECT_DOUBLE_EQ(gb[1], fb[1] - 0.5 * (0.3 * -1.7 + 0.1));
    // The homotopy is destroyed before the factory that made it.
    h->destroy(h);
    f->destroy(f);
}

}  // namespace
