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

if(TRUNX_RUNS_WINDOWS_PROGRAMS)
  # A booted Wine prefix, made once per build directory: the test programs'
  # tests are listed in it as each program is built, so that ctest knows them
  # before any test prefix is started, and scripts/wine-prefix.sh makes every
  # test prefix as a copy of it.
  set(TRUNX_WINE_BASE_PREFIX ${PROJECT_BINARY_DIR}/wineprefix-base)
  add_custom_command(OUTPUT ${TRUNX_WINE_BASE_PREFIX}/.booted
                     COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh base ${TRUNX_WINE_BASE_PREFIX}
                     COMMENT "Booting a Wine prefix for the tests (once per build directory)")
  add_custom_target(wine_base_prefix DEPENDS ${TRUNX_WINE_BASE_PREFIX}/.booted)
  if(TRUNX_TESTS)
    # A program run in a prefix that was never started fails, and no prefix
    # is made (Wine would boot one half-way, unkept).
    add_test(NAME WinePrefix.ARunMakesNoPrefix
             COMMAND bash -c "out=$(\"$1\" \"$2\" cmd /c exit 0 2>&1) && exit 1; [ ! -e \"$2\" ] && grep -q 'wine-prefix.sh start' <<<\"$out\""
                     check ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${PROJECT_BINARY_DIR}/wineprefix-never-started)
  endif()

  # A Windows test program's GoogleTest cases as ctest tests, listed when the
  # program is built. LOCK names the state its tests share with others (their
  # prefix, its drivers and registry, files beside the programs): tests of
  # one lock run one at a time, tests of different locks side by side.
  #   zarn_wine_tests(target LOCK name [PROPERTIES ...])
  include(GoogleTest)
  function(zarn_wine_tests target)
    cmake_parse_arguments(arg "" "LOCK" "PROPERTIES" ${ARGN})
    if(NOT arg_LOCK)
      message(FATAL_ERROR "zarn_wine_tests(${target}): a LOCK is needed")
    endif()
    add_dependencies(${target} wine_base_prefix)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 300
                         PROPERTIES RESOURCE_LOCK ${arg_LOCK} ${arg_PROPERTIES})
  endfunction()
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
