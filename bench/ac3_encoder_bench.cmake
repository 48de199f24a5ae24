# The AC-3 encoder is measured beside libavcodec's float and fixed-point AC-3 encoders.
pkg_check_modules(AC3_BENCH_AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
target_link_libraries(ac3_encoder_bench PRIVATE PkgConfig::AC3_BENCH_AVCODEC)
