# G.72x ADPCM: spandsp codes the 3-, 4- and 5-bit sizes.
pkg_check_modules(SPANDSP REQUIRED IMPORTED_TARGET spandsp)
target_link_libraries(qvdeps INTERFACE PkgConfig::SPANDSP)
