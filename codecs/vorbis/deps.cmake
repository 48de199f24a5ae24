#Ogg Vorbis : libvorbisenc sets the encoder up, libvorbis codes, libogg frames the pages.
pkg_check_modules(VORBIS REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
    target_link_libraries(qvdeps INTERFACE PkgConfig::VORBIS)
