#!/usr/bin/env bash
# Installs what building, running and testing Vellora needs on Debian 12, skipping whatever is
# already there, so it is cheap to run before every build.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(
  # toolchain
  cmake g++ make pkg-config git ccache
  # window and web view
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # secret store
  libsecret-1-dev gnome-keyring dbus libsecret-tools
  # embedded Python with the data stack
  libpython3.11-dev python3-pandas python3-openpyxl python3-xlrd python3-xlsxwriter python3-matplotlib
  python3-charset-normalizer python3-pytest python3-xlwt
  # tables larger than memory: Dask and its distributed scheduler and workers
  python3-dask python3-distributed python3-psutil
  # charts saved as PNG: GdkPixbuf's SVG loader
  librsvg2-common
  # native .xlsx reading and writing; LibreOffice saves test workbooks
  libzip-dev libexpat1-dev zlib1g-dev libreoffice-calc-nogui unzip
  # locale data: tests export under a decimal-comma locale (generated below)
  locales
  # HTTP, JSON, Unicode, logging
  libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev libicu-dev libspdlog-dev
  # the AI and sign-in service: its store, token hashing, and the run command's readiness check
  libsqlite3-dev libssl-dev curl
  # the Windows build: MinGW-w64 (posix threads), GoogleTest's sources, Wine to run the tests
  g++-mingw-w64-x86-64-posix googletest wine wine64
  # the shared store of a team server, and the balancer in front of its instances (both also run
  # by the tests)
  libpq-dev postgresql-15 nginx-light openssl
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev hyperfine
  # headless runs: X server, window manager, input and screenshots; fonts for emoji and Chinese
  xvfb xauth xdotool x11-utils imagemagick openbox fonts-noto-color-emoji fonts-wqy-microhei
  # end-to-end drivers
  webkit2gtk-driver python3-selenium python3-pil chromium chromium-driver
  # a stand-in Secret Service on a private bus (GDBus from Python)
  python3-gi gir1.2-glib-2.0
  # checks (scripts/check.sh): C++ formatting and static analysis, Python formatting
  clang-format clang-tidy black
  # the .xlsx reader's fuzzer (scripts/fuzz.sh): clang with libFuzzer and the sanitizers
  clang libclang-rt-14-dev
)

missing=()
for package in "${apt_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# GTK applies the desktop's locale, LC_NUMERIC included; the tests check that exports keep their
# numbers under a German one, whose decimal separator is a comma.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "generating the de_DE.UTF-8 locale"
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# npm packages (stylesheet build, DOM for the patch tests), pinned by the lock file.
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
