# G.72x ADPCM: spandsp codes the 3-, 4- and 5-bit sizes. It is loaded at its first call
# (spandsp_on_demand.cpp), by the soname of the library found here; the module needs only its
# headers.
pkg_check_modules(SPANDSP REQUIRED spandsp)
find_library(QV_SPANDSP_LIBRARY NAMES spandsp HINTS ${SPANDSP_LIBRARY_DIRS} REQUIRED)
execute_process(COMMAND readelf -d ${QV_SPANDSP_LIBRARY} OUTPUT_VARIABLE QV_SPANDSP_DYNAMIC)
string(REGEX MATCH "soname: \\[([^]]+)\\]" QV_SPANDSP_MATCH "${QV_SPANDSP_DYNAMIC}")
if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "no soname in ${QV_SPANDSP_LIBRARY}")
endif()
target_include_directories(qvdeps INTERFACE ${SPANDSP_INCLUDE_DIRS})
target_compile_definitions(qvdeps INTERFACE QV_SPANDSP_SONAME="${CMAKE_MATCH_1}")
target_link_libraries(qvdeps INTERFACE ${CMAKE_DL_LIBS})
