# Extra link dependencies of DariziCore. Keep additions additive: each block
# adds what its host part needs.

# host/net: the native transport runs over ENet (UDP).
find_package(PkgConfig REQUIRED)
pkg_check_modules(DARIZI_ENET REQUIRED IMPORTED_TARGET libenet)
target_link_libraries(DariziCore PUBLIC PkgConfig::DARIZI_ENET)

# host/ui: sounds play through Qt Multimedia.
find_package(Qt5 5.15 REQUIRED COMPONENTS Multimedia)
target_link_libraries(DariziCore PUBLIC Qt5::Multimedia)
