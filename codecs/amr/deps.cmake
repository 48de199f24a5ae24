# AMR: opencore-amrnb codes the narrow band, vo-amrwbenc and opencore-amrwb the wide band.
pkg_check_modules(AMR REQUIRED IMPORTED_TARGET opencore-amrnb opencore-amrwb vo-amrwbenc)
target_link_libraries(qvdeps INTERFACE PkgConfig::AMR)
