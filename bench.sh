#!/usr/bin/env bash
# Builds in Release and runs the benchmarks beside their peers (installed here, not by run/test).
set -euo pipefail
source "$(dirname "$0")/scripts/env.sh"
"$top/scripts/setup.sh" libjemalloc-dev libmimalloc-dev libconcurrentqueue-dev libtbb-dev libgoogle-perftools-dev
configure "$top/build-bench" -DCMAKE_BUILD_TYPE=Release -DGLS_BUILD_BENCH=ON -DGLS_BUILD_APP=OFF
cmake --build "$top/build-bench" --target runtime_bench -j "$jobs"
# jemalloc opened with dlopen needs room in the static TLS block.
export GLIBC_TUNABLES="${GLIBC_TUNABLES:-glibc.rtld.optional_static_tls=4096}"
exec "$top/build-bench/bench/runtime_bench" "$@"
