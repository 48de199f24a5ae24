# G.723.1 decoding through libavcodec's g723_1 decoder.
pkg_check_modules(G7231_AV REQUIRED IMPORTED_TARGET libavcodec libavutil)
target_link_libraries(qvdeps INTERFACE PkgConfig::G7231_AV)
