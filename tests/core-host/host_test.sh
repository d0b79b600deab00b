#!/usr/bin/env bash
# The headless host's protocol: JSON lines in, answers and events out, exit 0 at the end.
set -uo pipefail
host="$1"
failures=0

# Runs the host on the input lines; sets $out to its output and $status to its exit status.
run_host() {
  out=$(timeout 20 "$host" 2>/dev/null <<<"$1")
  status=$?
}

expect_status() {  # name, expected exit status
  if [ "$status" -ne "$2" ]; then
    echo "FAIL: $1: exit status $status, expected $2"
    failures=$((failures + 1))
  fi
}

expect_output() {  # name, input, expected output (lines in any order); the host exits 0
  local name="$1" input="$2" expected="$3" actual
  run_host "$input"
  expect_status "$name" 0
  actual=$(sort <<<"$out")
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

run_host 'not json
{"id":9,"cmd":"cancel_transfers"}'
expect_status "a line that is not JSON" 0
if ! grep -q '^{"id":null,"err":"bad request line: ' <<<"$out" || ! grep -qx '{"id":9,"ok":null}' <<<"$out"; then
  echo "FAIL: a line that is not JSON is reported and the host goes on: $out"
  failures=$((failures + 1))
fi

# A raw NUL anywhere in a line makes it unreadable, whatever follows it: the command does not
# run (its id is not answered), the line is answered as any unreadable line, and the host goes
# on. The lines are printf formats: shell strings cannot hold a NUL.
nul_cases=(
  'after the request, junk behind|{"id":1,"cmd":"cancel_transfers"}\0 junk }}{{'
  'after the request|{"id":1,"cmd":"cancel_transfers"}\0'
  'inside a string|{"id":1,"cmd":"cancel_\0transfers"}'
  'between members|{"id":1,\0"cmd":"cancel_transfers"}'
)
for c in "${nul_cases[@]}"; do
  name=${c%%|*}
  # shellcheck disable=SC2059  # the line is the format, for its \0
  out=$(printf "${c#*|}\n{\"id\":9,\"cmd\":\"cancel_transfers\"}\n" | timeout 20 "$host" 2>/dev/null)
  status=$?
  expect_status "a NUL $name" 0
  if ! grep -q '^{"id":null,"err":"bad request line: \[json.exception.parse_error.101\] ' <<<"$out" ||
    grep -q '"id":1' <<<"$out" || ! grep -qx '{"id":9,"ok":null}' <<<"$out"; then
    echo "FAIL: a NUL $name makes the line unreadable: $out"
    failures=$((failures + 1))
  else
    echo "ok: a NUL $name makes the line unreadable"
  fi
done

# `$1` arrays around `$2`.
nested() {
  local open close
  open=$(printf '%*s' "$1" '' | tr ' ' '[')
  close=$(printf '%*s' "$1" '' | tr ' ' ']')
  printf '%s%s%s' "$open" "$2" "$close"
}

# A line nested deeper than 512 levels is unreadable: its id is not trusted, and the host
# answers it as any unreadable line and goes on.
expect_output "a line 512 levels deep is answered under its own id" \
  "{\"id\":$(nested 511 7),\"cmd\":\"cancel_transfers\"}" \
  "{\"id\":$(nested 511 7),\"ok\":null}"
for depth in 512 70000; do
  expect_output "an id nested $depth levels deep is refused and the host goes on" \
    "{\"id\":$(nested $depth 7),\"cmd\":\"cancel_transfers\"}
{\"id\":9,\"cmd\":\"cancel_transfers\"}" \
    '{"id":null,"err":"bad request line: JSON nested too deeply"}
{"id":9,"ok":null}'
done

help=$("$host" --help </dev/null)
status=$?
expect_status "--help" 0
for name in DROPBOX_API_BASE DROPBOX_CONTENT_BASE DROPBOX_NOTIFY_BASE GRAPH_BASE; do
  if ! grep -q "$name" <<<"$help"; then echo "FAIL: --help lacks $name"; failures=$((failures + 1)); fi
done
# Usage errors exit 2 before any input is read.
for args in "--base NOT_A_NAME=http://127.0.0.1:1" "--base" "--no-such-flag" "--listen-port x" \
  "--trust-ca /nonexistent.pem" "--trust-ca /etc/hostname"; do
  # shellcheck disable=SC2086  # the arguments split at blanks on purpose
  timeout 20 "$host" $args </dev/null >/dev/null 2>&1
  status=$?
  expect_status "usage error $args" 2
done

[ "$failures" -eq 0 ]
