#!/usr/bin/env bash
# Sets up, builds and runs every test: all areas' tests and the program under AddressSanitizer +
# UndefinedBehaviorSanitizer, then the threaded suites under ThreadSanitizer.
set -euo pipefail
source "$(dirname "$0")/scripts/env.sh"
"$top/scripts/setup.sh"

echo "== include order"
python3 "$top/scripts/check_layers.py"

# Test suites whose code is shared between threads run under ThreadSanitizer as well.
tsan_suites='Threaded|SaveLoadQueue|SaveGameManager|Sync|CriticalSection|Event|Semaphore|ReadWriteLock|Thread|FixedSize|PageMap|DLHeap|Tessal|TCHeap|Asynch|LoggerStream|MemoryLogger|Socket|CallStack'

configure "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DGLS_SANITIZE=address,undefined
cmake --build "$top/build-asan" -j "$jobs"
echo "== sanitizer configuration (address, undefined): every test"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$top/build-asan" --output-on-failure -j "$jobs"

configure "$top/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLS_SANITIZE=thread \
  "-DGLS_TSAN_SUITES=$tsan_suites"
cmake --build "$top/build-tsan" -j "$jobs"
echo "== sanitizer configuration (thread): threaded suites"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$top/build-tsan" --output-on-failure -j "$jobs" -R "_tests\\.shard"
