# Sourced by the top-level scripts: shared build settings.
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$top"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/glissandor-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
export CCACHE_NOHASHDIR=1
jobs="$(nproc 2>/dev/null || echo 2)"

# configure <build dir> [cmake args...]: configures once; later runs only rebuild.
configure() {
  local dir="$1"; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$top" -B "$dir" -G Ninja "$@"
  fi
}
