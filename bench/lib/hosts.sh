# Shared by the benchmarks that compare headless hosts. Source this file, then call
# `read_hosts ROOT` to fill the array `hosts` with "name=core-host" entries from HOSTS, or,
# when HOSTS is unset, with this tree's host ("new"), built as Release in QUARLANE_BUILD
# (default ROOT/build-bench).
read_hosts() {
  local root=$1 build
  if [ -z "${HOSTS:-}" ]; then
    build=${QUARLANE_BUILD:-$root/build-bench}
    if [ ! -x "$build/tools/core-host/core-host" ]; then
      cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARLANE_BUILD_DESKTOP=OFF \
        -DQUARLANE_BUILD_TESTS=OFF >/dev/null
    fi
    ninja -C "$build" core-host >/dev/null
    HOSTS="new=$build/tools/core-host/core-host"
  fi
  read -r -a hosts <<<"$HOSTS"
}
