#!/usr/bin/env bash
# Style and static checks: clang-format (--fix rewrites the files; --format checks them and
# stops there, in seconds, as the test command does) and clang-tidy over the core's sources,
# using the compile commands of a configured build folder (-j N: clang-tidy's runs at once).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
mode=check
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case $1 in
    -j) jobs=$2 && shift 2 ;;
    *) mode=$1 && shift ;;
  esac
done

mapfile -t files < <(git ls-files 'src/*.cc' 'src/*.h' 'tests/*.cc' 'tests/*.h' 'tools/*.cc')
if [ "$mode" = "--fix" ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
fi
[ "$mode" = "--format" ] && exit 0

[ -f "$build/compile_commands.json" ] || cmake -S . -B "$build" -G Ninja >/dev/null
mapfile -t sources < <(git ls-files 'src/*.cc' 'tools/*.cc')
# The compile commands are gcc's: clang is told to pass over warning flags it lacks. Every
# check's warning is an error (.clang-tidy), so any finding fails the check, but for one
# false alarm out of our reach: the analyzer follows our coroutines into Boost.Asio's
# awaitable frame, which it does not model, and reports the frame's fields as uninitialised
# in Boost's header, where no NOLINT can be put.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy -quiet -j "$jobs" -p "$build" \
  -extra-arg=-Wno-unknown-warning-option "${sources[@]}" >"$log" 2>&1 || status=$?
sed -i 's/\x1b\[[0-9;]*m//g' "$log"
frame='^/usr/include/boost/asio/impl/awaitable\.hpp:[0-9]+:[0-9]+: error: .*'
frame+='\[clang-analyzer-core\.(CallAndMessage|NullDereference),-warnings-as-errors\]$'
mapfile -t findings < <(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' "$log" | grep -Ev "$frame")
if [ "$status" -ne 0 ] && [ ${#findings[@]} -eq 0 ] && ! grep -qE "$frame" "$log"; then
  cat "$log" >&2
  echo "clang-tidy failed to run" >&2
  exit 1
fi
if [ ${#findings[@]} -ne 0 ]; then
  grep -v '^clang-tidy' "$log" >&2
  echo "clang-tidy: ${#findings[@]} findings" >&2
  exit 1
fi
