#!/usr/bin/env bash
# Sets up (packages, configure, build), builds the demo data set beside the program (once per build
# folder) and runs glissandor on it headless. With no arguments it runs the demo (the command line
# of the generated vortagen.ini: the demo world, a bounded time, no sound) and exits 0 only when
# every step of the trace is there; arguments go to glissandor as they are.
set -euo pipefail
source "$(dirname "$0")/scripts/env.sh"
"$top/scripts/setup.sh"
configure "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$top/build" --target glissandor demo_data -j "$jobs"
if (($#)); then
  exec "$top/build/bin/glissandor" "$@"
fi

# The trace is kept in the build folder; nothing is written into the checkout.
trace="$top/build/glissandor-trace.txt"
status=0
"$top/build/bin/glissandor" 2>&1 | tee "$trace" || status=$?
steps=(
  'Classes registered: [1-9]'
  'Platform archive: DataPC\.forge$'
  'Content: [1-9][0-9]* archives requested, 0 skipped'
  'Worlds loaded: [1-9]'
  'Frames run: [1-9]'
  'Frame time \(ms\): p50'
  'Shutdown: clean'
)
missing=()
for step in "${steps[@]}"; do
  grep -Eq "$step" "$trace" || missing+=("$step")
done
echo "== run"
if ((status != 0)); then
  echo "glissandor ended with exit code $status"
  exit "$status"
fi
if ((${#missing[@]})); then
  printf 'step missing from the trace: %s\n' "${missing[@]}"
  exit 1
fi
grep -E '^(Worlds loaded|Frames run|Frame time|Shutdown):' "$trace"
echo "every step succeeded (trace: $trace)"
