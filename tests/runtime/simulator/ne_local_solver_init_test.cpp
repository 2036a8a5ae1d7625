// The local-solver record's initial and steady-state solves.
#include <gtest/gtest.h>

namespace {}  // namespace
