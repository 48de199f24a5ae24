# The codec manager of platform/ serves every other wave format through FFmpeg's libavcodec;
# libavformat's RIFF table maps format tags to codecs.
pkg_check_modules(ACM_FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil)
target_link_libraries(qvplatform PRIVATE PkgConfig::ACM_FFMPEG)
