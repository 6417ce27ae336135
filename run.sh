#!/usr/bin/env bash
# Sets up (packages, configure, build) and runs glissandor.
set -euo pipefail
source "$(dirname "$0")/scripts/env.sh"
"$top/scripts/setup.sh"
configure "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$top/build" --target glissandor -j "$jobs"
exec "$top/build/bin/glissandor" "$@"
