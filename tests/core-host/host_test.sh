#!/usr/bin/env bash
# The headless host's protocol: JSON lines in, answers and events out, exit 0 at the end.
set -uo pipefail
host="$1"
failures=0

expect_output() {  # name, input, expected output (lines in any order)
  local name="$1" input="$2" expected="$3" actual
  actual=$(printf '%s\n' "$input" | timeout 20 "$host" 2>/dev/null | sort)
  if [ "$actual" != "$(printf '%s\n' "$expected" | sort)" ]; then
    echo "FAIL: $name"
    echo "  expected: $expected"
    echo "  actual:   $actual"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

expect_output "cancel_transfers answers null" \
  '{"id":1,"cmd":"cancel_transfers","args":{}}' \
  '{"id":1,"ok":null}'

expect_output "an unknown command is rejected by name" \
  '{"id":"a","cmd":"Cancel_transfers","args":{}}' \
  '{"id":"a","err":"Command Cancel_transfers not found"}'

expect_output "several calls each answer once, argument errors included" \
  '{"id":1,"cmd":"cancel_transfers"}
{"id":2,"cmd":"provider_list_folder","args":{"path":"","provider":"dropbox"}}
{"id":3,"cmd":"provider_account","args":{"provider":"gdrive"}}' \
  '{"id":1,"ok":null}
{"id":2,"err":"invalid args `skipMetadata` for command `provider_list_folder`: command provider_list_folder missing required key skipMetadata"}
{"id":3,"err":"invalid args `provider` for command `provider_account`: unknown variant `gdrive`, expected one of `dropbox`, `onedrive`, `frameio`"}'

out=$(printf 'not json\n{"id":9,"cmd":"cancel_transfers"}\n' | timeout 20 "$host" 2>/dev/null)
if ! grep -q '^{"id":null,"err":"bad request line: ' <<<"$out" || ! grep -qx '{"id":9,"ok":null}' <<<"$out"; then
  echo "FAIL: a line that is not JSON is reported and the host goes on: $out"
  failures=$((failures + 1))
fi

help=$("$host" --help)
for name in DROPBOX_API_BASE DROPBOX_CONTENT_BASE DROPBOX_NOTIFY_BASE GRAPH_BASE; do
  if ! grep -q "$name" <<<"$help"; then echo "FAIL: --help lacks $name"; failures=$((failures + 1)); fi
done
if "$host" --base NOT_A_NAME=http://127.0.0.1:1 </dev/null 2>/dev/null; then
  echo "FAIL: an unknown endpoint name was accepted"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
