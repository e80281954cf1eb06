#!/usr/bin/env bash
# The 32-bit velkor.dll exports each native method, JVM_OnLoad and the snapshot loader's
# native twice: under the plain JNI name and under the stdcall-decorated name, whose
# number is the byte count of the arguments with the JNIEnv and the class or object.
# Usage: check_exports.sh <objdump> <velkor.dll>
set -euo pipefail
objdump=$1
dll=$2

expected="
JVM_OnLoad@12
Java_com_velkor_agent_Agent_getConnectionStatus@8
Java_com_velkor_agent_Agent_isDynamicInstrumentation@8
Java_com_velkor_agent_Agent_isVMCannotExit@8
Java_com_velkor_agent_Agent_getInstrumentationClassName@8
Java_com_velkor_agent_Controller_startCPURecording0@12
Java_com_velkor_agent_Controller_stopCPURecording0@8
Java_com_velkor_agent_Controller_saveSnapshot0@12
Java_com_velkor_agent_Controller_triggerHeapDump0@16
Java_com_velkor_agent_Controller_startAllocRecording0@12
Java_com_velkor_agent_Controller_stopAllocRecording0@8
Java_com_velkor_agent_InstrumentationCallee_enterMethod@16
Java_com_velkor_agent_InstrumentationCallee_exitMethod@12
Java_com_velkor_agent_InstrumentationCallee_enterFilteredMethod@16
Java_com_velkor_agent_InstrumentationCallee_exitFilteredMethod@12
Java_com_velkor_agent_InstrumentationCallee_netIOMethod@12
Java_com_velkor_agent_InstrumentationCallee_lineNumberHint@12
Java_com_velkor_launcher_Instrumenter_instrumentClass0@12
Java_com_velkor_launcher_Instrumenter_init0@12
Java_com_velkor_launcher_Instrumenter_getHotspotsVerbose0@8
Java_com_velkor_agent_Sampler_initNative@8
Java_com_velkor_agent_Sampler_doSampling@24
Java_com_velkor_core_comm_LoadPerformer_loadSnapshot@16
"

# The names of the export table, one per line.
exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\]/ {print $NF}')
if [ -z "$exports" ]; then
  echo "no export table in $dll"
  exit 1
fi

missing=0
for decorated in $expected; do
  plain=${decorated%@*}
  for name in "$plain" "$decorated"; do
    if ! grep -qx -- "$name" <<<"$exports"; then
      echo "missing export: $name"
      missing=1
    fi
  done
done
# Another decoration of the same name would be another signature than the Java class has.
for decorated in $expected; do
  plain=${decorated%@*}
  others=$(grep -x -- "$plain@[0-9]*" <<<"$exports" | grep -vx -- "$decorated" || true)
  if [ -n "$others" ]; then
    echo "unexpected decoration: $others (expected $decorated)"
    missing=1
  fi
done
[ "$missing" -eq 0 ] && echo "all $(wc -w <<<"$expected") entries exported plain and decorated"
exit "$missing"
