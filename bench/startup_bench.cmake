# The example host runs as a child process beside sox and ffmpeg.
target_compile_definitions(startup_bench PRIVATE QV_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(startup_bench tavlek3 QvTavlek3 QvTavlek3Formats)
