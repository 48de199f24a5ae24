# The example host runs as a child process beside cp, sox and lame.
target_compile_definitions(host_bench PRIVATE QV_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(host_bench tavlek3 QvTavlek3 QvTavlek3Formats)
