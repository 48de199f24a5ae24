# The codec manager of platform/ serves every other wave format through FFmpeg's libavcodec;
# libavformat's RIFF table maps format tags to codecs (loaded at its first use; its headers
# are needed).
pkg_check_modules(ACM_FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil)
pkg_check_modules(ACM_FFMPEG_FORMAT REQUIRED libavformat)
target_link_libraries(qvplatform PRIVATE PkgConfig::ACM_FFMPEG)
target_include_directories(qvplatform PRIVATE ${ACM_FFMPEG_FORMAT_INCLUDE_DIRS})
