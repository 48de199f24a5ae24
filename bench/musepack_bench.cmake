# The Musepack benchmark decodes a stream of the test writer beside libmpcdec.
find_library(MPCDEC_LIBRARY mpcdec REQUIRED)
target_sources(musepack_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/sv7_writer.cpp)
target_include_directories(musepack_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(musepack_bench PRIVATE ${MPCDEC_LIBRARY})
