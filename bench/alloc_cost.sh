#!/usr/bin/env bash
# The cost of one recorded allocation in the JDK, side by side in one run: a loop allocates
# small objects that mostly die young (bench/java/allocbench) in three VMs:
#   no agent              the baseline;
#   velkor, not recording -agentpath:libvelkor.so in offline mode, the loop's class alone
#                         profiled by dynamic instrumentation, allocation recording off;
#   velkor, recording     the same with allocation recording from the start: every
#                         allocation event and every free makes or drops a record;
# and prints nanoseconds per allocation, and the cost per allocation event above the baseline.
#
# Builds what it needs in build/release (or $VELKOR_BUILD). ALLOC_COST_ALLOCATIONS (per
# round), ALLOC_COST_WARMUPS and ALLOC_COST_ROUNDS (the median counts) change the run;
# ALLOC_COST_VERBOSE=1 shows each VM's whole output.
set -euo pipefail
cd "$(dirname "$0")/.."

ALLOCATIONS=${ALLOC_COST_ALLOCATIONS:-2000000}
WARMUPS=${ALLOC_COST_WARMUPS:-3}
ROUNDS=${ALLOC_COST_ROUNDS:-7}
source bench/prologue.sh
build_targets velkor velkor_jar

WORK=$BUILD/bench/alloc_cost
CLASSES=$WORK/classes
rm -rf "$CLASSES"
mkdir -p "$CLASSES"
"$JDK_BIN/javac" --release 8 -Xlint:-options -d "$CLASSES" bench/java/allocbench/*.java

config() {
  cat >"$WORK/$1.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<config>
  <session id="1" filterMode="2" inclusiveFilters="allocbench.AllocCost" instrumentationType="1" timeType="1"
           recordCPUOnStartup="true" recordAllocOnStartup="$2"/>
</config>
XML
}
config off false
config on true

# One VM; prints its median, least and most ns per allocation.
measure() {
  local output
  output=$("$JDK_BIN/java" -Xmx512m -XX:+UnlockDiagnosticVMOptions -XX:-BytecodeVerificationRemote "$@" \
    -cp "$CLASSES" allocbench.AllocCost "$ALLOCATIONS" "$WARMUPS" "$ROUNDS" 2>&1) || {
    echo "$output" >&2
    return 1
  }
  [ "${ALLOC_COST_VERBOSE:-0}" = 1 ] && echo "$output" >&2
  local result
  result=$(grep '^RESULT ' <<<"$output") || {
    echo "$output" >&2
    return 1
  }
  echo "$result" | awk '{ print $3, $5, $7 }'
}

echo "$ALLOCATIONS allocations per round, $WARMUPS warm-up rounds, median of $ROUNDS rounds" \
  "($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $("$JDK_BIN/java" -version 2>&1 | head -1))"
BASELINE=$(measure)
OFF=$(measure "-agentpath:$BUILD/libvelkor.so=offline,id=1,config=$WORK/off.xml")
ON=$(measure "-agentpath:$BUILD/libvelkor.so=offline,id=1,config=$WORK/on.xml")

awk -v baseline="$BASELINE" -v off="$OFF" -v on="$ON" 'BEGIN {
  split(baseline, b, " "); split(off, f, " "); split(on, o, " ")
  printf "%-26s %16s %16s %20s\n", "", "ns per alloc", "above baseline", "(min..max)"
  printf "%-26s %16.2f %16s %9.2f..%-9.2f\n", "no agent (baseline)", b[1], "", b[2], b[3]
  printf "%-26s %16.2f %16.2f %9.2f..%-9.2f\n", "velkor, not recording", f[1], f[1] - b[1], f[2], f[3]
  printf "%-26s %16.2f %16.2f %9.2f..%-9.2f\n", "velkor, recording", o[1], o[1] - b[1], o[2], o[3]
  printf "recording / no agent: %.1fx\n", (b[1] > 0 ? o[1] / b[1] : 0)
}'
