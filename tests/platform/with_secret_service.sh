#!/usr/bin/env bash
# Runs a command against a real Secret Service: a private D-Bus session with a freshly
# unlocked gnome-keyring, in throw-away HOME and XDG folders, bounded in time.
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
# The keyring daemon leaves with the session bus.
exec timeout 120 dbus-run-session -- bash -c '
  printf "%s" "quarlane-test-keyring" |
    gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"' run-with-keyring "$@"
