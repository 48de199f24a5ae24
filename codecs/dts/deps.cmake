#DTS decoding through libdca.
pkg_check_modules(DCA REQUIRED IMPORTED_TARGET libdca)
    target_link_libraries(qvdeps INTERFACE PkgConfig::DCA)
