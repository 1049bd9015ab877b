#!/usr/bin/env bash
# The built driver exports exactly the names of its export map, and needs no
# Driver Manager library of its own: it uses the application's.
set -euo pipefail
library=$1
map=$2
expected=$(grep -o '\bSQL[A-Za-z]*;\|\bConfigDSN;' "$map" | tr -d ';' | sort)
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
if [ "$expected" != "$actual" ]; then
  echo "exports differ from $map:"
  diff <(echo "$expected") <(echo "$actual") || true
  echo "0 passed, 1 failed"
  exit 1
fi
count=$(echo "$actual" | wc -l)
if [ "$count" -ne 75 ]; then
  echo "expected 75 exports, found $count"
  exit 1
fi
if readelf -d "$library" | grep -q 'NEEDED.*libodbc\.so'; then
  echo "the driver links the Driver Manager library"
  exit 1
fi
readelf -d "$library" | grep -q 'SYMBOLIC' || { echo "not linked -Bsymbolic"; exit 1; }
echo "exports: $count names, no libodbc, -Bsymbolic"
