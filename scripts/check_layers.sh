#!/usr/bin/env bash
# The agent's folders are layers: a folder of src/c/agent/shared includes headers of its
# own folder and of the folders before it in LAYERS, never of a folder after it, so the
# folders can have no include cycle. Fails, naming each offending include, otherwise.
set -euo pipefail
cd "$(dirname "$0")/../src/c/agent/shared"

LAYERS="base containers streams records calltree threads views allocation heapdump session protocol live"

rank() {
  local i=0
  for layer in $LAYERS; do
    [ "$layer" = "$1" ] && { echo $i; return; }
    i=$((i + 1))
  done
  echo -1
}

status=0
for dir in */; do
  dir=${dir%/}
  own=$(rank "$dir")
  if [ "$own" -lt 0 ]; then
    echo "layers: folder $dir is not in the list of layers"
    status=1
    continue
  fi
  while IFS= read -r hit; do
    file=${hit%%:*}
    target=$(sed -E 's/.*#include "([^"]*)".*/\1/' <<<"$hit")
    case "$target" in */*) ;; *) continue ;; esac
    folder=${target%%/*}
    theirs=$(rank "$folder")
    # Headers outside the agent's folders (the class-file library, the VM layer) are not layers here.
    [ "$theirs" -lt 0 ] && continue
    if [ "$theirs" -gt "$own" ]; then
      echo "layers: $file includes $target, a layer above $dir"
      status=1
    fi
  done < <(grep -rn '#include "' "$dir" || true)
done
[ $status -eq 0 ] && echo "layers: no folder includes a layer above it"
exit $status
