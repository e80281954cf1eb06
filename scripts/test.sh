#!/usr/bin/env bash
# Sets the machine up (installs what is missing), builds everything and runs every test:
#   1. an optimised build that runs all tests,
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build that runs the unit tests and
#      the JVM tests (the sanitizer runtimes preloaded into java),
#   3. a ThreadSanitizer build that runs the unit tests,
#   4. the Windows variant cross-built with mingw-w64: the i686 deliverables, and the x86_64
#      build whose test programs run under wine64 (this machine cannot run 32-bit programs),
#   5. a clang libFuzzer build whose targets each run a short bounded smoke.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES="cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
zlib1g-dev libexpat1-dev openjdk-17-jdk-headless
g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 googletest"
missing=""
for p in $PACKAGES; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
fi

echo "== layers of the agent's folders"
bash scripts/check_layers.sh

JOBS=$(nproc)
FUZZ_SECONDS=${VELKOR_FUZZ_SECONDS:-20}

echo "== optimised build, all tests"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$JOBS"
ctest --test-dir build/release --output-on-failure -j "$JOBS"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build, unit tests and JVM tests"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELKOR_SANITIZE=ON -DVELKOR_BENCH=OFF
cmake --build build/asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$JOBS" -L unit
# The JVM tests load the instrumented agent libraries into java, which is not instrumented:
# the runtimes must come first in the process, so they are preloaded, and the environment
# reaches every java the tests start. The JVM takes SIGSEGV for its own checks and frees much
# of its memory only at exit, so ASan leaves the signal to it and looks for no leaks there
# (the unit tests above look for them in the same code).
SANITIZER_RUNTIMES="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
LD_PRELOAD="$SANITIZER_RUNTIMES" \
  ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$JOBS" -L jvm

echo "== ThreadSanitizer build, unit tests"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKOR_TSAN=ON -DVELKOR_BENCH=OFF
cmake --build build/tsan -j "$JOBS"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -j "$JOBS" -L unit

echo "== Windows variant: i686 deliverables, x86_64 tests under wine64"
cmake -S . -B build/win32 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
cmake --build build/win32 -j "$JOBS"
ctest --test-dir build/win32 --output-on-failure
cmake -S . -B build/win64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake
cmake --build build/win64 -j "$JOBS"
# The tests run in the build's own wine prefix (build/win64/wineprefix), not in ~/.wine; it
# is made once here, before tests start wine in parallel.
WINEPREFIX="$PWD/build/win64/wineprefix" WINEDEBUG=-all /usr/lib/wine/wine64 wineboot -i
WINEPREFIX="$PWD/build/win64/wineprefix" WINEDEBUG=-all \
  ctest --test-dir build/win64 --output-on-failure -j "$JOBS"

if ls fuzz/*.cpp >/dev/null 2>&1; then
  echo "== libFuzzer smoke, ${FUZZ_SECONDS}s per target"
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKOR_FUZZ=ON
  cmake --build build/fuzz -j "$JOBS"
  for src in fuzz/*.cpp; do
    name=$(basename "$src" .cpp)
    corpus="build/fuzz/corpus-$name"
    mkdir -p "$corpus"
    seeds="fuzz/seeds/$name"
    [ -d "$seeds" ] || seeds=""
    # The targets log every input they reject; keep that out of the CI log unless one fails.
    if ! "build/fuzz/fuzz/$name" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -timeout=10 \
        "$corpus" $seeds > "build/fuzz/$name.log" 2>&1; then
      tail -n 150 "build/fuzz/$name.log"
      echo "fuzz target $name failed"
      exit 1
    fi
    grep -E "DONE|Done" "build/fuzz/$name.log" | tail -n 1
  done
fi
echo "== all tests passed"
