# The codec manager (msacm.cpp) serves every other wave format through FFmpeg's libavcodec;
# libavformat's RIFF table maps format tags to codecs (loaded at its first use; its headers
# are needed). It is part of the module, so the platform library carries no codec.
pkg_check_modules(ACM_FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil)
pkg_check_modules(ACM_FFMPEG_FORMAT REQUIRED libavformat)
target_link_libraries(qvdeps INTERFACE PkgConfig::ACM_FFMPEG)
target_include_directories(qvdeps INTERFACE ${ACM_FFMPEG_FORMAT_INCLUDE_DIRS})
