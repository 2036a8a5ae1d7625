# The driver against hand-coded equations: the air-levitation plant run by msp-sim's loop
# beside the same equations integrated under the same settings and stops.
if(TARGET Norvanth_msp AND TARGET msp_driver)
  set(bench_sim_dir ${PROJECT_SOURCE_DIR}/host/sim)
  msp_add_bench(bench_driver
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_norvanth.cpp ${bench_sim_dir}/ida_integrator.cpp
            ${bench_sim_dir}/sim_loop.cpp ${bench_sim_dir}/sim_inputs.cpp
            ${bench_sim_dir}/simstate_file.cpp ${bench_sim_dir}/host_target.cpp
    LIBS msp_driver msp_host sundials_ida sundials_nvecserial sundials_sunlinsoldense
         sundials_sunmatrixdense)
  add_dependencies(bench_driver Norvanth_msp)
  target_compile_definitions(bench_driver PRIVATE NORVANTH_MODULE="$<TARGET_FILE:Norvanth_msp>")
endif()

# The two helicopter axes the same way.
if(TARGET Pellisand_msp AND TARGET Cravenna_msp AND TARGET msp_driver)
  set(bench_sim_dir ${PROJECT_SOURCE_DIR}/host/sim)
  msp_add_bench(bench_helicopter
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_helicopter.cpp ${bench_sim_dir}/ida_integrator.cpp
            ${bench_sim_dir}/sim_loop.cpp ${bench_sim_dir}/sim_inputs.cpp
            ${bench_sim_dir}/simstate_file.cpp ${bench_sim_dir}/host_target.cpp
    LIBS msp_driver msp_host sundials_ida sundials_nvecserial sundials_sunlinsoldense
         sundials_sunmatrixdense)
  add_dependencies(bench_helicopter Pellisand_msp Cravenna_msp)
  target_compile_definitions(bench_helicopter PRIVATE
    PELLISAND_MODULE="$<TARGET_FILE:Pellisand_msp>" CRAVENNA_MODULE="$<TARGET_FILE:Cravenna_msp>")
endif()

# The seesaw through the driver beside its equations, with the contact written out and through
# the contact runtime.
if(TARGET Ludmere_msp AND TARGET msp_driver)
  set(bench_sim_dir ${PROJECT_SOURCE_DIR}/host/sim)
  msp_add_bench(bench_driver_ludmere
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_ludmere.cpp ${bench_sim_dir}/ida_integrator.cpp
            ${bench_sim_dir}/sim_loop.cpp ${bench_sim_dir}/sim_inputs.cpp
            ${bench_sim_dir}/simstate_file.cpp ${bench_sim_dir}/host_target.cpp
    LIBS msp_driver msp_host msp_contact sundials_ida sundials_nvecserial sundials_sunlinsoldense
         sundials_sunmatrixdense)
  add_dependencies(bench_driver_ludmere Ludmere_msp)
  target_compile_definitions(bench_driver_ludmere PRIVATE LUDMERE_MODULE="$<TARGET_FILE:Ludmere_msp>")
endif()

# The motor and arm the same way, its switch opening and closing.
if(TARGET Tarnwick_msp AND TARGET msp_driver)
  set(bench_sim_dir ${PROJECT_SOURCE_DIR}/host/sim)
  msp_add_bench(bench_driver_tarnwick
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_tarnwick.cpp ${bench_sim_dir}/ida_integrator.cpp
            ${bench_sim_dir}/sim_loop.cpp ${bench_sim_dir}/sim_inputs.cpp
            ${bench_sim_dir}/simstate_file.cpp ${bench_sim_dir}/host_target.cpp
    LIBS msp_driver msp_host sundials_ida sundials_nvecserial sundials_sunlinsoldense
         sundials_sunmatrixdense)
  add_dependencies(bench_driver_tarnwick Tarnwick_msp)
  target_compile_definitions(bench_driver_tarnwick PRIVATE
    TARNWICK_MODULE="$<TARGET_FILE:Tarnwick_msp>")
endif()
