#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the runtime's tests under
# AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
source "$(dirname "$0")/scripts/env.sh"
"$top/scripts/setup.sh"

configure "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DGLS_SANITIZE=address,undefined
cmake --build "$top/build-asan" -j "$jobs"
echo "== sanitizer configuration (address, undefined)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$top/build-asan" --output-on-failure -j "$jobs"

configure "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$top/build" -j "$jobs"
echo "== main configuration"
ctest --test-dir "$top/build" --output-on-failure -j "$jobs"
