# The Windows variant, cross-built with mingw-w64 (cmake/toolchain-mingw-*.cmake): the
# agent as velkor.dll, the console launcher, and test programs that run under wine.
# 32-bit programs cannot run on every Linux host (some kernels refuse i386 binaries), so
# the x86_64 build is the one whose tests run; the i686 build makes the deliverables.

set(VELKOR_WINE "" CACHE FILEPATH "wine loader that runs the test programs of this build")
if(NOT VELKOR_WINE AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  find_program(VELKOR_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
endif()
if(VELKOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELKOR_WINE})
  enable_testing()
endif()

# Every program runs under wine without DLLs of the toolchain beside it.
add_link_options(-static -static-libgcc -static-libstdc++)

add_subdirectory(src/c/console)
