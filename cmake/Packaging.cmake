# What `cmake --install` puts on a machine, and the Debian package CPack makes
# of it: the Linux programs (trunxctl, nicprobe, trunxcheck), their manual
# pages, the language reference and the licence, nothing else (the stand-ins,
# tests and benchmarks stay in the build tree).
#
#   cmake --install build/release --prefix /usr/local
#   cmake -DTRUNX_PACKAGE_MAINTAINER="Name <address>" build/release
#   cd build/release && cpack -G DEB      # trunx-tools_<version>_<arch>.deb
include(GNUInstallDirs)

install(TARGETS trunxctl nicprobe RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/trunxctl.8 ${PROJECT_SOURCE_DIR}/docs/man/nicprobe.8
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
# The checker needs no privilege: it is a user's command.
install(TARGETS trunxcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/trunxcheck.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The language reference, where trunxctl(8) says it is, and the licence in
# Debian's machine-readable form.
install(FILES ${PROJECT_SOURCE_DIR}/docs/language.md ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/trunx-tools)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trunx-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Trunx host software")
# Whoever makes the package names themselves: the tree holds no address, and
# cpack refuses to make a package without one.
set(TRUNX_PACKAGE_MAINTAINER "" CACHE STRING
    "The Debian package's Maintainer field and changelog signature, \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${TRUNX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console and probe for the trunx adapter teaming module")
set(CPACK_PACKAGE_DESCRIPTION
    "trunxctl is an administrator's console with a small command language for the
teaming kernel module trunx: it creates aggregators and VLAN virtual adapters,
attaches adapters to them, sets their modes and attributes, reports their
status and reads and writes the adapters' multicast and VLAN filter tables.
nicprobe lists the family's adapters among eth0 to eth7. trunxcheck
checks command files and lists the requests they would send, sending none.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# What Debian's tools ask of the package beyond the installed files, done in
# CPack's staging directory (cmake/DebianPackage.cmake): the maintainer checked,
# manual pages compressed, the changelog written and compressed.
set(CPACK_TRUNX_CHANGELOG_TEMPLATE ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianPackage.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The programs carry the C++ runtime inside; dpkg-shlibdeps finds what is
# left (libc6) and the version the binaries need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The console drives the teaming module, packaged as trunx-dkms (linux/dkms/).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS trunx-dkms)

include(CPack)
