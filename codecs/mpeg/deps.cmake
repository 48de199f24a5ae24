# MPEG audio: LAME encodes layer III, libmpg123 decodes layers I to III, twolame encodes layer II.
pkg_check_modules(MP3LAME REQUIRED IMPORTED_TARGET lame)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
pkg_check_modules(TWOLAME REQUIRED IMPORTED_TARGET twolame)
target_link_libraries(qvdeps INTERFACE PkgConfig::MP3LAME PkgConfig::MPG123 PkgConfig::TWOLAME)

# The MPEG benchmark decodes beside libavcodec's mp3 decoder when its development files are
# there; the benchmark target exists only once the bench folder is read, hence the deferral.
pkg_check_modules(AVCODEC IMPORTED_TARGET GLOBAL libavcodec libavutil)
if(AVCODEC_FOUND)
    function(qv_link_mpeg_bench)
        if(TARGET mpeg_bench)
            target_link_libraries(mpeg_bench PRIVATE PkgConfig::AVCODEC)
            target_compile_definitions(mpeg_bench PRIVATE QV_HAVE_AVCODEC)
        endif()
    endfunction()
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qv_link_mpeg_bench)
endif()
