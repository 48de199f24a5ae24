#AAC : FAAD2 decodes; FFmpeg's AAC encoder in libavcodec encodes.
pkg_check_modules(AAC REQUIRED IMPORTED_TARGET libavcodec libavutil)
    target_link_libraries(qvdeps INTERFACE PkgConfig::AAC faad)
