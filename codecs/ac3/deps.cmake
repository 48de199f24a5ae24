# AC-3 decoding through liba52 (no pkg-config file in Debian).
find_library(QV_A52 NAMES a52 REQUIRED)
target_link_libraries(qvdeps INTERFACE ${QV_A52})
