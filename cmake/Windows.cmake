# The Windows variant, cross-built with mingw-w64 (cmake/toolchain-mingw-*.cmake): the
# agent as velkor.dll, the console launcher, and test programs that run under wine.
# 32-bit programs cannot run on every Linux host (some kernels refuse i386 binaries), so
# the x86_64 build is the one whose tests run; the i686 build makes the deliverables.

# An empty cache entry made beforehand would stop find_program from looking at all.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  find_program(VELKOR_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH
    DOC "wine loader that runs the test programs of this build")
endif()
if(VELKOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELKOR_WINE})
  enable_testing()
endif()

# Every program runs under wine without DLLs of the toolchain beside it.
add_link_options(-static -static-libgcc -static-libstdc++)

# Programs and DLLs land side by side, so a test finds the programs it starts, and a
# program the DLLs it loads, beside itself.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# GoogleTest from Debian's sources, built by this toolchain for the test programs.
set(VELKOR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows test programs")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${VELKOR_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Each test run uses the build's own wine prefix, made once by the fixture below before any
# test starts, so that tests running in parallel do not race to create it.
set(VELKOR_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "wine prefix of the test runs")
if(VELKOR_WINE)
  add_test(NAME wine_prefix COMMAND ${VELKOR_WINE} wineboot -i)
  set_tests_properties(wine_prefix PROPERTIES
    FIXTURES_SETUP velkor_wine_prefix TIMEOUT 600 LABELS windows
    ENVIRONMENT "WINEPREFIX=${VELKOR_WINEPREFIX};WINEDEBUG=-all")
endif()

# velkor_windows_test(<name> <sources...>): a GoogleTest program, run whole as one test under
# wine (one wine start per program; listing its cases would cost another at build time).
function(velkor_windows_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  if(VELKOR_WINE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      FIXTURES_REQUIRED velkor_wine_prefix TIMEOUT 900 LABELS windows
      ENVIRONMENT "WINEPREFIX=${VELKOR_WINEPREFIX};WINEDEBUG=-all")
  endif()
endfunction()

include(cmake/WindowsAgent.cmake)
add_subdirectory(src/c/console)
# The test programs need wine to run; a build without it (the 32-bit one) makes only the
# deliverables and checks their exports.
if(VELKOR_WINE)
  add_subdirectory(tests/windows)
endif()
