# Sourced by the bench scripts, from the project's root: finds the JDK (JDK_BIN) and
# builds the named targets in build/release or $VELKOR_BUILD, leaving BUILD absolute.
JDK_BIN=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}/bin
[ -x "$JDK_BIN/java" ] || JDK_BIN=$(dirname "$(readlink -f "$(command -v java)")")

build_targets() {
  BUILD=${VELKOR_BUILD:-build/release}
  if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$BUILD" --target "$@" >/dev/null
  BUILD=$(cd "$BUILD" && pwd)
}
