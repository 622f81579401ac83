#!/usr/bin/env bash
# Installs every Debian package the project builds, tests or demonstrates with.
# The only place packages are named. Idempotent: does nothing when all are present.
# `install-deps.sh win` installs the Windows lane's cross compiler and wine instead (about 1 GB),
# which only `make win` needs.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev zlib1g-dev
  libxml2-utils
  libiniparser-dev
  libaravis-dev
  libpugixml-dev
  libusb-1.0-0-dev
  qt6-base-dev qt6-declarative-dev qt6-shadertools-dev libxcb1-dev
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-dialogs qml6-module-qtquick-window qml6-module-qtquick-shapes qml6-module-qtcore
  qml6-module-qt-labs-qmlmodels qml6-module-qt-labs-folderlistmodel
  qml6-module-qt5compat-graphicaleffects qml6-module-qttest
  libqt6svg6 xvfb xauth libgl1-mesa-dri fonts-noto-cjk openbox xdotool dbus at-spi2-core x11-xserver-utils
  clang libclang-rt-14-dev clang-format lld
  python3
  tmux libncurses-dev gdb
  locales
  ffmpeg
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libopencv-dev
)
if [ "${1:-}" = "win" ]; then
  PACKAGES=(g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev fonts-wine xvfb fonts-noto-cjk imagemagick tmux)
elif [ $# -gt 0 ]; then
  echo "install-deps: unknown lane '$1' (known: win)" >&2
  exit 2
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

# A decimal-comma locale for the tests that run the programs as a user in much of Europe would
# (label locale): numbers must read the same as under C. Made once; locale -a lists it as de_DE.utf8.
if [ $# -eq 0 ] && ! locale -a 2>/dev/null | grep -ix 'de_DE\.utf-\?8' >/dev/null; then
  echo "install-deps: making the locale de_DE.UTF-8"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
# A Turkish locale, where C's tolower('I') stays 'I' (label locale): extensions, hex digits,
# keywords and URL schemes must read the same as under C.
if [ $# -eq 0 ] && ! locale -a 2>/dev/null | grep -ix 'tr_TR\.utf-\?8' >/dev/null; then
  echo "install-deps: making the locale tr_TR.UTF-8"
  $SUDO localedef -i tr_TR -f UTF-8 tr_TR.UTF-8
fi
