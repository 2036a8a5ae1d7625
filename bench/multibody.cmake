# Multibody numerics: the 6x6 and 12x12 factorisations against the same LAPACK calls.
find_library(MSP_BENCH_LAPACK_LIBRARY NAMES lapack REQUIRED)
msp_add_bench(multibody_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/multibody_factorisations.cpp
  LIBS msp_multibody ${MSP_BENCH_LAPACK_LIBRARY})
