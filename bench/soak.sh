#!/usr/bin/env bash
# The soak run: a multi-threaded program (bench/soak/java) runs for SOAK_SECONDS with the
# agent, CPU and allocation recording on, while a GUI client (bench/soak/soak_client.cpp)
# asks for the views again and again, leaves with command 23 and comes back
# SOAK_RECONNECTIONS times over the run, and takes a heap dump every SOAK_DUMP_INTERVAL
# seconds. Every reply is read whole; one that does not come within SOAK_REPLY_TIMEOUT
# seconds counts as a hang. The JVM's resident set is sampled every 10 s. At the end the
# program finishes on its own (the agent waiting for a GUI again) and the VM must exit
# with code 0, without a crash report. The Java heap is committed and touched at start-up
# (-Xms = -Xmx, AlwaysPreTouch), so that the resident set grows later only by what the
# agent, the class metadata and the compiled code take.
#
# Builds what it needs in build/release (or $VELKOR_BUILD). The run's files (the VM's
# output, the client's, the samples) are left in $VELKOR_BUILD/bench/soak/run.
# Exit code 0 when the run held, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${VELKOR_BUILD:-build/release}
SECONDS_TO_RUN=${SOAK_SECONDS:-600}
RECONNECTIONS=${SOAK_RECONNECTIONS:-100}
DUMP_INTERVAL=${SOAK_DUMP_INTERVAL:-60}
REPLY_TIMEOUT=${SOAK_REPLY_TIMEOUT:-300}
THREADS=${SOAK_THREADS:-4}
HEAP=${SOAK_HEAP:-256m}
JDK_BIN=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}/bin
[ -x "$JDK_BIN/java" ] || JDK_BIN=$(dirname "$(readlink -f "$(command -v java)")")

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD" --target velkor velkor_jar soak_client >/dev/null
BUILD=$(cd "$BUILD" && pwd)
CLIENT=$BUILD/bench/soak_client

WORK=$BUILD/bench/soak
CLASSES=$WORK/classes
RUN=$WORK/run
rm -rf "$CLASSES" "$RUN"
mkdir -p "$CLASSES" "$RUN"
"$JDK_BIN/javac" --release 8 -Xlint:-options -g -d "$CLASSES" bench/soak/java/soak/*.java

PORT=$("$CLIENT" free-port)
# The program outlives the client by a margin, so that the client's last connection ends
# while the program still works; the program's clock starts when the settings release it.
PROGRAM_SECONDS=$((SECONDS_TO_RUN + 15))
(cd "$RUN" && exec "$JDK_BIN/java" "-Xms$HEAP" "-Xmx$HEAP" -XX:+AlwaysPreTouch -XX:NativeMemoryTracking=summary -XX:+UnlockDiagnosticVMOptions -XX:-BytecodeVerificationRemote \
  "-agentpath:$BUILD/libvelkor.so=port=$PORT" -cp "$CLASSES" soak.SoakWorkload "$PROGRAM_SECONDS" "$THREADS" \
  >"$RUN/jvm.txt" 2>&1) &
JVM=$!

# Every 10 s while the VM lives: "<seconds since start> <RSS kB> <NMT committed kB>" a line.
# The agent's arena is not exposed; the VM's native memory tracking accounts for what the
# VM itself committed (heap, metadata, code, its threads), so the resident set above that
# is mostly the agent's (its records, its arena, the allocator's slack), an upper bound.
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$JVM/status" 2>/dev/null || true; }
# The whole summary of the first and the last sample is kept (nmt-first.txt, nmt-last.txt).
nmt() {
  "$JDK_BIN/jcmd" "$JVM" VM.native_memory summary >"$RUN/nmt-last.txt" 2>/dev/null || true
  [ -f "$RUN/nmt-first.txt" ] || cp "$RUN/nmt-last.txt" "$RUN/nmt-first.txt"
  sed -n 's/^Total: reserved=[0-9]*KB, committed=\([0-9]*\)KB.*/\1/p' "$RUN/nmt-last.txt" | head -1
}
(
  started=$(date +%s)
  while kill -0 "$JVM" 2>/dev/null; do
    kb=$(rss)
    # Before the VM has set itself up, there is nothing to compare.
    if [ -n "$kb" ] && grep -q 'Waiting for a connection' "$RUN/jvm.txt" 2>/dev/null; then
      echo "$(($(date +%s) - started)) $kb $(nmt)" >>"$RUN/rss.txt"
      sleep 10
    else
      sleep 0.2
    fi
  done
) &
SAMPLER=$!

echo "soak: ${SECONDS_TO_RUN} s, $RECONNECTIONS reconnections, a heap dump every ${DUMP_INTERVAL} s," \
  "$THREADS threads, -Xmx$HEAP, port $PORT ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'))"
set +e
"$CLIENT" "$PORT" "$SECONDS_TO_RUN" "$RECONNECTIONS" "$DUMP_INTERVAL" "$REPLY_TIMEOUT" 2>&1 | tee "$RUN/client.txt"
CLIENT_STATUS=${PIPESTATUS[0]}
set -e

# The program ends its work about 15 s after the client; its exit may not hang.
JVM_STATUS=
for _ in $(seq 1 $((REPLY_TIMEOUT + 60))); do
  if ! kill -0 "$JVM" 2>/dev/null; then
    JVM_STATUS=0
    wait "$JVM" || JVM_STATUS=$?
    break
  fi
  sleep 1
done
if [ -z "$JVM_STATUS" ]; then
  echo "soak: the VM did not exit; its threads:" >&2
  "$JDK_BIN/jstack" "$JVM" >"$RUN/jstack.txt" 2>&1 || true
  kill -9 "$JVM" 2>/dev/null || true
  JVM_STATUS=hung
fi
kill "$SAMPLER" 2>/dev/null || true
wait "$SAMPLER" 2>/dev/null || true

CRASHES=$(find "$RUN" -name "hs_err_pid*.log" | wc -l)
SUMMARY=$(grep '^SOAK_CLIENT ' "$RUN/client.txt" || echo "SOAK_CLIENT result=FAILED")
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$SUMMARY"; }
echo
echo "---- soak summary"
echo "duration (client)      $(field seconds) s"
echo "connections            $(field connections) ($(field reconnections) reconnections)"
echo "view rounds            $(field rounds)"
echo "requests answered      $(field requests)"
echo "heap dumps             $(field dumps)"
awk 'function range(what, v, n) {
       printf "%-22s start %.0f, min %.0f, max %.0f, end %.0f\n", what, v[1] / 1024, mn[n] / 1024, mx[n] / 1024,
              v[NR] / 1024 }
     { r[NR] = $2; o[NR] = ($3 == "" ? 0 : $2 - $3); lastT = $1
       if (NR == 1 || $2 < mn[1]) mn[1] = $2; if (NR == 1 || $2 > mx[1]) mx[1] = $2
       if (NR == 1 || o[NR] < mn[2]) mn[2] = o[NR]; if (NR == 1 || o[NR] > mx[2]) mx[2] = o[NR] }
     END { if (NR == 0) { print "RSS                    no samples"; exit }
           range("RSS (MB)", r, 1)
           range("RSS above VM (MB)", o, 2)
           printf "%-22s %d over %d s\n", "samples", NR, lastT }' "$RUN/rss.txt" 2>/dev/null ||
  echo "RSS                    no samples"
echo "client                 $(field result) (exit $CLIENT_STATUS)"
echo "VM exit                $JVM_STATUS$( [ "$CRASHES" -gt 0 ] && echo ", $CRASHES crash report(s)")"
grep -q '^soak workload done' "$RUN/jvm.txt" && echo "program                $(grep '^soak workload done' "$RUN/jvm.txt")" ||
  echo "program                did not finish its work"
echo "files                  $RUN"

[ "$CLIENT_STATUS" = 0 ] && [ "$JVM_STATUS" = 0 ] && [ "$CRASHES" = 0 ]
