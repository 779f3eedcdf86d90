# What `cmake --install` puts on a machine, and the Debian package CPack makes
# of it: the Linux programs (trunxctl, nicprobe, trunxcheck, trunxapply), their
# manual pages, the language reference, the administrators' guide and the
# licence, nothing else (the stand-ins, tests and benchmarks stay in the build
# tree). The package adds what only has a meaning at its own paths: the boot
# service trunx.service, the example /etc/trunx/trunx.conf and the maintainer
# scripts (cmake/debian/, put in place by cmake/DebianPackage.cmake).
#
#   cmake --install build/release --prefix /usr/local
#   cmake -DTRUNX_PACKAGE_MAINTAINER="Name <address>" build/release
#   cmake --build build/release --target trunx-tools-programs
#   cd build/release && cpack -G DEB      # trunx-tools_<version>_<arch>.deb
include(GNUInstallDirs)

# Every mode is set here, never taken from the tree or the umask: a release
# built from a group-writable tree (umask 002) gets the same package.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(trunx_program_mode
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(trunx_file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The programs the package holds, built by one target: a build for the
# package needs only that one before cpack (the package tests use it).
add_custom_target(trunx-tools-programs)
add_dependencies(trunx-tools-programs trunxctl nicprobe trunxapply trunxcheck)

# trunxapply applies a command file as the module's desired state (linux/apply/).
install(TARGETS trunxctl nicprobe trunxapply RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR}
        PERMISSIONS ${trunx_program_mode})
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/trunxctl.8 ${PROJECT_SOURCE_DIR}/docs/man/nicprobe.8
              ${PROJECT_SOURCE_DIR}/docs/man/trunxapply.8
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 PERMISSIONS ${trunx_file_mode})
# The checker needs no privilege: it is a user's command.
install(TARGETS trunxcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} PERMISSIONS ${trunx_program_mode})
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/trunxcheck.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        PERMISSIONS ${trunx_file_mode})
# The language reference, where trunxctl(8) says it is, the administrators'
# guide, which trunx.service names, and the licence in Debian's
# machine-readable form.
install(FILES ${PROJECT_SOURCE_DIR}/docs/language.md ${PROJECT_SOURCE_DIR}/docs/admin.md
              ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/trunx-tools PERMISSIONS ${trunx_file_mode})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trunx-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Trunx host software")
# Whoever makes the package names themselves: the tree holds no address, and
# cpack refuses to make a package without one.
set(TRUNX_PACKAGE_MAINTAINER "" CACHE STRING
    "The Debian package's Maintainer field and changelog signature, \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${TRUNX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console, probe and boot service for the trunx adapter teaming module")
set(CPACK_PACKAGE_DESCRIPTION
    "trunxctl is an administrator's console with a small command language for the
teaming kernel module trunx: it creates aggregators and VLAN virtual adapters,
attaches adapters to them, sets their modes and attributes, reports their
status and reads and writes the adapters' multicast and VLAN filter tables.
nicprobe lists the family's adapters among eth0 to eth7. trunxcheck
checks command files and lists the requests they would send, sending none.
trunxapply applies a command file as the module's desired state, sending
only the difference; trunx.service runs it on /etc/trunx/trunx.conf at boot,
before the network is configured.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# What Debian's tools ask of the package beyond the installed files, done in
# CPack's staging directory (cmake/DebianPackage.cmake): the maintainer checked,
# manual pages compressed, the changelog written and compressed, the boot
# service and the example configuration put in place, every mode set.
set(CPACK_TRUNX_CHANGELOG_TEMPLATE ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in)
set(CPACK_TRUNX_SERVICE ${PROJECT_SOURCE_DIR}/cmake/debian/trunx.service)
set(CPACK_TRUNX_CONF ${PROJECT_SOURCE_DIR}/cmake/debian/trunx.conf)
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
# The maintainer scripts are those dh_installsystemd (debhelper 13, Debian 12)
# makes for trunx.service with --no-stop-on-upgrade: enabled on installation
# and started; an upgrade starts it only if it is not running (the teams are
# not applied again behind the administrator's back: reload does that);
# removal stops it, which changes nothing; purge forgets its enablement. They
# call deb-systemd-helper and deb-systemd-invoke (init-system-helpers, which
# is Essential in Debian 12, so no Depends, as for Debian's own packages) and
# systemctl only when systemd runs. The example configuration is a conffile.
# Strict permissions: 0755 scripts, 0644 conffiles, whatever the tree's modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/prerm
    ${PROJECT_SOURCE_DIR}/cmake/debian/postrm ${PROJECT_SOURCE_DIR}/cmake/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
