# MPEG audio: LAME encodes layer III, libmpg123 decodes layers I to III, twolame encodes layer II.
pkg_check_modules(MP3LAME REQUIRED IMPORTED_TARGET lame)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
pkg_check_modules(TWOLAME REQUIRED IMPORTED_TARGET twolame)
target_link_libraries(qvdeps INTERFACE PkgConfig::MP3LAME PkgConfig::MPG123 PkgConfig::TWOLAME)
