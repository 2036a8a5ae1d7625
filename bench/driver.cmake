# The driver against hand-coded equations: a plant run by msp-sim's loop beside the same
# equations integrated under the same settings and stops. Each module's path reaches the
# benchmark as <MODULE>_MODULE (the target's name without "_msp", in capitals).
function(msp_add_driver_bench name source)
  cmake_parse_arguments(ARG "" "" "MODULES;LIBS" ${ARGN})
  foreach(module ${ARG_MODULES})
    if(NOT TARGET ${module})
      return()
    endif()
  endforeach()
  if(NOT TARGET msp_sim)
    return()
  endif()
  msp_add_bench(${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${source} LIBS ${ARG_LIBS} msp_sim)
  foreach(module ${ARG_MODULES})
    add_dependencies(${name} ${module})
    string(REPLACE "_msp" "" plant ${module})
    string(TOUPPER ${plant} plant)
    target_compile_definitions(${name} PRIVATE ${plant}_MODULE="$<TARGET_FILE:${module}>")
  endforeach()
endfunction()

msp_add_driver_bench(bench_driver driver_norvanth.cpp MODULES Norvanth_msp)
msp_add_driver_bench(bench_helicopter driver_helicopter.cpp MODULES Pellisand_msp Cravenna_msp)
# The seesaw with the contact written out and through the contact runtime.
msp_add_driver_bench(bench_driver_ludmere driver_ludmere.cpp MODULES Ludmere_msp LIBS msp_contact)
# The heated box in mass-matrix form.
msp_add_driver_bench(bench_driver_samquist driver_samquist.cpp MODULES Samquist_msp)
msp_add_driver_bench(bench_driver_obrelle driver_obrelle.cpp MODULES Obrelle_msp
  LIBS obrelle_network)
# The motor and disk with its switch opening and closing.
msp_add_driver_bench(bench_driver_fendrow driver_fendrow.cpp MODULES Fendrow_msp)
# Robertson's DAE through its test module (the whole network engine) beside the hand-coded DAE.
msp_add_driver_bench(bench_driver_robertson driver_robertson.cpp MODULES Robertson_msp)
# The motor and arm with its switch opening and closing.
msp_add_driver_bench(bench_driver_tarnwick driver_tarnwick.cpp MODULES Tarnwick_msp)
