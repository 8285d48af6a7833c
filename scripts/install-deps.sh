#!/usr/bin/env bash
# Installs the Debian packages this project needs. With `report`, only
# what building and running the report tool and the viewer need; without
# it, also what testing, benchmarking, fuzzing, looking at the viewer and
# building and checking the Debian package need. Safe to run again; it only
# adds what is missing.
set -euo pipefail

# What building and running the report tool and the viewer needs.
packages=(
  g++ cmake ninja-build pkg-config
  libsqlite3-dev libicu-dev rapidjson-dev
  libzstd-dev libtomlplusplus-dev
  # Qt Charts' CMake package needs Qt's OpenGL one, which its -dev package
  # does not pull in.
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev
  fonts-noto-cjk
  # The sample data home that the report runs on where there is no data.
  sqlite3 zstd
  # Qt's own texts (the file and message dialogs) in Chinese.
  qt6-translations-l10n
)
# What the tests, the benchmarks, the fuzz targets, the screenshots, the
# accessibility check and the package check need besides.
if [ "${1:-all}" != "report" ]; then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    python3 tzdata
    xvfb xauth imagemagick hyperfine time
    dpkg-dev librsvg2-bin lintian appstream desktop-file-utils man-db
    dbus at-spi2-core python3-pyatspi
  )
fi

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
