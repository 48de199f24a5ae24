#FLAC decoding through libFLAC's C++ wrapper.
pkg_check_modules(FLACPP REQUIRED IMPORTED_TARGET flac++)
    target_link_libraries(qvdeps INTERFACE PkgConfig::FLACPP)
