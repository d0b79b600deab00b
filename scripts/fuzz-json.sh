#!/usr/bin/env bash
# Builds the JSON differential libFuzzer target with clang 14 (fuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded time, seeded with a few pages. Usage: scripts/fuzz-json.sh [seconds]   (default 60). Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build-fuzz-json
mkdir -p "$out/corpus" "$out/findings"
source scripts/fuzz-toolchain.sh

"$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -DJSON_USE_IMPLICIT_CONVERSIONS=0 -Isrc -Itests \
  src/base/json.cc src/base/utf8.cc tests/base/fuzz/json_fuzz.cc -o "$out/json_fuzz"

if [ -z "$(ls -A "$out/corpus")" ]; then
  printf '%s' '{"items":[{"name":"a","size":1,"facet":{"hash":"h"},"x":{"y":[1,-0,2.5e3,null,true]}},{"name":"b","folder":{"n":3}}],"cursor":"c","more":true}' >"$out/corpus/page"
  printf '%s' '[{"a":"\u00e9\ud83d\ude00\n","b":18446744073709551616,"c":-9223372036854775809}]' >"$out/corpus/values"
  printf '%s' '{"items":[["a",1,null,{"hash":null}]],"cursor":"c","more":false}' >"$out/corpus/array-form"
fi

"$out/json_fuzz" "$out/corpus" -max_total_time="$seconds" -max_len=4096 \
  -artifact_prefix="$out/findings/json-" -print_final_stats=1
