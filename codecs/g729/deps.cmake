# G.729 through bcg729.
pkg_check_modules(BCG729 REQUIRED IMPORTED_TARGET libbcg729)
target_link_libraries(qvdeps INTERFACE PkgConfig::BCG729)
