# `cmake --install`: the converter module, the format component and the platform library in
# the library folder; the host-facing headers in a folder of their own (include/qvtavlek3, so
# the stand-in's windows.h and ole2.h never meet another copy); a pkg-config file and a CMake
# package that hand a host the platform library, the include folder and the modules' paths.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/qvtavlek3)
set(QV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/QvTavlek3)

target_include_directories(qvplatform INTERFACE $<INSTALL_INTERFACE:${QV_INSTALL_INCLUDEDIR}>)
set_target_properties(QvTavlek3Formats PROPERTIES EXPORT_NAME Formats)

install(TARGETS qvplatform QvTavlek3 QvTavlek3Formats EXPORT QvTavlek3Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/QvTavlek3.h platform/include/windows.h platform/include/ole2.h
              platform/include/mmreg.h platform/include/qvtext.h
        DESTINATION ${QV_INSTALL_INCLUDEDIR})

install(EXPORT QvTavlek3Targets NAMESPACE QvTavlek3:: DESTINATION ${QV_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/QvTavlek3Config.cmake.in
    ${CMAKE_BINARY_DIR}/QvTavlek3Config.cmake INSTALL_DESTINATION ${QV_INSTALL_CMAKEDIR}
    PATH_VARS QV_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QvTavlek3ConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QvTavlek3Config.cmake
              ${CMAKE_BINARY_DIR}/QvTavlek3ConfigVersion.cmake
        DESTINATION ${QV_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own place, so the tree can be moved or
# installed with --prefix.
file(RELATIVE_PATH QV_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" QV_PC_TO_PREFIX "${QV_PC_TO_PREFIX}")
configure_file(cmake/qvtavlek3.pc.in ${CMAKE_BINARY_DIR}/qvtavlek3.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qvtavlek3.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
