#!/usr/bin/env bash
# Installs every Debian package and npm package the project uses. Idempotent and quiet;
# run as root (or with sudo available) on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git clang-format clang-tidy
  # core libraries
  libboost1.81-dev libboost-url1.81-dev libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev ca-certificates
  # image decoders of the media probe
  libjpeg62-turbo-dev libpng-dev libgif-dev libtiff-dev libwebp-dev
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libx11-dev
  # tests
  libgtest-dev libgmock-dev libcpp-httplib-dev xvfb xauth dbus dbus-x11 webkit2gtk-driver
  chromium
  # an HTTP/2 server over TLS for the range download tests, with a certificate made there
  nginx-light openssl
  # tests of the credential store: a real Secret Service on a private session bus
  gnome-keyring dbus-daemon
  # desktop shell tests: two window managers, a tray host, pointer clicks, throwaway
  # update-signing keys
  openbox metacity trayer xdotool minisign
  # probe test tools (fixtures made at test time)
  ffmpeg imagemagick
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -f ui/package.json ]; then
  (cd ui && if [ -f package-lock.json ]; then npm ci --no-audit --no-fund --loglevel=error; \
           else npm install --no-audit --no-fund --loglevel=error; fi)
fi
