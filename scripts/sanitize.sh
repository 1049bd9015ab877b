#!/usr/bin/env bash
# The C++ test programs again, built with sanitizers in build folders of their
# own (SANITIZE_DIR, default build-sanitize):
#   address,undefined  every C++ test program (isql, pyodbc and the other
#                      scripts, the install test among them, run uninstrumented
#                      programs and are left out)
#   thread             the driver's and the alert delivery's tests, the ones
#                      that run threads through the driver
# A finding ends the program and fails its test. The suppressions in
# scripts/sanitizers/ name faults of the real data sources' drivers and of
# unixODBC only, each with a comment saying why.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${SANITIZE_DIR:-build-sanitize}
supp=$PWD/scripts/sanitizers
jobs=${JOBS:-$(nproc)}  # JOBS: fewer on a shared machine
export LANG=C.UTF-8

# Fails unless each program has a test in the folder's list: a filter that
# matches none of a program's tests would leave the program silently unrun.
check_tests_listed() {  # folder, programs
  local folder=$1 program listed
  shift
  for program in "$@"; do
    listed=$(ctest --test-dir "$folder" -N -R "^${program}\\.")
    if [[ $listed == *"Total Tests: 0"* ]]; then
      echo "sanitize.sh: no test of $program is listed in $folder" >&2
      return 1
    fi
  done
}

configure_and_build() {  # folder, sanitizers, viewer ON/OFF, targets (default all)
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_BUILD_BENCH=OFF \
        -DKESTRUNE_BUILD_VIEWER="$3" -DKESTRUNE_SANITIZE="$2" >/dev/null
  cmake --build "$1" -j"$jobs" ${4:+--target $4} >/dev/null
}

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
configure_and_build "$root/address" address,undefined ON
ASAN_OPTIONS=suppressions=$supp/asan.supp:detect_leaks=1:abort_on_error=0 \
LSAN_OPTIONS=suppressions=$supp/lsan.supp \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/address" --output-on-failure -j"$jobs" --timeout 600 --no-tests=error \
        -E '^(isql_test|pyodbc_test|guard_clients_test|learn_processes_test|unicode_clients_test|driver_exports|install_test)$'

echo "== ThreadSanitizer"
threaded="driver_test driver_direct_test alert_test alert_queue_test"  # only these are built
configure_and_build "$root/thread" thread OFF "$threaded"
check_tests_listed "$root/thread" $threaded
TSAN_OPTIONS="suppressions=$supp/tsan.supp second_deadlock_stack=1" \
  ctest --test-dir "$root/thread" --output-on-failure -j"$jobs" --timeout 600 --no-tests=error \
        -R "^(${threaded// /|})\\."
