# The Debian packages, made by `cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr (make package):
#   quenby_<version>_amd64.deb     the app component, its Depends found by
#                                  dpkg-shlibdeps from what the programs link;
#   libqor-dev_<version>_amd64.deb the dev component: the engine's headers,
#                                  static library, CMake package and qor.pc.
#                                  A static library records no shared
#                                  libraries for the tools to find, so its
#                                  Depends name the -dev packages its users
#                                  link against (what QorConfig.cmake and
#                                  qor.pc ask pkg-config for).
# Each package carries its copyright file and the compressed changelog
# Debian asks of every package.
set(QOR_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/generated/changelog.gz)
add_custom_command(OUTPUT ${QOR_CHANGELOG_GZ}
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${QOR_CHANGELOG_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(qor_changelog ALL DEPENDS ${QOR_CHANGELOG_GZ})
install(FILES ${QOR_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quenby COMPONENT app)
install(FILES ${QOR_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libqor-dev COMPONENT dev)

set(CPACK_PACKAGE_NAME quenby)
set(CPACK_PACKAGE_VENDOR "Tolland")
set(CPACK_PACKAGE_CONTACT "Tolland <quenby@tolland.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The summary is each package's own first line, below.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY IGNORE)
set(CPACK_COMPONENTS_ALL app dev)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_APP_PACKAGE_NAME quenby)
set(CPACK_DEBIAN_APP_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_APP_DESCRIPTION "desktop for making games with the Qor engine
Quenby is a small desktop for game makers and the AI agents working beside
them. qor serves, edits and drives scene-editing sessions from the command
line, and bridges them to MCP clients; agents and scripts drive a running
session over a local port with JSON commands.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqor-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "libfontconfig-dev, librsvg2-dev, libcairo2-dev, libpng-dev, zlib1g-dev, libsdl2-dev, libzstd-dev, libstb-dev, pkg-config")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Qor game engine, static library and headers
Qor is the engine of Quenby: a command core where every action is a JSON
command, scenes with a headless editing session and undo, an agent link
over a local port, and a drawing layer whose software rasterizer makes PNG
pictures without a GPU. find_package(Qor CONFIG) gives Qor::engine;
pkg-config knows it as qor.")
include(CPack)
