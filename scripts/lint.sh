#!/usr/bin/env bash
# Style and static checks: clang-format (--fix rewrites the files; --format checks them and
# stops there, in seconds, as the test command does) and clang-tidy over the core's sources,
# using the compile commands of a configured build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
mode=${1:-check}

mapfile -t files < <(git ls-files 'src/*.cc' 'src/*.h' 'tests/*.cc' 'tests/*.h' 'tools/*.cc')
if [ "$mode" = "--fix" ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
fi
[ "$mode" = "--format" ] && exit 0

[ -f "$build/compile_commands.json" ] || cmake -S . -B "$build" -G Ninja >/dev/null
mapfile -t sources < <(git ls-files 'src/*.cc' 'tools/*.cc')
run-clang-tidy -quiet -p "$build" "${sources[@]}" 2>/dev/null ||
  clang-tidy -quiet -p "$build" "${sources[@]}"
