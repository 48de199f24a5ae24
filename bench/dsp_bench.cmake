# The transform benchmarks run libavutil's MDCT and FFT beside ours.
pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET libavutil)
target_link_libraries(dsp_bench PRIVATE PkgConfig::AVUTIL)
