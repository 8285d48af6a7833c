#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking and
# looking at the viewer need, and what building and checking the Debian
# package needs. Safe to run again; it only adds what is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libsqlite3-dev sqlite3 libicu-dev rapidjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # Qt Charts' CMake package needs Qt's OpenGL one, which its -dev package
  # does not pull in.
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev
  # Qt's own texts (the file and message dialogs) in Chinese.
  qt6-translations-l10n
  clang libclang-rt-14-dev
  python3 tzdata
  libzstd-dev zstd libtomlplusplus-dev
  fonts-noto-cjk xvfb xauth imagemagick hyperfine time
  dpkg-dev librsvg2-bin lintian appstream desktop-file-utils man-db
  dbus at-spi2-core python3-pyatspi
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
