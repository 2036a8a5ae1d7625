#pragma once
// The local-solver record over small networks whose steps have closed forms, over a stiff
// oscillator against a Radau reference, and with allocations that fail.
#include "runtime/simulator/ne_local_solver_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/engine/ne_host_hooks.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/engine/ne_snapshot.h"
#include "runtime/foundation/core/pm_switches.h"
#include "runtime/simulator/ne_solver_record_create.h"
#include "runtime/solvers/nonlinear/ne_newton.h"
#include "runtime/transforms/local/ne_local_step.h"
#include "runtime/transforms/local/ne_step_hook.h"
#include "tests/runtime/engine/scoped_host_hooks.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/simulator/local_net.h"

namespace local_record_test {

using msp_test::CountingAllocator;
using msp_test::local_config;
using msp_test::LocalNetModel;
using msp_test::LocalRecord;

LocalNetModel coupled(bool nonconstant, double fast = -3.0);

}  // namespace local_record_test
