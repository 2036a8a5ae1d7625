// Simulation instances over the small delayed network, driven by random sequences of legal
// calls: a clone (of a record or of a leased group) runs as the original would, a state saved
// from one instance and restored into another continues bit for bit, altered snapshots are
// refused, every operation keeps to exactly sized buffers, and matrix B and the corrected
// derivatives agree with central differences; an instance built while allocations fail leaves
// nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_sim_data.h"
#include "runtime/engine/ne_sim_data_values.h"
#include "runtime/engine/ne_snapshot.h"
#include "runtime/simulator/ne_instance.h"
#include "runtime/simulator/ne_output_object.h"
#include "runtime/simulator/ne_registry.h"
#include "runtime/simulator/ne_sim_group.h"
#include "runtime/simulator/ne_solver_record.h"
#include "runtime/simulator/ne_solver_record_create.h"
#include "runtime/simulator/ne_thread_registry.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/transforms/stages/test_network.h"

namespace {

NeEquationRecord g_equations[3] = {};

NeSolverOptions start_options(int32_t host_class = 1) {
    NeSolverOptions o{};
    o.event_flag_a = 1;
    o.host_solver_class = host_class;
    return o;
}

NeSolver* delayed_record(int32_t host_class = 1) {
    NeGeneratedNetwork* g = msp_test::test_network_create(
        pm_default_allocator(), {.delays = true, .discrete = true, .equations = g_equations});
    NeSolverConfig config = ne_solver_config_template();
    NeSolverOptions options = start_options(host_class);
    NeSolver* r = nullptr;
    EXPECT_EQ(ne_solver_setup(&r, g, nullptr, 0, &config, &options, pm_lu_solver_factory(), nullptr,
                              nullptr, nullptr, pm_default_allocator()),
              nullptr);
    return r;
}

// One instance with the simulation data the target code would hand it.
struct Sim {
    NeOutputObjectFactory* factory = nullptr;
    NeSimInstance* inst = nullptr;
    NeSimData* data = ne_sim_data_create();
    NeDiagTree* tree = ne_diag_tree_create_default();
    double t = 0.0;
    std::vector<double> x, signal, dx, packed, zc, disc_b;
    std::vector<int32_t> offsets, disc_a, hits;

    bool owned = true;
    explicit Sim(NeSolver* record, int32_t host_class = 1, NeSimInstance* leased = nullptr) {
        owned = leased == nullptr;
        inst = owned ? ne_instance_create(&factory, record, pm_default_allocator()) : leased;
        NeInstanceSizes z;
        inst->op17_sizes(&z, inst);
        x.assign(z.states, 0.0);
        const double start[3] = {1.0, 0.5, 2.0};
        for (size_t i = 0; i < z.states && i < 3; ++i) x[i] = start[i];
        const size_t signals = z.input_ports->count;
        signal.assign(4 * signals, 0.0);
        for (size_t i = 0; i < signals; ++i) offsets.push_back(static_cast<int32_t>(4 * i));
        dx.assign(z.states, 0.0);
        packed.assign(z.output_width, 0.0);
        zc.assign(z.zero_crossings, 0.0);
        disc_b.assign(z.discrete_real_width, 0.0);
        disc_a.assign(z.discrete_int_width, 0);
        hits.assign(z.sample_rates_plus_1 - 1, 0);
        NeSolverOptions o = start_options(host_class);
        EXPECT_EQ(inst->op20_initialize(inst, &o, tree, nullptr, nullptr, nullptr), 0)
            << ne_diag_text_to_buffer(&tree->priv->root_view);
    }
    ~Sim() {
        if (owned) {
            inst->op24_destroy(inst);
            factory->destroy(factory);
        }
        ne_sim_data_destroy(data);
        ne_diag_tree_destroy(tree);
    }
    void bind(const uint8_t flags[8]) {
        *data->time(data) = {1, &t};
        *data->states(data) = {x.size(), x.data()};
        *data->inputs(data) = {signal.size(), signal.data()};
        *data->input_offsets(data) = {offsets.size(), offsets.data()};
        *data->outputs(data) = {packed.size(), packed.data()};
        *data->derivatives(data) = {dx.size(), dx.data()};
        *data->zero_crossings(data) = {zc.size(), zc.data()};
        *data->discrete_b(data) = {disc_b.size(), disc_b.data()};
        *data->discrete_a(data) = {disc_a.size(), disc_a.data()};
        *data->sample_hits(data) = {hits.size(), hits.data()};
        for (int k = 0; k < 8; ++k) *data->flag[k](data) = flags[k];
    }
};

// One step of a run: what the host hands the instance, drawn once and applied to both runs.
struct StepPlan {
    double h, u, du, marker;
    uint8_t flags[8];
    bool update, project, zero_crossings;
};

std::vector<StepPlan> plan(uint32_t seed, int steps, bool jumps, bool cached = true) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    std::vector<StepPlan> out;
    for (int i = 0; i < steps; ++i) {
        StepPlan s{};
        s.h = 1e-3 * (1 + 9 * uni(rng));
        s.u = std::round(uni(rng) * 4) / 4 - 0.5;
        s.du = uni(rng) < 0.5 ? 0.0 : uni(rng);
        s.marker = uni(rng) < 0.1 ? 1.0 : 0.0;
        s.flags[1] = uni(rng) < 0.6;
        s.flags[3] = jumps && uni(rng) < 0.3;
        s.flags[6] = uni(rng) < 0.1;
        s.flags[0] = uni(rng) < 0.1;
        s.flags[2] = uni(rng) < 0.15 && cached;  // outputs from the cache
        s.flags[7] = uni(rng) < 0.1;
        s.update = s.flags[1] != 0;
        s.project = uni(rng) < 0.3;
        s.zero_crossings = uni(rng) < 0.5;
        out.push_back(s);
    }
    return out;
}

// Runs one planned step on the sim and appends everything it returned to the trace.
void run_step(Sim& s, const StepPlan& p, std::vector<double>& trace) {
    s.t += p.h;
    for (size_t i = 0; i < s.signal.size(); i += 4) {
        s.signal[i] = p.u;
        s.signal[i + 1] = p.du;
        s.signal[i + 3] = p.marker;
    }
    // What the calls return, not what an earlier step left there.
    std::fill(s.zc.begin(), s.zc.end(), 0.0);
    std::fill(s.packed.begin(), s.packed.end(), 0.0);
    s.bind(p.flags);
    EXPECT_EQ(s.inst->op7_derivatives(s.inst, s.data, s.tree), 0);
    for (size_t i = 0; i < s.x.size() && i < 2; ++i) s.x[i] += p.h * s.dx[i];
    EXPECT_EQ(s.inst->op3_outputs(s.inst, s.data, s.tree), 0);
    if (p.update) {
        EXPECT_EQ(s.inst->op4_update(s.inst, s.data, s.tree), 0)
            << ne_diag_text_to_buffer(&s.tree->priv->root_view);
    }
    if (p.project) {
        EXPECT_EQ(s.inst->op5_project(s.inst, s.data, s.tree), 0);
    }
    if (p.zero_crossings) {
        EXPECT_EQ(s.inst->op9_zero_crossings(s.inst, s.data, s.tree), 0);
    }
    EXPECT_EQ(s.inst->op7_derivatives(s.inst, s.data, s.tree), 0);
    trace.insert(trace.end(), s.x.begin(), s.x.end());
    trace.insert(trace.end(), s.dx.begin(), s.dx.end());
    trace.insert(trace.end(), s.packed.begin(), s.packed.end());
    trace.insert(trace.end(), s.zc.begin(), s.zc.end());
    trace.insert(trace.end(), s.disc_b.begin(), s.disc_b.end());
    for (int32_t v : s.disc_a) trace.push_back(v);
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

TEST(InstanceRoundTrip, CloneRunsAsTheOriginal) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        NeSolver* r = delayed_record();
        ASSERT_NE(r, nullptr);
        NeSolver* c = r->op72_clone(r);
        ASSERT_NE(c, nullptr);
        const auto steps = plan(seed, 60, true);
        std::vector<double> ta, tb, tc;
        {
            Sim a(r);
            Sim b(c);
            // The original runs ahead; the clone must not see it, nor a clone taken now.
            for (const auto& p : steps) run_step(a, p, ta);
            NeSolver* late = r->op72_clone(r);
            ASSERT_NE(late, nullptr);
            Sim d(late);
            for (const auto& p : steps) run_step(b, p, tb);
            for (const auto& p : steps) run_step(d, p, tc);
        }
        EXPECT_TRUE(same_bits(ta, tb));
        EXPECT_TRUE(same_bits(ta, tc));
    }
}

TEST(InstanceRoundTrip, RestoredStateContinuesBitForBit) {
    // Neither input jumps nor outputs from the cache: the inputs of the last update, which an
    // input jump's re-solve takes, and the cached outputs are no part of the saved state.
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        NeSolver* r = delayed_record();
        ASSERT_NE(r, nullptr);
        NeSolver* c = delayed_record();
        const auto steps = plan(seed, 80, false, false);
        const size_t cut = 10 + seed % 50;
        Sim a(r);
        Sim b(c);
        std::vector<double> ta, tb, scratch;
        for (size_t i = 0; i < cut; ++i) run_step(a, steps[i], scratch);
        // b starts as the host starts a block, then takes a's state.
        run_step(b, steps[0], scratch);
        NeSnapshot* snap = a.inst->op25_simstate_get(a.inst);
        ASSERT_NE(snap, nullptr);
        EXPECT_EQ(b.inst->op26_simstate_set(snap, b.inst, b.tree), 0);
        ne_snapshot_free(snap);
        b.t = a.t;
        b.x = a.x;
        b.disc_a = a.disc_a;
        b.disc_b = a.disc_b;
        // a takes its own state back, as a run that saves does.
        snap = a.inst->op25_simstate_get(a.inst);
        EXPECT_EQ(a.inst->op26_simstate_set(snap, a.inst, a.tree), 0);
        ne_snapshot_free(snap);
        for (size_t i = cut; i < steps.size(); ++i) {
            run_step(a, steps[i], ta);
            run_step(b, steps[i], tb);
        }
        EXPECT_TRUE(same_bits(ta, tb));
    }
}

// A deep copy of a snapshot chain, so that each case alters its own.
NeSnapshot* copy_chain(const NeSnapshot* s) {
    if (s == nullptr) return nullptr;
    NeSnapshotSizes sizes{s->pointer_count, s->int_count};
    NeSnapshot* c = ne_snapshot_create(&sizes);
    if (s->pointer_count != 0)
        std::memcpy(c->pointers, s->pointers, s->pointer_count * sizeof(NeSnapshotWord));
    if (s->int_count != 0) std::memcpy(c->ints, s->ints, s->int_count * sizeof(int32_t));
    c->inner = copy_chain(s->inner);
    return c;
}

// The snapshot at depth d of a chain.
NeSnapshot* at_depth(NeSnapshot* s, int d) {
    while (d-- > 0 && s != nullptr) s = s->inner;
    return s;
}

// Resizes one snapshot's arrays to new counts, keeping what fits: the arrays always hold
// their counts, as every snapshot the runtime makes does.
void resize(NeSnapshot* s, uint64_t words, uint64_t ints) {
    NeSnapshotSizes sizes{words, ints};
    NeSnapshot* n = ne_snapshot_create(&sizes);
    for (uint64_t i = 0; i < words && i < s->pointer_count; ++i) n->pointers[i] = s->pointers[i];
    for (uint64_t i = 0; i < ints && i < s->int_count; ++i) n->ints[i] = s->ints[i];
    std::swap(s->pointers, n->pointers);
    std::swap(s->ints, n->ints);
    std::swap(s->pointer_count, n->pointer_count);
    std::swap(s->int_count, n->int_count);
    ne_snapshot_free(n);
}

const char* kModelChanged = "Unable to restore SimState due to model changes.";

TEST(InstanceRoundTrip, AlteredSnapshotsAreRefusedWithTheMessage) {
    NeSolver* r = delayed_record();
    ASSERT_NE(r, nullptr);
    Sim a(r);
    std::vector<double> trace;
    for (const auto& p : plan(3, 30, false)) run_step(a, p, trace);
    NeSnapshot* saved = a.inst->op25_simstate_get(a.inst);
    int depth = 0;
    while (at_depth(saved, depth + 1) != nullptr) ++depth;
    const NeSnapshot* history = at_depth(saved, depth);
    ASSERT_GT(history->int_count, 0u);
    ASSERT_GT(history->pointer_count, 0u);

    auto restore = [&](NeSnapshot* snap) {
        Sim b(delayed_record());
        run_step(b, plan(3, 1, false)[0], trace);
        const int32_t result = b.inst->op26_simstate_set(snap, b.inst, b.tree);
        std::string text =
            result != 0 ? std::string(ne_diag_text_to_buffer(&b.tree->priv->root_view)) : "";
        ne_snapshot_free(snap);
        return std::make_pair(result, text);
    };
    // The whole snapshot restores.
    EXPECT_EQ(restore(copy_chain(saved)).first, 0);

    // Shapes that cannot fit: refused with the message, nothing read out of range.
    struct Case {
        const char* what;
        void (*alter)(NeSnapshot* deepest);
    };
    const Case cases[] = {
        {"a word short", [](NeSnapshot* s) { resize(s, s->pointer_count - 1, s->int_count); }},
        {"a word over", [](NeSnapshot* s) { resize(s, s->pointer_count + 1, s->int_count); }},
        {"no words", [](NeSnapshot* s) { resize(s, 0, s->int_count); }},
        {"an int short", [](NeSnapshot* s) { resize(s, s->pointer_count, s->int_count - 1); }},
        {"an int over", [](NeSnapshot* s) { resize(s, s->pointer_count, s->int_count + 1); }},
        {"no ints", [](NeSnapshot* s) { resize(s, s->pointer_count, 0); }},
        {"nothing", [](NeSnapshot* s) { resize(s, 0, 0); }},
        {"another size", [](NeSnapshot* s) { s->ints[0] += 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NeSnapshot* snap = copy_chain(saved);
        c.alter(at_depth(snap, depth));
        const auto [result, text] = restore(snap);
        EXPECT_EQ(result, -1);
        EXPECT_NE(text.find(kModelChanged), std::string::npos) << text;
    }
    // A layer's snapshot missing.
    for (int d = 1; d <= depth; ++d) {
        SCOPED_TRACE(::testing::Message() << "no snapshot below depth " << d - 1);
        NeSnapshot* snap = copy_chain(saved);
        NeSnapshot* above = at_depth(snap, d - 1);
        ne_snapshot_free(above->inner);
        above->inner = nullptr;
        const auto [result, text] = restore(snap);
        EXPECT_EQ(result, -1);
        EXPECT_NE(text.find(kModelChanged), std::string::npos) << text;
    }
    // Every int word altered: refused with the message, or taken; never read out of range.
    for (uint64_t i = 0; i < history->int_count; ++i) {
        for (int32_t v : {-1, 0, 1, 2, 63, 65, 1 << 30, INT32_MIN, INT32_MAX}) {
            SCOPED_TRACE(::testing::Message() << "int " << i << " = " << v);
            NeSnapshot* snap = copy_chain(saved);
            at_depth(snap, depth)->ints[i] = v;
            const auto [result, text] = restore(snap);
            if (result != 0) {
                EXPECT_NE(text.find(kModelChanged), std::string::npos) << text;
            }
        }
    }
    ne_snapshot_free(saved);
}

// Exactly sized buffers (NULL data when empty), so that a write past a view's count is seen.
struct Buffer {
    std::vector<double> v;
    explicit Buffer(size_t n) : v(n, 0.0) {}
    NeSimView view() { return {v.size(), v.empty() ? nullptr : v.data()}; }
};

// Every operation of an instance and of its output objects over networks with and without
// variables, delays, discrete parts, parameters and outputs, each buffer exactly as large as
// the sizes say; repeated create and destroy.
TEST(InstanceRoundTrip, EveryOperationOverOddSizes) {
    for (int mask = 0; mask < 16; ++mask) {
        msp_test::TestNetworkOptions o;
        o.variables = (mask & 1) != 0;
        o.delays = (mask & 2) != 0;
        o.discrete = (mask & 4) != 0;
        o.parameters = (mask & 8) != 0;
        o.equations = g_equations;
        SCOPED_TRACE(mask);
        for (int round = 0; round < 2; ++round) {
            NeGeneratedNetwork* g = msp_test::test_network_create(pm_default_allocator(), o);
            NeSolverConfig config = ne_solver_config_template();
            NeSolverOptions options = start_options();
            NeSolver* r = nullptr;
            ASSERT_EQ(ne_solver_setup(&r, g, nullptr, 0, &config, &options, pm_lu_solver_factory(),
                                      nullptr, nullptr, nullptr, pm_default_allocator()),
                      nullptr);
            const size_t n = r->w0_variables, k = r->w1_differential;
            Sim s(r);
            NeInstanceSizes z;
            s.inst->op17_sizes(&z, s.inst);
            std::vector<double> trace;
            for (const auto& p : plan(7 + mask, 12, true)) run_step(s, p, trace);
            Buffer mass(z.mass_nnz), a_values(z.matrix_a_nnz), b_values(z.matrix_b_nnz);
            Buffer residual(n - k), tolerances(n), start_a(n), start_b(n);
            NeSimData* d = s.data;
            *d->mass_values(d) = mass.view();
            *d->matrix_b_values(d) = b_values.view();
            *d->derivatives_alt(d) = residual.view();
            *d->aux_values(d) = tolerances.view();
            *d->start_vector_a(d) = start_a.view();
            *d->start_vector_b(d) = start_b.view();
            NeSimInstance* h = s.inst;
            EXPECT_EQ(h->op2_mass_pattern(h, d, s.tree), 0);
            if (h->op6_mass_values) {
                EXPECT_EQ(h->op6_mass_values(h, d, s.tree), 0);
            }
            if (h->op8_explicit_derivatives) {
                EXPECT_EQ(h->op8_explicit_derivatives(h, d, s.tree), 0);
            }
            if (h->op13_matrix_b_pattern) {
                EXPECT_EQ(h->op13_matrix_b_pattern(h, d, s.tree), 0);
                EXPECT_EQ(h->op11_matrix_b_values(h, d, s.tree), 0);
            }
            EXPECT_EQ(h->op14_algebraic_residual(h, d, s.tree), 0);
            if (h->op15_equation_tolerances) {
                EXPECT_EQ(h->op15_equation_tolerances(h, d, s.tree), 0);
            }
            EXPECT_EQ(h->op16_start_vectors(h, d, s.tree), 0);
            std::vector<uint64_t> triples(3 * n + 1);
            h->op18_state_descriptors(h, triples.data());
            Buffer periods(z.sample_rates_plus_1), offsets(z.sample_rates_plus_1);
            NeSimView pv = periods.view(), ov = offsets.view();
            h->op19_sample_times(h, &pv, &ov);
            // The output objects of every block the partition names, and one it does not.
            for (int64_t block = -1; block <= 1; ++block) {
                NeOutputObject* out = s.factory->create(s.factory, NeSimItem{0, block});
                ASSERT_NE(out, nullptr);
                NeInstanceSizes oz;
                out->op17_sizes(&oz, out);
                NeSimData* od = ne_sim_data_create();
                std::vector<int32_t> ostarts;
                size_t width = 0;
                for (size_t i = 0; i < oz.input_ports->count; ++i) {
                    ostarts.push_back(static_cast<int32_t>(width));
                    width += static_cast<size_t>(oz.input_ports->data[i]);
                }
                Buffer oin(width), y(oz.output_width), ob(oz.matrix_b_nnz);
                for (size_t i = 0; i < width; ++i) oin.v[i] = 0.25 * static_cast<double>(i);
                *od->time(od) = {1, &s.t};
                *od->inputs(od) = oin.view();
                *od->input_offsets(od) = {ostarts.size(),
                                          ostarts.empty() ? nullptr : ostarts.data()};
                *od->outputs(od) = y.view();
                *od->matrix_b_values(od) = ob.view();
                if (out->op3_outputs) {
                    EXPECT_EQ(out->op3_outputs(out, od, s.tree), 0);
                }
                if (out->op13_matrix_b_pattern) {
                    EXPECT_EQ(out->op13_matrix_b_pattern(out, od, s.tree), 0);
                    EXPECT_EQ(out->op11_matrix_b_values(out, od, s.tree), 0);
                }
                ne_sim_data_destroy(od);
                out->op24_destroy(out);
            }
            NeSnapshot* snap = h->op25_simstate_get(h);
            EXPECT_EQ(h->op26_simstate_set(snap, h, s.tree), 0);
            ne_snapshot_free(snap);
            for (const auto& p : plan(9 + mask, 5, true)) run_step(s, p, trace);
        }
    }
}

// A pattern view's values as a dense row-major matrix.
std::vector<double> dense(const NeSimPatternView& p, const std::vector<double>& v) {
    std::vector<double> m(p.rows * p.columns, 0.0);
    for (size_t c = 0; c < p.columns; ++c)
        for (int32_t e = p.column_starts[c]; e < p.column_starts[c + 1]; ++e)
            m[p.row_indices[e] * p.columns + c] = v[e];
    return m;
}

// Matrix B of the instance (the residual's Jacobian in its first n rows) against central
// differences of the residual, at random points.
TEST(InstanceRoundTrip, MatrixBAgainstCentralDifferences) {
    NeSolver* r = delayed_record();
    ASSERT_NE(r, nullptr);
    const size_t n = r->w0_variables;
    Sim s(r);
    std::vector<double> trace;
    for (const auto& p : plan(5, 10, false)) run_step(s, p, trace);
    NeInstanceSizes z;
    s.inst->op17_sizes(&z, s.inst);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    NeDiagTree* tree = s.tree;
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        for (double& v : s.x) v = uni(rng);
        const double u = uni(rng);
        s.signal[0] = u;
        s.signal[1] = 0.0;
        s.signal[3] = 0.0;
        const uint8_t flags[8] = {};
        s.bind(flags);
        Buffer b(z.matrix_b_nnz);
        *s.data->matrix_b_values(s.data) = b.view();
        ASSERT_EQ(s.inst->op13_matrix_b_pattern(s.inst, s.data, tree), 0);
        ASSERT_EQ(s.inst->op11_matrix_b_values(s.inst, s.data, tree), 0);
        const NeSimPatternView pb = *s.data->matrix_b_pattern(s.data);
        const std::vector<double> B = dense(pb, b.v);
        // The residual at perturbed states and input, through the record.
        auto residual = [&](std::vector<double> x, double uu) {
            std::vector<double> f(n, 0.0), in{uu, 0.0};
            double t = s.t;
            NeDaeArgs args{};
            args.vars = {n, x.data()};
            args.inputs = {r->w3_inputs, in.data()};
            args.time = {1, &t};
            PmRealVector fv{n, f.data()};
            EXPECT_EQ(r->output[NE_SOLVER_OUT6_RESIDUAL](r, &args, &fv, tree), nullptr);
            return f;
        };
        const double h = 1e-6;
        for (size_t c = 0; c <= n; ++c) {
            std::vector<double> xp = s.x, xm = s.x;
            double up = u, um = u;
            if (c < n) {
                xp[c] += h;
                xm[c] -= h;
            } else {
                up += h;
                um -= h;
            }
            const auto fp = residual(xp, up), fm = residual(xm, um);
            const size_t col = c < n ? c : n;  // the input's value column
            for (size_t row = 0; row < n; ++row)
                EXPECT_NEAR(B[row * pb.columns + col], (fp[row] - fm[row]) / (2 * h), 1e-6)
                    << "row " << row << " column " << col;
        }
    }
}

// The explicit derivatives' first-order correction (flag 4 set, flag 5 clear) against central
// differences of full evaluations along random directions of the states and the input.
TEST(InstanceRoundTrip, CorrectedDerivativesAgainstCentralDifferences) {
    NeSolver* r = delayed_record(0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->f10_output6_corrections, 1);
    Sim s(r, 0);
    std::vector<double> trace;
    for (const auto& p : plan(5, 10, false)) run_step(s, p, trace);
    const size_t n = s.x.size();
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    uint8_t flags[8] = {};
    // The derivatives at (x, u): fully evaluated (flag 4 clear), the point a correction starts
    // from, or corrected from the last full evaluation (flag 4 set).
    auto evaluate = [&](const std::vector<double>& x, double u, bool correct) {
        s.x = x;
        s.signal[0] = u;
        flags[4] = correct ? 1 : 0;
        s.bind(flags);
        EXPECT_EQ(s.inst->op8_explicit_derivatives(s.inst, s.data, s.tree), 0);
        return s.dx;
    };
    auto full = [&](const std::vector<double>& x, double u) { return evaluate(x, u, false); };
    for (int trial = 0; trial < 30; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<double> x(n), dir(n);
        for (size_t i = 0; i < n; ++i) x[i] = uni(rng), dir[i] = uni(rng);
        const double u = uni(rng), du = uni(rng), h = 1e-6, e = 1e-3;
        auto along = [&](double k) {
            std::vector<double> y = x;
            for (size_t i = 0; i < n; ++i) y[i] += k * dir[i];
            return y;
        };
        const auto fp = full(along(h), u + h * du), fm = full(along(-h), u - h * du);
        const auto f0 = full(x, u);
        const auto c = evaluate(along(e), u + e * du, true);
        for (size_t i = 0; i < n; ++i)
            EXPECT_NEAR((c[i] - f0[i]) / e, (fp[i] - fm[i]) / (2 * h), 1e-6) << "row " << i;
    }
}

// A block registered over the delayed network, leased twice: the second lease clones the group,
// and its instance runs as the first one does, over records of its own.
TEST(InstanceRoundTrip, LeasedClonesRunAsTheFirstLease) {
    const char* path = "model/roundtrip\nnetwork";
    for (int round = 0; round < 3; ++round) {
        NeSolver* records[1] = {delayed_record()};
        ASSERT_NE(records[0], nullptr);
        NeSolverConfig config = ne_solver_config_template();
        NeSolverOptions options = start_options();
        const NeSimItem items[2] = {{0, 0}, {0, 1}};
        const uint64_t observed[1] = {0};
        ne_simulator_register(path, 1, records, &config, &options, 2, items, 1, observed);
        NeSimRegistry* registry = ne_registry_for_thread();
        ASSERT_NE(registry, nullptr);
        NeSimInstance* first = registry->lease(registry, path, 0, 0);
        NeSimInstance* item = registry->lease(registry, path, 1, 1);
        NeSimInstance* second = registry->lease(registry, path, 0, 0);
        NeSimInstance* item2 = registry->lease(registry, path, 1, 1);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first, second);
        EXPECT_NE(item, nullptr);
        EXPECT_NE(item2, nullptr);
        EXPECT_EQ(registry->is_cloned(registry, path), 1);
        const auto steps = plan(40 + round, 50, true);
        std::vector<double> ta, tb;
        {
            Sim a(nullptr, 1, first);
            Sim b(nullptr, 1, second);
            for (const auto& p : steps) {
                run_step(a, p, ta);
                run_step(b, p, tb);
            }
        }
        EXPECT_TRUE(same_bits(ta, tb));
        registry->remove(registry, path);
        ne_registry_release_thread();
    }
}

// The instance built with each of its allocations failing in turn: no instance and nothing
// left, or one (some optional parts missing) that frees everything it took.
TEST(InstanceRoundTrip, InstanceCreationUnderFailingAllocations) {
    for (int32_t host_class : {0, 1}) {
        NeSolver* r = delayed_record(host_class);
        ASSERT_NE(r, nullptr);
        bool built_whole = false;
        for (long k = 0; k < 1000 && !built_whole; ++k) {
            SCOPED_TRACE(::testing::Message() << "class " << host_class << " failing from " << k);
            msp_test::CountingAllocator alloc(k);
            NeOutputObjectFactory* factory = nullptr;
            NeSimInstance* h = ne_instance_create(&factory, ne_solver_add_ref(r), alloc.get());
            if (h == nullptr) {
                ne_solver_release(r);
            } else {
                NeOutputObject* out = factory->create(factory, NeSimItem{0, 0});
                if (out != nullptr) out->op24_destroy(out);
                h->op24_destroy(h);
                factory->destroy(factory);
            }
            built_whole = alloc.failures == 0;
            EXPECT_EQ(alloc.live(), 0);
            EXPECT_FALSE(alloc.bad_release);
        }
        EXPECT_TRUE(built_whole);
        ne_solver_release(r);
    }
}

}  // namespace
