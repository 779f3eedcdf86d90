# The Windows SDK folder: what a Windows developer needs to call ZARNPKT.dll
# and ZARNu.dll from C, laid out by `cmake --install build/win64 --prefix X`
# (and build/win32), and zipped by `cpack -G ZIP` in the build directory:
#
#   bin/      ZARNPKT.dll, ZARNu.dll with a .def each; naisvc.exe and naisvc.mif
#   lib/      the MinGW import libraries (libZARNPKT.dll.a, libZARNu.dll.a)
#   include/  the public headers
#   README.md, LICENSE.libpcap (ZARNPKT has libpcap's code built in), LICENSE
#
# The stand-ins and the tests install nothing.

# Replaces the import library that the linker made for a DLL with one that
# C callers of its public header can link on both targets (i686 stdcall
# names carry @N; cmake/ImportLibrary.cmake), and writes the .def beside the
# DLL. Called in the DLL's own directory, after add_library.
function(zarn_caller_import_library target def header)
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DDEF=${def} -DHEADER=${header} -DINCLUDE=${PROJECT_SOURCE_DIR}/include
            -DDLL=$<TARGET_FILE_NAME:${target}> -DCC=${CMAKE_C_COMPILER} -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${target}_import_library
            -DOUT_DEF=$<TARGET_FILE_DIR:${target}>/${target}.def -DOUT_LIB=$<TARGET_LINKER_FILE:${target}>
            -P ${PROJECT_SOURCE_DIR}/cmake/ImportLibrary.cmake
    COMMENT "Making ${target}'s import library and .def for C callers"
    VERBATIM)
endfunction()

# The install rules and the zip; called once every target exists.
macro(zarn_install_windows_sdk)
  install(TARGETS ZARNPKT ZARNu RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
  install(FILES $<TARGET_FILE_DIR:ZARNPKT>/ZARNPKT.def $<TARGET_FILE_DIR:ZARNu>/ZARNu.def DESTINATION bin)
  install(TARGETS naisvc RUNTIME DESTINATION bin)
  install(FILES ${PROJECT_SOURCE_DIR}/windows/instsvc/naisvc.mif DESTINATION bin)
  install(FILES ${PROJECT_SOURCE_DIR}/include/zarnpkt.h ${PROJECT_SOURCE_DIR}/include/zarnpkt_records.h
                ${PROJECT_SOURCE_DIR}/include/torvin_ids.h ${PROJECT_SOURCE_DIR}/include/zarnu.h
                ${PROJECT_SOURCE_DIR}/include/zarnu_companions.h
          DESTINATION include)
  install(FILES ${PROJECT_SOURCE_DIR}/windows/sdk/README.md DESTINATION .)
  install(FILES ${ZARN_LIBPCAP_SOURCE}/LICENSE DESTINATION . RENAME LICENSE.libpcap)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(zarn_sdk_architecture x86_64)
  else()
    set(zarn_sdk_architecture i686)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME trunx-windows-sdk)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "Trunx host software")
  set(CPACK_SYSTEM_NAME windows-${zarn_sdk_architecture})
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endmacro()
