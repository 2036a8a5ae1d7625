# Sparse kernels the engine runs per set-up and per step.
msp_add_bench(bench_foundation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/foundation_sparse.cpp
  LIBS msp_foundation)
