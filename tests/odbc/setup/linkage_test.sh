#!/usr/bin/env bash
# The driver library links no GUI library; its window module does, and
# exports only its two entries.
set -euo pipefail
driver=$1
module=$2
failed=0
# Read whole, then searched: under pipefail a grep -q that stops at its match
# would fail the writer of a pipe into it.
driver_needed=$(readelf -d "$driver" | grep NEEDED || true)
module_needed=$(readelf -d "$module" | grep NEEDED || true)
if grep -qi 'qt\|libX\|wayland\|xcb' <<<"$driver_needed"; then
  echo "the driver links GUI code:"
  echo "$driver_needed"
  failed=1
fi
if ! grep -q 'libQt6Widgets' <<<"$module_needed"; then
  echo "the dialog module does not link Qt Widgets"
  failed=1
fi
exports=$(nm -D --defined-only "$module" | awk '$2 ~ /^[TDBW]$/ {print $3}' \
          | grep -v '^_\(edata\|end\|_bss_start\)$' || true)
if [ "$(echo "$exports" | sort | tr '\n' ' ')" != "kestruneDsnDialog kestruneErrorBox " ]; then
  echo "the dialog module exports other than its entries:"
  echo "$exports" | head -20
  failed=1
fi
if [ $failed -ne 0 ]; then
  echo "0 passed, 1 failed"
  exit 1
fi
echo "driver without GUI libraries; module with Qt Widgets, two exports"
