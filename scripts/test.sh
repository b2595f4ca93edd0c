#!/usr/bin/env bash
# Every test: installs what is missing, checks the include graph, builds the native code with
# AddressSanitizer + UBSan and the Windows program with its tests, runs all tiers in one ctest, then
# the native tests again under ThreadSanitizer, then each fuzz target for a short smoke run
# (scripts/fuzz.sh runs the long campaign). Extra arguments go to every ctest run (e.g. -L unit).
# KERBSTONE_TEST_PORT picks another loopback port for the service stand-in, for a second tree tested
# on the same machine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/install-deps.sh
jobs=$(nproc)
status=0

# Cheap, before the build: no product module includes a module above it.
scripts/check-layers.py || status=$?

port_arg=()
[ -z "${KERBSTONE_TEST_PORT:-}" ] || port_arg=(-DKERBSTONE_SERVICE_PORT="$KERBSTONE_TEST_PORT")
# The Wine slot pool (cmake/KerbstoneTesting.cmake): how many end-to-end and acceptance tests run
# at once, each with a prefix, display and network namespace of its own.
wine_slots=${KERBSTONE_WINE_SLOTS:-4}
cmake --preset test "${port_arg[@]}" -DKERBSTONE_WINE_SLOTS="$wine_slots" >/dev/null
cmake --build build/test -j"$jobs"
# The slot tests mostly wait (scenarios played in real time, windows waiting for a click) and
# together keep about one processor busy, so they run beside the processors' other jobs rather
# than instead of them; the tests that need the processors alone are RUN_SERIAL.
ctest --test-dir build/test -j"$((jobs - 1 + wine_slots))" --output-on-failure "$@" || status=$?

cmake --preset tsan >/dev/null
cmake --build build/tsan -j"$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan -j"$jobs" --output-on-failure "$@" || status=$?

# The libFuzzer targets (clang), KERBSTONE_FUZZ_SECONDS (10) each, from the seeds and the corpora
# of earlier runs. A finding fails the run; its input is in build/fuzz/tests/fuzz/findings/.
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j"$jobs" --target kerbstone_fuzzers
ctest --test-dir build/fuzz -j"$jobs" --output-on-failure -L fuzz "$@" || status=$?
exit $status
