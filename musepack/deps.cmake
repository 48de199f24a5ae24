# Musepack: the encoder's spectra run through libavutil's FFT.
pkg_check_modules(MPC_AVUTIL REQUIRED IMPORTED_TARGET libavutil)
target_link_libraries(qvdeps INTERFACE PkgConfig::MPC_AVUTIL)
