# The driver against hand-coded equations: the air-levitation plant run by msp-sim's loop
# beside the same equations integrated under the same settings and stops.
if(TARGET Norvanth_msp AND TARGET msp_driver)
  set(bench_sim_dir ${PROJECT_SOURCE_DIR}/host/sim)
  # Its own main prints the time ratio, so it links the library without benchmark_main.
  add_executable(bench_driver ${CMAKE_CURRENT_LIST_DIR}/driver_norvanth.cpp
    ${bench_sim_dir}/ida_integrator.cpp ${bench_sim_dir}/sim_loop.cpp
    ${bench_sim_dir}/sim_inputs.cpp ${bench_sim_dir}/simstate_file.cpp
    ${bench_sim_dir}/host_target.cpp)
  target_link_libraries(bench_driver PRIVATE msp_driver msp_host sundials_ida sundials_nvecserial
    sundials_sunlinsoldense sundials_sunmatrixdense benchmark::benchmark)
  add_dependencies(bench_driver Norvanth_msp)
  target_compile_definitions(bench_driver PRIVATE NORVANTH_MODULE="$<TARGET_FILE:Norvanth_msp>")
endif()
