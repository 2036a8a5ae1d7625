#pragma once
// The standard record over the toy network with the mode method and tables the tests share.
#include "runtime/simulator/ne_solver_init.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/engine/ne_diag_renderer.h"
#include "runtime/engine/ne_host_hooks.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/simulator/ne_solver_record.h"
#include "runtime/simulator/ne_solver_record_create.h"
#include "tests/runtime/engine/scoped_host_hooks.h"
#include "tests/runtime/engine/toy_system.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/simulator/robertson_system.h"
#include "tests/runtime/transforms/stages/linear_system.h"

namespace solver_init_test {

// Method 100 (the new modes) moves the mode on for this many more calls.
extern int g_mode_changes;
int32_t new_modes(NeSystem*, const NeDaeArgs* a, void* r);
using msp_test::named_record;
extern const NeVariableRecord kVariables[2];
extern const NeEquationRecord kEquations[2];
int32_t accept_options(NeSystem*, const NeSolverOptions*);

// The standard record over the toy network (one mode) with an argument block at x.
struct Record {
    msp_test::CountingAllocator alloc;
    int destroyed = 0;
    NeSolver* r = nullptr;
    NeSystem* system = nullptr;
    NeDiagTree* tree = ne_diag_tree_create(alloc.get());
    double x[2] = {1.0, 2.0}, u[1] = {4.0}, t[1] = {0.5};
    int32_t modes[1] = {3};
    NeDaeArgs args{};
    explicit Record(int64_t event_rounds = 2) {
        NeSystem* base = msp_test::toy_system_create(alloc.get(), &destroyed);
        base->w6_discrete_states = 0;
        base->method[NE_M100_MODE_VALUES_A] = new_modes;
        base->w64_variables = kVariables;
        base->w62_equations = kEquations;
        base->op407_options_check = accept_options;
        NeSolverConfig config = ne_solver_config_template();
        config.event_rounds = event_rounds;
        EXPECT_EQ(ne_solver_record_create(&r, &system, base, nullptr, 0, &config, true,
                                          pm_lu_solver_factory(), true, nullptr, 0, nullptr,
                                          nullptr, alloc.get()),
                  nullptr);
        args.vars = {2, x};
        args.inputs = {1, u};
        args.time = {1, t};
        args.modes = {1, modes};
    }
    ~Record() {
        if (r) ne_solver_release(r);
        tree->destroy(tree);
        EXPECT_EQ(alloc.live(), 0);
    }
};

}  // namespace solver_init_test
