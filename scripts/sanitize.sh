#!/usr/bin/env bash
# Builds the core with ThreadSanitizer (build-tsan) and with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan), and runs the runtime, platform, engine, HTTP,
# provider (with Dropbox, OneDrive and Frame.io), remote, sessions, watches, commands and
# headless host tests under each. Every report, of a test binary or of a host it starts
# (whose standard error the tests often drop), goes to a file in <build>/sanitizer-reports;
# they are listed at the end, and any report or failed test makes the run fail. Not part of
# the tests: it takes long.
# Usage: scripts/sanitize.sh [-jN] [thread|address]...   (default: both, N = processors)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

jobs=$(nproc)
kinds=()
for arg in "$@"; do
  case $arg in
    -j*) jobs=${arg#-j} ;;
    thread | address) kinds+=("$arg") ;;
    *) echo "usage: scripts/sanitize.sh [-jN] [thread|address]..." >&2; exit 2 ;;
  esac
done
[ ${#kinds[@]} -gt 0 ] || kinds=(thread address)

# The test folders to run; each test carries its folder's name as its CTest label.
folders=(runtime platform engine http provider dropbox onedrive frameio remote sessions watches commands core-host)
labels="^($(IFS='|'; echo "${folders[*]}"))\$"
targets=(tools/core-host/all)
for folder in "${folders[@]}"; do targets+=("tests/$folder/all"); done

failed=0
for kind in "${kinds[@]}"; do
  # UndefinedBehaviorSanitizer checks an object's type through a pipe it opens: in a host
  # that a test runs out of descriptors on purpose, that check fails and ends the host. The
  # Secret Service store's calls run on GLib's own threads, built without ThreadSanitizer,
  # whose locks it cannot see.
  exclude='^$'
  case $kind in
    thread) build=build-tsan exclude='^platform_credentials_linux$' ;;
    address) build=build-asan exclude='a_listener_out_of_descriptors' ;;
  esac
  reports="$root/$build/sanitizer-reports"
  echo "== $kind: building $build"
  # -O1 and line tables only: what the sanitizers' reports need, and a shorter build.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DQUARLANE_SANITIZE="$kind" \
    -DQUARLANE_BUILD_DESKTOP=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"
  rm -rf "$reports"
  mkdir -p "$reports"

  echo "== $kind: running the tests"
  status=0
  TSAN_OPTIONS="log_path=$reports/tsan second_deadlock_stack=1 suppressions=$root/scripts/sanitize/tsan.supp" \
  ASAN_OPTIONS="log_path=$reports/asan detect_leaks=1" \
  UBSAN_OPTIONS="log_path=$reports/ubsan print_stacktrace=1" \
    ctest --test-dir "$build" -L "$labels" -E "$exclude" -j "$jobs" --output-on-failure || status=$?

  found=$(find "$reports" -type f | sort)
  if [ -n "$found" ]; then
    echo "== $kind: reports"
    for file in $found; do
      echo "-- $file"
      cat "$file"
    done
    failed=1
  fi
  [ "$status" -eq 0 ] || failed=1
  echo "== $kind: $( [ "$status" -eq 0 ] && echo "tests passed" || echo "tests failed"), $(echo -n "$found" | grep -c . || true) report file(s)"
done
exit "$failed"
