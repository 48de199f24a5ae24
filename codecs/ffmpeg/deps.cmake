# FFmpeg for the codecs that call it (`target_link_libraries(qvdeps INTERFACE qvffmpeg)` in
# their deps.cmake): its headers at build time, while ffmpeg_on_demand.cpp loads libavutil and
# libavcodec at their first call, so the module links neither.
pkg_check_modules(FFMPEG REQUIRED libavcodec libavutil libavformat)
add_library(qvffmpeg INTERFACE)
target_include_directories(qvffmpeg INTERFACE ${FFMPEG_INCLUDE_DIRS})
target_link_libraries(qvffmpeg INTERFACE ${CMAKE_DL_LIBS})
