# The Windows side, built with MinGW-w64: ZARNPKT.dll, ZARNu.dll, the stand-in kernel
# drivers and, on x86-64, the tests, run under Wine. Everything lands in one
# directory, as on an installed machine: the library finds its drivers next
# to itself.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
# No MinGW runtime DLLs to carry around.
add_link_options(-static -static-libgcc -static-libstdc++)

set(TRUNX_WINE_PREFIX ${PROJECT_BINARY_DIR}/wineprefix)
# ZARNu's tests have a prefix of their own: windows (Wine's null display
# driver) and the package's services laid out and removed there.
set(TRUNX_ZARNU_WINE_PREFIX ${PROJECT_BINARY_DIR}/wineprefix-zarnu)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TRUNX_RUNS_WINDOWS_PROGRAMS ON)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${TRUNX_WINE_PREFIX})
else()
  set(TRUNX_RUNS_WINDOWS_PROGRAMS OFF)
endif()

# libpcap's source, the version of the native libpcap-dev (scripts/setup.sh).
set(ZARN_LIBPCAP_SOURCE ${PROJECT_SOURCE_DIR}/third_party/libpcap/source)

# The SDK folder: import libraries for C callers, install rules, the zip.
include(cmake/WindowsSdk.cmake)

add_subdirectory(windows/core)
add_subdirectory(windows/pktlib)
add_subdirectory(windows/uninst)
if(TRUNX_RUNS_WINDOWS_PROGRAMS)
  add_subdirectory(sim/drivers)  # the stand-in drivers are for the tests under Wine
  add_subdirectory(sim/windows)
  add_subdirectory(sim/dmi)      # the DMI library, service provider and tools naisvc meets under Wine
endif()
add_subdirectory(windows/instsvc)
if(TRUNX_TESTS)
  add_subdirectory(tests/windows/pktlib)
  add_subdirectory(tests/windows/uninst)
  add_subdirectory(tests/windows/instsvc)
  add_subdirectory(tests/windows/sdk)  # the public headers as C and C++; the SDK folder and the first program
endif()
zarn_install_windows_sdk()
