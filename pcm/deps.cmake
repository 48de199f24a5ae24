#The high - quality resampler.Debian's libresample.pc names no library (and its Cflags carry
#the package's own build flags), so only its presence is taken from it; the library and the
#header are found and linked by name.
pkg_check_modules(RESAMPLE REQUIRED libresample)
    find_library(RESAMPLE_LIBRARY NAMES resample REQUIRED)
        find_path(RESAMPLE_INCLUDE_DIR libresample.h REQUIRED)
            target_include_directories(qvdeps INTERFACE ${RESAMPLE_INCLUDE_DIR})
                target_link_libraries(qvdeps INTERFACE ${RESAMPLE_LIBRARY} m)
