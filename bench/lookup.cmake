# 1-D table lookup (prelookup, value, slope) on tables of 10 to 10,000 breakpoints.
if(TARGET msp_foundation)
  msp_add_bench(bench_lookup SOURCES ${CMAKE_CURRENT_LIST_DIR}/lookup_1d.cpp LIBS msp_foundation)
endif()
