#!/usr/bin/env bash
# The cost of one instrumented call pair in the JDK, side by side in one run: a loop calls
# a small method (bench/java/hookbench) in five VMs:
#   no agent         the baseline;
#   velkor           -agentpath:libvelkor.so in offline mode, CPU recording from the start,
#                    dynamic instrumentation of that one method (its class alone is profiled);
#   JVMTI events     a test agent of our own enabling MethodEntry/MethodExit with empty
#                    callbacks (bench/hook_cost_jvmti_agent.c);
#   floor            no agent; the method makes two empty JNI calls reading the clock the
#                    agent's hooks read, the least any recording by hooks costs
#                    (bench/hook_cost_floor.c);
# and prints nanoseconds per call pair above the baseline, and the ratios.
#
# Builds what it needs in build/release (or $VELKOR_BUILD). HOOK_COST_ITERATIONS (calls per
# round), HOOK_COST_WARMUPS and HOOK_COST_ROUNDS (the median of the timed rounds counts)
# change the run; HOOK_COST_VERBOSE=1 shows each VM's whole output.
set -euo pipefail
cd "$(dirname "$0")/.."

ITERATIONS=${HOOK_COST_ITERATIONS:-2000000}
WARMUPS=${HOOK_COST_WARMUPS:-5}
ROUNDS=${HOOK_COST_ROUNDS:-9}
source bench/prologue.sh
build_targets velkor velkor_jar hook_cost_floor hook_cost_jvmti_agent

WORK=$BUILD/bench/hook_cost
CLASSES=$WORK/classes
rm -rf "$CLASSES"
mkdir -p "$CLASSES"
"$JDK_BIN/javac" --release 8 -Xlint:-options -d "$CLASSES" bench/java/hookbench/*.java

# Session 1: the class Target alone, dynamic instrumentation, elapsed times, recording at once.
CONFIG=$WORK/offline.xml
cat >"$CONFIG" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<config>
  <session id="1" filterMode="2" inclusiveFilters="hookbench.Target" instrumentationType="1" timeType="1"
           recordCPUOnStartup="true"/>
</config>
XML

# One VM; prints its median ns per call. The same VM options for every variant.
measure() {
  local mode=$1
  shift
  local output
  output=$("$JDK_BIN/java" -XX:+UnlockDiagnosticVMOptions -XX:-BytecodeVerificationRemote "$@" \
    -cp "$CLASSES" hookbench.HookCost "$mode" "$ITERATIONS" "$WARMUPS" "$ROUNDS" 2>&1) || {
    echo "$output" >&2
    return 1
  }
  [ "${HOOK_COST_VERBOSE:-0}" = 1 ] && echo "$output" >&2
  local result
  result=$(grep '^RESULT ' <<<"$output") || {
    echo "$output" >&2
    return 1
  }
  echo "$result" | awk '{ print $3, $5, $7 }'
}

echo "$ITERATIONS calls per round, $WARMUPS warm-up rounds, median of $ROUNDS rounds" \
  "($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $("$JDK_BIN/java" -version 2>&1 | head -1))"
BASELINE=$(measure plain)
OURS=$(measure plain "-agentpath:$BUILD/libvelkor.so=offline,id=1,config=$CONFIG")
JVMTI=$(measure plain "-agentpath:$BUILD/bench/libhook_cost_jvmti_agent.so")
FLOOR=$(measure floor "-Dhookbench.floor=$BUILD/bench/libhook_cost_floor.so")

awk -v baseline="$BASELINE" -v ours="$OURS" -v jvmti="$JVMTI" -v floor="$FLOOR" 'BEGIN {
  split(baseline, b, " "); split(ours, o, " "); split(jvmti, j, " "); split(floor, f, " ")
  printf "%-26s %12s %14s %20s\n", "", "ns per call", "ns per pair", "(min..max per call)"
  printf "%-26s %12.2f %14s %9.2f..%-9.2f\n", "no agent (baseline)", b[1], "", b[2], b[3]
  printf "%-26s %12.2f %14.2f %9.2f..%-9.2f\n", "velkor, CPU recording", o[1], o[1] - b[1], o[2], o[3]
  printf "%-26s %12.2f %14.2f %9.2f..%-9.2f\n", "JVMTI method events", j[1], j[1] - b[1], j[2], j[3]
  printf "%-26s %12.2f %14.2f %9.2f..%-9.2f\n", "floor (2 JNI + 2 clocks)", f[1], f[1] - b[1], f[2], f[3]
  ourPair = o[1] - b[1]; floorPair = f[1] - b[1]; jvmtiPair = j[1] - b[1]
  ratioFloor = floorPair > 0 ? ourPair / floorPair : 0
  ratioJvmti = ourPair > 0 ? jvmtiPair / ourPair : 0
  printf "velkor / floor: %.2f   JVMTI / velkor: %.2f\n", ratioFloor, ratioJvmti
  printf "goal: velkor at most 80 ns per pair (%s) and about 1.3x the floor, JVMTI / velkor at least 2.5 (%s)\n",
    (ourPair <= 80 ? "met" : "missed"), (ratioJvmti >= 2.5 ? "met" : "missed")
}'
