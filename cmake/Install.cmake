# `cmake --install`: the two libraries, the headers a host includes, the tool, and what
# another project needs to find them (a CMake package and a pkg-config file).
include(CMakePackageConfigHelpers)

set(VELLUM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vellum)

install(TARGETS pxcore vellum EXPORT vellumTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
install(EXPORT vellumTargets NAMESPACE vellum:: DESTINATION ${VELLUM_CMAKE_DIR} COMPONENT Development)

install(FILES include/vellum.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(DIRECTORY include/vellum/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vellum COMPONENT Development
        FILES_MATCHING PATTERN "*.h")
# The runtime and fixed-point headers a host may include; PXInternal.h is for runtime/ itself.
install(DIRECTORY runtime FixedPoint DESTINATION ${VELLUM_INSTALL_EXPORTED_ROOT} COMPONENT Development
        FILES_MATCHING PATTERN "*.h" PATTERN "PXInternal.h" EXCLUDE)

configure_package_config_file(cmake/vellumConfig.cmake.in ${PROJECT_BINARY_DIR}/vellumConfig.cmake
                              INSTALL_DESTINATION ${VELLUM_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vellumConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vellumConfig.cmake ${PROJECT_BINARY_DIR}/vellumConfigVersion.cmake
        DESTINATION ${VELLUM_CMAKE_DIR} COMPONENT Development)

# The prefix is found from where the file lies, so that an install under another --prefix
# (or a copied tree) still names its own folders.
file(RELATIVE_PATH VELLUM_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" VELLUM_PC_TO_PREFIX ${VELLUM_PC_TO_PREFIX})
configure_file(cmake/vellum.pc.in ${PROJECT_BINARY_DIR}/vellum.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vellum.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT Development)

set_target_properties(vellum-tool PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS vellum-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
install(FILES tools/vellum.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
