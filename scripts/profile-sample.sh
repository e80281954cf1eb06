#!/usr/bin/env bash
# Profiles the sample program of samples/ and prints its hot spots. Builds what it needs
# (the agent library and its jar, in build/release or $VELKOR_BUILD), compiles the sample
# for Java 8 and runs it through the launcher's instrumenter, which rewrites the sample's
# classes with the agent's class-file library and prints the hot spots when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${VELKOR_BUILD:-build/release}
JDK_BIN=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}/bin
[ -x "$JDK_BIN/java" ] || JDK_BIN=$(dirname "$(readlink -f "$(command -v java)")")

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD" --target velkor velkor_jar >/dev/null

CLASSES=$BUILD/samples/classes
rm -rf "$CLASSES"
mkdir -p "$CLASSES"
"$JDK_BIN/javac" --release 8 -Xlint:-options -cp "$BUILD/velkor.jar" -d "$CLASSES" samples/src/sample/*.java

# The rewritten classes are not for the VM's checks of application classes.
"$JDK_BIN/java" -XX:+UnlockDiagnosticVMOptions -XX:-BytecodeVerificationRemote \
  -Djava.library.path="$BUILD" -cp "$BUILD/velkor.jar" \
  com.velkor.launcher.Instrumenter "$CLASSES" sample.Hotspots "$@"
