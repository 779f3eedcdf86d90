# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once the package's files are in its
# staging directory: what Debian's tools ask of a package beyond them.
# - a Maintainer field, "Name <address>", from TRUNX_PACKAGE_MAINTAINER;
# - manual pages compressed with gzip -9n (no name, no time: the same bytes
#   from the same page);
# - /usr/share/doc/trunx-tools/changelog.gz, a Debian changelog (the name a
#   native package's changelog has), signed by the maintainer.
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
configure_file("${CPACK_TRUNX_CHANGELOG_TEMPLATE}" "${doc}/changelog" @ONLY)
execute_process(COMMAND gzip -9nf "${doc}/changelog" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${doc}/changelog failed")
endif()
