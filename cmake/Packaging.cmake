# Installation and the Debian package: cmake --build --preset release --target package writes
# varnex_VERSION_ARCH.deb into the build folder. Only the four programs and their desktop entry,
# icon and manual pages are installed; tests, benchmarks and fuzz targets never are.
include(GNUInstallDirs)

install(TARGETS varnex varnex-fetch varnex-fleet varnex-sim varnex-diff RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/varnex.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/varnex.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Manual pages: the version is filled in, then they are compressed as Debian expects (gzip -9,
# no name or time stamp inside, so the same page gives the same bytes).
set(VARNEX_MAN_PAGES varnex varnex-fetch varnex-fleet varnex-sim varnex-diff)
# The date in the pages' footer: the day of configuring, or SOURCE_DATE_EPOCH when set.
string(TIMESTAMP VARNEX_MAN_DATE "%Y-%m-%d" UTC)
set(manDir ${PROJECT_BINARY_DIR}/man)
set(manOutputs)
foreach(page IN LISTS VARNEX_MAN_PAGES)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${page}.1 ${manDir}/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${manDir}/${page}.1.gz
                     COMMAND gzip -9 -n -f -k ${manDir}/${page}.1
                     DEPENDS ${manDir}/${page}.1
                     COMMENT "Compressing the manual page ${page}.1"
                     VERBATIM)
  list(APPEND manOutputs ${manDir}/${page}.1.gz)
endforeach()
add_custom_target(varnex_man_pages ALL DEPENDS ${manOutputs})
install(FILES ${manOutputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package's change log, where Debian keeps it for a native package.
set(VARNEX_PACKAGE_MAINTAINER "Varnex maintainers <maintainers@varnex.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")
string(TIMESTAMP VARNEX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/doc/changelog
               @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
                   COMMAND gzip -9 -n -f -k ${PROJECT_BINARY_DIR}/doc/changelog
                   DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog
                   VERBATIM)
add_custom_target(varnex_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/varnex)

# The machine-readable copyright file (MIT, SPDX-License-Identifier: MIT), where Debian keeps it.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/varnex)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnex)
set(CPACK_PACKAGE_VENDOR "Varnex")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "read the symbol table of a Logix-family controller over EtherNet/IP")
# One paragraph, in lines of at most 80 characters as Debian wants them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Varnex connects over TCP to a Logix-family programmable controller, speaks\n"
  "EtherNet/IP with CIP explicit messages and reads out its whole symbol table:\n"
  "the controller tags, the tags of every program and every structure type they\n"
  "use. It never writes to the controller. The package holds the window (varnex),\n"
  "the same collection from a shell with text, JSON and CSV output (varnex-fetch),\n"
  "which of many controllers changed since last time (varnex-fleet), what\n"
  "changed between two saved collections (varnex-diff) and a simulated\n"
  "controller for trying it without a plant (varnex-sim).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # varnex_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARNEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link, with their versions, from dpkg-shlibdeps. Qt loads the SVG
# icon through a plug-in, which no program links: it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
