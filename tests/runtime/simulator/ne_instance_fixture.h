#pragma once
// The two-state fixture network under an instance and its output objects: what the tests share
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_snapshot.h"
#include "runtime/simulator/ne_instance.h"
#include "runtime/simulator/ne_linear_model.h"
#include "runtime/simulator/ne_output_object.h"
#include "runtime/simulator/ne_simulator_calls.h"
#include "tests/fixtures/netmodule/constant_jacobian.h"
#include "tests/fixtures/netmodule/twostate_solver.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/foundation/default_alloc_counter.h"

namespace instance_test {

using twostate::script;

// One instance and one output object with their simulation data, as the target
// code would hold them.
struct Net {
    NeOutputObjectFactory* factory = nullptr;
    NeSimInstance* inst = nullptr;
    NeOutputObject* out = nullptr;
    NeSimData* data = ne_sim_data_create();
    NeSimData* odata = ne_sim_data_create();
    NeDiagTree* tree = ne_diag_tree_create_default();
    double t = 0.0, x[2] = {0.0, 0.0}, signal[4] = {0.0, 0.0, 0.0, 0.0};
    double packed[2] = {0.0, 0.0}, y[2] = {0.0, 0.0}, dx[2] = {0.0, 0.0};
    double oin[6] = {};
    int32_t starts[2] = {0, 4}, ostarts[3] = {0, 4, 6};

    explicit Net(NeSolverOptions o = start_options()) {
        script().reset();
        inst = ne_instance_create(&factory, twostate::solver_create(), pm_default_allocator());
        out = factory->create(factory, NeSimItem{0, 0});
        EXPECT_EQ(ne_simulator_initialize(inst, &o, tree), 0);
    }
    ~Net() {
        out->op24_destroy(out);
        inst->op24_destroy(inst);
        factory->destroy(factory);
        ne_sim_data_destroy(data);
        ne_sim_data_destroy(odata);
        ne_diag_tree_destroy(tree);
    }
    static NeSolverOptions start_options() {
        NeSolverOptions o{};
        o.event_flag_a = 1;
        return o;
    }
    void fill(double u, double marker = 0.0) {
        signal[0] = u;
        signal[3] = marker;
        *data->time(data) = {1, &t};
        *data->states(data) = {2, x};
        *data->inputs(data) = {4, signal};
        *data->input_offsets(data) = {2, starts};
        *data->outputs(data) = {2, packed};
        *data->derivatives(data) = {2, dx};
    }
    int outputs(double u, double marker = 0.0) {
        fill(u, marker);
        return ne_simulator_call(inst, 2, data, tree);
    }
    int block_outputs(double u) {
        oin[0] = u;
        oin[4] = packed[0];
        oin[5] = packed[1];
        *odata->time(odata) = {1, &t};
        *odata->inputs(odata) = {6, oin};
        *odata->input_offsets(odata) = {3, ostarts};
        *odata->outputs(odata) = {2, y};
        return ne_simulator_call(out, 2, odata, tree);
    }
    void flag(int k, uint8_t v) {
        *data->flag[k](data) = v;
        *odata->flag[k](odata) = v;
    }
    int calls(int slot) const { return script().calls[slot]; }
};

// An instance over a new fixture record built as the script stands, one output
// object of the given block, and a simulation data record and tree for them.
struct Built {
    NeOutputObjectFactory* factory = nullptr;
    NeSimInstance* inst = nullptr;
    NeOutputObject* out = nullptr;
    NeSimData* d = ne_sim_data_create();
    NeDiagTree* tree = ne_diag_tree_create_default();
    double t = 0.0, x[2] = {0.0, 0.0}, in[6] = {};
    int32_t starts[3] = {0, 4, 6};

    explicit Built(int64_t block = 0, NeSolver* solver = twostate::solver_create()) {
        inst = ne_instance_create(&factory, solver, pm_default_allocator());
        out = factory->create(factory, NeSimItem{0, block});
        *d->time(d) = {1, &t};
        *d->states(d) = {2, x};
        *d->inputs(d) = {6, in};
        *d->input_offsets(d) = {3, starts};
    }
    ~Built() {
        ne_sim_data_destroy(d);
        ne_diag_tree_destroy(tree);
        out->op24_destroy(out);
        inst->op24_destroy(inst);
        factory->destroy(factory);
        script().reset();
    }
    // The instance sees one signal; an output block the signal and the packed state.
    void instance_ports() { *d->input_offsets(d) = {2, starts}; }
};

// A pattern view and its values as a dense row-major matrix.
std::vector<std::vector<double>> dense(const NeSimPatternView& p, const double* values);

}  // namespace instance_test
