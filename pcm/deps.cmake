# The high-quality resampler. Debian's libresample.pc names no library (and its Cflags carry
# the package's own build flags), so only its presence is taken from it; the library and the
# header are found and linked by name.
pkg_check_modules(RESAMPLE REQUIRED libresample)
find_library(RESAMPLE_LIBRARY NAMES resample REQUIRED)
find_path(RESAMPLE_INCLUDE_DIR libresample.h REQUIRED)
target_include_directories(qvdeps INTERFACE ${RESAMPLE_INCLUDE_DIR})
target_link_libraries(qvdeps INTERFACE ${RESAMPLE_LIBRARY} m)

# The rate filters of the common rate pairs, designed at build time by the chain's own
# designer (built here with the same compiler and flags as the module) into a source file of
# the module.
add_executable(rate_filter_maker ${CMAKE_CURRENT_LIST_DIR}/tables/rate_filter_maker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rate_filter.cpp ${CMAKE_CURRENT_LIST_DIR}/fir_designer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/remez.cpp)
target_include_directories(rate_filter_maker PRIVATE ${CMAKE_SOURCE_DIR}
    ${CMAKE_SOURCE_DIR}/platform/include)
set_target_properties(rate_filter_maker PROPERTIES RUNTIME_OUTPUT_DIRECTORY
    ${CMAKE_BINARY_DIR}/tools-build)
set(QV_RATE_FILTER_TABLE ${CMAKE_BINARY_DIR}/generated/rate_filter_table.cpp)
add_custom_command(OUTPUT ${QV_RATE_FILTER_TABLE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND rate_filter_maker ${QV_RATE_FILTER_TABLE}
    DEPENDS rate_filter_maker
    COMMENT "Designing the rate filters of the common rate pairs")
list(APPEND QV_GENERATED_SOURCES ${QV_RATE_FILTER_TABLE})
list(APPEND QV_SEPARATE_SOURCE_DIRS ${CMAKE_CURRENT_LIST_DIR}/tables)
