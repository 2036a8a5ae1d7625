# Robertson's DAE through the network engine's standard record beside the same equations
# hand-coded, both integrated by IDA under the same settings.
if(TARGET msp_simulator)
  msp_add_bench(bench_engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_robertson.cpp
    LIBS msp_simulator msp_solvers msp_transforms msp_engine msp_foundation sundials_ida
         sundials_nvecserial sundials_sunlinsoldense sundials_sunmatrixdense)
endif()
