#!/usr/bin/env bash
# The built driver exports exactly the names of its export map, each ANSI
# function that has a Unicode form in the ODBC headers with that form beside
# it (or a Unicode application's text is converted by the Driver Manager and
# mangled), and needs no Driver Manager library of its own: it uses the
# application's.
set -euo pipefail
library=$1
map=$2
header=${3:-/usr/include/sqlucode.h}
expected=$(grep -o '\bSQL[A-Za-z]*;\|\bConfigDSN;' "$map" | tr -d ';' | sort)
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
fail() {
  echo "$1"
  echo "0 passed, 1 failed"
  exit 1
}
if [ "$expected" != "$actual" ]; then
  diff <(echo "$expected") <(echo "$actual") || true
  fail "exports differ from $map"
fi
ansi=$(echo "$actual" | grep -v 'W$')
wide=$(echo "$actual" | grep 'W$')
count=$(echo "$ansi" | wc -l)
[ "$count" -eq 75 ] || fail "expected ConfigDSN and 74 ANSI functions, found $count"
declared=$(grep -o '\bSQL[A-Za-z]*W\b' "$header" | sort -u)
for name in $ansi; do
  # Here-strings, not pipes: grep -q stops reading at its match, and under
  # pipefail the writer's broken pipe would fail the test.
  if grep -qx "${name}W" <<<"$declared" && ! grep -qx "${name}W" <<<"$wide"; then
    fail "$name is exported without ${name}W"
  fi
done
for name in $wide; do
  grep -qx "${name%W}" <<<"$ansi" || fail "$name is exported without ${name%W}"
done
dynamic=$(readelf -d "$library")
if grep -q 'NEEDED.*libodbc\.so' <<<"$dynamic"; then
  fail "the driver links the Driver Manager library"
fi
grep -q 'SYMBOLIC' <<<"$dynamic" || fail "not linked -Bsymbolic"
echo "exports: $count ANSI names with their $(echo "$wide" | wc -l) Unicode forms, no libodbc, -Bsymbolic"
echo "1 passed, 0 failed"
