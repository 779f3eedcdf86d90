# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once the package's files are in its
# staging directory: what Debian's tools ask of a package beyond them.
# - a Maintainer field, "Name <address>", from TRUNX_PACKAGE_MAINTAINER;
# - manual pages compressed with gzip -9n (no name, no time: the same bytes
#   from the same page);
# - /usr/share/doc/trunx-tools/changelog.gz, a Debian changelog (the name a
#   native package's changelog has), signed by the maintainer;
# - the boot service, /lib/systemd/system/trunx.service (where Debian 12's
#   packages put their units: dh_installsystemd does, and dpkg knows no
#   aliasing of /lib and /usr/lib), and the example /etc/trunx/trunx.conf, a
#   conffile (cmake/debian/conffiles): paths outside the package's /usr
#   prefix, which only the package has;
# - every mode set: directories and programs 0755, other files 0644, whatever
#   the modes of the tree it was built from and the umask (configure_file and
#   gzip would carry a group-writable tree's 0664 into the package).
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR
    "The Debian package needs its maintainer, \"Name <address>\" (now \"${CPACK_DEBIAN_PACKAGE_MAINTAINER}\"): "
    "cmake -DTRUNX_PACKAGE_MAINTAINER=\"Full Name <e-mail address>\" BUILD_DIRECTORY, then cpack again")
endif()

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${root}/share/man")
  message(FATAL_ERROR "no manual pages in the staging directory ${root}")
endif()
file(GLOB_RECURSE pages "${root}/share/man/*")
foreach(page IN LISTS pages)
  if(NOT page MATCHES "\\.gz$")
    execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip ${page} failed")
    endif()
  endif()
endforeach()

set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
configure_file("${CPACK_TRUNX_CHANGELOG_TEMPLATE}" "${doc}/changelog" @ONLY NO_SOURCE_PERMISSIONS)
execute_process(COMMAND gzip -9nf "${doc}/changelog" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${doc}/changelog failed")
endif()

set(package_root "${CPACK_TEMPORARY_DIRECTORY}")
file(COPY "${CPACK_TRUNX_SERVICE}" DESTINATION "${package_root}/lib/systemd/system")
file(COPY "${CPACK_TRUNX_CONF}" DESTINATION "${package_root}/etc/trunx")

file(GLOB_RECURSE entries LIST_DIRECTORIES true "${package_root}/*")
foreach(entry IN ITEMS "${package_root}" LISTS entries)
  file(RELATIVE_PATH path "${package_root}" "${entry}")
  if(IS_DIRECTORY "${entry}" OR path MATCHES "^usr/s?bin/")
    file(CHMOD "${entry}" PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
