# libNurv.so (nurv/), the QCELP decoder library the converter loads at run time, over
# libavcodec's qcelp decoder; it sits beside the module and is installed with it, and is no
# part of the module.
pkg_check_modules(NURV_FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil)
add_library(Nurv SHARED ${CMAKE_CURRENT_LIST_DIR}/nurv/nurv.cpp)
list(APPEND QV_SEPARATE_SOURCE_DIRS ${CMAKE_CURRENT_LIST_DIR}/nurv)
target_link_libraries(Nurv PRIVATE PkgConfig::NURV_FFMPEG)
set_target_properties(Nurv PROPERTIES CXX_VISIBILITY_PRESET hidden)
target_compile_definitions(Nurv PRIVATE "NURV_EXPORT=__attribute__((visibility(\"default\")))")
include(GNUInstallDirs)
target_compile_definitions(qvdeps INTERFACE QV_LIBRARY_DIR="${CMAKE_INSTALL_FULL_LIBDIR}")
target_link_libraries(qvdeps INTERFACE ${CMAKE_DL_LIBS})
add_dependencies(qvdeps Nurv)
install(TARGETS Nurv LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
