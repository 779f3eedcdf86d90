# A DLL's import library as C callers need it, and its .def for other
# toolchains (cmake -P, after the DLL is linked; cmake/WindowsSdk.cmake).
#
# The DLL exports every name undecorated. On 32-bit x86 a C caller of a
# stdcall function refers to it as name@N (N: bytes of arguments), so the
# import library has to offer that symbol and import the undecorated name.
# The decorated names are taken from what the compiler makes of the public
# header (the DLL's own sources include the same header, so it is what the
# DLL implements): a file that takes the address of every export of the .def
# is compiled and its undefined symbols read. dlltool --kill-at then makes the
# import library from that .def: symbols name@N, imports "name".
#
#   -DDEF=        the DLL's .def (undecorated names)
#   -DHEADER=     the public header declaring them; -DINCLUDE= its directory
#   -DDLL=        the DLL's file name
#   -DCC= -DNM= -DDLLTOOL=   the target's tools
#   -DWORK=       a directory for the work files
#   -DOUT_DEF=    the .def written for callers; -DOUT_LIB= the import library
foreach(var DEF HEADER INCLUDE DLL CC NM DLLTOOL WORK OUT_DEF OUT_LIB)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ImportLibrary.cmake: ${var} is not set")
  endif()
endforeach()

# The export names, in the .def's order.
file(STRINGS ${DEF} lines)
set(names "")
set(in_exports FALSE)
foreach(line IN LISTS lines)
  string(REGEX REPLACE ";.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  if(line STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports)
    string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" name "${line}")
    list(APPEND names ${name})
  endif()
endforeach()
if(names STREQUAL "")
  message(FATAL_ERROR "ImportLibrary.cmake: no exports in ${DEF}")
endif()

file(MAKE_DIRECTORY ${WORK})
set(refs "/* Every export of ${DLL}, as a caller of ${HEADER} refers to it. */\n#include \"${HEADER}\"\n")
string(APPEND refs "void* const import_library_references[] = {\n")
foreach(name IN LISTS names)
  string(APPEND refs "  (void*)&${name},\n")
endforeach()
string(APPEND refs "};\n")
file(WRITE ${WORK}/references.c "${refs}")
execute_process(COMMAND ${CC} -I${INCLUDE} -c ${WORK}/references.c -o ${WORK}/references.o
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ImportLibrary.cmake: ${HEADER} does not declare every export of ${DEF}:\n${errors}")
endif()
execute_process(COMMAND ${NM} -u ${WORK}/references.o OUTPUT_VARIABLE undefined RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ImportLibrary.cmake: ${NM} failed on ${WORK}/references.o")
endif()

set(def "; ${DLL}: its exports as a C caller of ${HEADER} names them, for making an\n")
string(APPEND def "; import library. On 32-bit x86 a stdcall function carries the bytes of its\n")
string(APPEND def "; arguments (name@N) while the DLL exports it undecorated; make the library\n")
string(APPEND def "; with dlltool's --kill-at (or the same option of another toolchain's tool):\n")
string(APPEND def ";   dlltool --input-def <this file> --dllname ${DLL} --output-lib <library> --kill-at\n")
string(APPEND def "LIBRARY ${DLL}\nEXPORTS\n")
foreach(name IN LISTS names)
  # i686: "_name" (cdecl) or "_name@N" (stdcall); x86-64: "name".
  string(REGEX MATCH "U _?${name}(@[0-9]+)?\n" symbol "${undefined}")
  if(symbol STREQUAL "")
    message(FATAL_ERROR "ImportLibrary.cmake: no reference to ${name} in ${WORK}/references.o")
  endif()
  string(APPEND def "  ${name}${CMAKE_MATCH_1}\n")
endforeach()
file(WRITE ${OUT_DEF} "${def}")

execute_process(COMMAND ${DLLTOOL} --input-def ${OUT_DEF} --dllname ${DLL} --output-lib ${OUT_LIB} --kill-at
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ImportLibrary.cmake: ${DLLTOOL} could not make ${OUT_LIB}")
endif()
