#!/usr/bin/env bash
# Installs with apt what building and testing need, on a fresh Debian machine;
# installs nothing when everything is present already.
#   scripts/deps.sh            the Linux build, its tests and peers
#   scripts/deps.sh --windows  and the Windows builds (scripts/build-windows.sh,
#                              scripts/test-windows.sh): MinGW-w64 for i686 and
#                              x86-64 in the posix-thread variant GoogleTest
#                              needs, zlib for the cross-built tests,
#                              GoogleTest's sources, wine64 to run the x86-64
#                              programs and wine32 (from the i386 architecture,
#                              added when missing) to run the i686 ones
# wine32 is the one part that may be missing afterwards: when the i386
# architecture cannot be added or wine32:i386 cannot be installed, this says
# so and still succeeds, and the i686 programs are built but not run (the
# callers ask `dpkg -s wine32:i386`).
set -euo pipefail
here="$(dirname "$0")"
packages=(cmake g++ make libgtest-dev zlib1g-dev libssl-dev zip unzip p7zip-full libarchive-tools python3 ccache clang groff-base strace
  libclang-rt-14-dev pkgconf libdeflate-dev time clang-format libbz2-dev liblzma-dev libzstd-dev
  python3-pytest python3-setuptools python3-wheel python3-venv python3-pip)
windows=0
if [ "${1:-}" = --windows ]; then
  windows=1
  packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
    libz-mingw-w64-dev googletest wine64 wine)
fi
bash "$here/install-packages.sh" "${packages[@]}"
[ "$windows" = 1 ] || exit 0

dpkg -s wine32:i386 >/dev/null 2>&1 && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
added=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  if [ "$(dpkg --print-architecture)" != amd64 ] || ! $SUDO dpkg --add-architecture i386; then
    echo "wine32: the i386 architecture cannot be added here; the i686 programs will not run" >&2
    exit 0
  fi
  added=1
fi
# (install-packages.sh runs apt-get update first, which the new architecture needs.)
if ! bash "$here/install-packages.sh" wine32:i386; then
  echo "wine32: apt could not install wine32:i386; the i686 programs will not run" >&2
  # An architecture the mirrors do not serve would fail every later update.
  if [ "$added" = 1 ]; then $SUDO dpkg --remove-architecture i386 2>/dev/null || true; fi
fi
exit 0
