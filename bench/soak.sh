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

SECONDS_TO_RUN=${SOAK_SECONDS:-600}
RECONNECTIONS=${SOAK_RECONNECTIONS:-100}
DUMP_INTERVAL=${SOAK_DUMP_INTERVAL:-60}
REPLY_TIMEOUT=${SOAK_REPLY_TIMEOUT:-300}
THREADS=${SOAK_THREADS:-4}
HEAP=${SOAK_HEAP:-256m}
source bench/prologue.sh
build_targets velkor velkor_jar soak_client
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

# Every 10 s while the VM lives, a line of kB figures (rss.txt):
#   <seconds since start> <RSS> <VM committed> <VM JVMTI> <agent arena>
# VM committed and VM JVMTI come from the VM's native memory tracking: all it committed,
# and its "Serviceability" part, where the JVMTI object tags that allocation recording and
# heap dumps set are kept. The agent arena is the resident part of the agent's record
# memory: anonymous mappings below 4 GB outside the Java heap (the heap's range from
# GC.heap_info). The whole summary of the first and last sample is kept (nmt-*.txt).
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$JVM/status" 2>/dev/null || true; }
nmt() {
  "$JDK_BIN/jcmd" "$JVM" VM.native_memory summary >"$RUN/nmt-last.txt" 2>/dev/null || true
  [ -f "$RUN/nmt-first.txt" ] || cp "$RUN/nmt-last.txt" "$RUN/nmt-first.txt"
  local total jvmti
  total=$(sed -n 's/^Total: reserved=[0-9]*KB, committed=\([0-9]*\)KB.*/\1/p' "$RUN/nmt-last.txt" | head -1)
  jvmti=$(sed -n 's/^-  *Serviceability (reserved=[0-9]*KB, committed=\([0-9]*\)KB.*/\1/p' "$RUN/nmt-last.txt" | head -1)
  echo "${total:-0} ${jvmti:-0}"
}
heapRange() {
  "$JDK_BIN/jcmd" "$JVM" GC.heap_info 2>/dev/null |
    sed -n 's/.*\[0x\([0-9a-f]*\), 0x\([0-9a-f]*\)).*/\1 \2/p' | head -1 || true
}
arena() {
  awk -v heap="$1" 'function num(h,   i, v) { v = 0; for (i = 1; i <= length(h); i++)
                                              v = v * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1; return v }
    BEGIN { split(heap, r, " "); low = num(r[1]); high = num(r[2]); four = 4294967296 }
    /^[0-9a-f]+-[0-9a-f]+ / { split($1, a, "-"); start = num(a[1]); end = num(a[2])
                              counted = NF == 5 && end <= four && (high == 0 || end <= low || start >= high) }
    /^Rss:/ && counted { sum += $2 }
    END { print sum + 0 }' "/proc/$JVM/smaps" 2>/dev/null || echo 0
}
(
  started=$(date +%s)
  heap=
  while kill -0 "$JVM" 2>/dev/null; do
    kb=$(rss)
    # Before the VM has set itself up, there is nothing to compare.
    if [ -n "$kb" ] && grep -q 'Waiting for a connection' "$RUN/jvm.txt" 2>/dev/null; then
      [ -n "$heap" ] || heap=$(heapRange)
      echo "$(($(date +%s) - started)) $kb $(nmt) $(arena "$heap")" >>"$RUN/rss.txt"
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
awk 'function show(what, c,   i, mn, mx) {
       mn = v[1, c]; mx = v[1, c]
       for (i = 2; i <= NR; i++) { if (v[i, c] < mn) mn = v[i, c]; if (v[i, c] > mx) mx = v[i, c] }
       printf "%-22s start %.0f, min %.0f, max %.0f, end %.0f\n", what, v[1, c] / 1024, mn / 1024, mx / 1024,
              v[NR, c] / 1024 }
     { for (c = 2; c <= 5; c++) v[NR, c] = ($c == "" ? 0 : $c); lastT = $1 }
     END { if (NR == 0) { print "RSS                    no samples"; exit }
           show("RSS (MB)", 2); show("agent arena (MB)", 5); show("VM JVMTI tags (MB)", 4); show("VM committed (MB)", 3)
           printf "%-22s %d over %d s\n", "samples", NR, lastT }' "$RUN/rss.txt" 2>/dev/null ||
  echo "RSS                    no samples"
echo "client                 $(field result) (exit $CLIENT_STATUS)"
echo "VM exit                $JVM_STATUS$( [ "$CRASHES" -gt 0 ] && echo ", $CRASHES crash report(s)")"
grep -q '^soak workload done' "$RUN/jvm.txt" && echo "program                $(grep '^soak workload done' "$RUN/jvm.txt")" ||
  echo "program                did not finish its work"
echo "files                  $RUN"

[ "$CLIENT_STATUS" = 0 ] && [ "$JVM_STATUS" = 0 ] && [ "$CRASHES" = 0 ]
