# Sparse LU factor, refactor and solve on 10 to 5,000 columns, against CXSparse and KLU.
if(TARGET msp_foundation)
  find_library(MSP_KLU_LIBRARY NAMES klu)
  find_library(MSP_BTF_LIBRARY NAMES btf)
  find_library(MSP_AMD_LIBRARY NAMES amd)
  find_library(MSP_COLAMD_LIBRARY NAMES colamd)
  find_library(MSP_SSCONFIG_LIBRARY NAMES suitesparseconfig)
  if(MSP_KLU_LIBRARY AND MSP_BTF_LIBRARY AND MSP_AMD_LIBRARY AND MSP_COLAMD_LIBRARY)
    msp_add_bench(bench_linsolve SOURCES ${CMAKE_CURRENT_LIST_DIR}/linsolve_lu.cpp
      LIBS msp_foundation ${MSP_KLU_LIBRARY} ${MSP_BTF_LIBRARY} ${MSP_AMD_LIBRARY}
           ${MSP_COLAMD_LIBRARY} ${MSP_SSCONFIG_LIBRARY})
  endif()
endif()
