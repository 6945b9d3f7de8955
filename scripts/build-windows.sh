#!/usr/bin/env bash
# Cross-builds Vardex for Windows with MinGW-w64:
#   OUTDIR/i686/   Vardex32.dll  KORVAL32.KVL  vardex.exe   (the designed 32-bit library)
#   OUTDIR/x86_64/ Vardex32.dll  KORVAL32.KVL  vardex.exe
# Build trees live in OUTDIR/build-i686 and OUTDIR/build-x86_64.  With
# VARDEX_WIN_TESTS=ON (as scripts/test-windows.sh sets it) each tree also
# builds the test programs, with GoogleTest cross-built from Debian's sources
# for that architecture (GTEST_ROOT names the directory holding i686/ and
# x86_64/ installs).  VARDEX_WIN_ARCHS picks the architectures (default both).
# libbz2, liblzma and libzstd are cross-built from Debian's sources once, into
# OUTDIR/deps/TRIPLET (scripts/deps.sh --windows-libs), and linked into each
# binary; where they cannot be built (no network for the first fetch) the
# build goes without them, says so, and refuses bzip2, LZMA, XZ and
# Zstandard by number.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:?usage: build-windows.sh OUTDIR}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
jobs="${JOBS:-2}"
tests="${VARDEX_WIN_TESTS:-OFF}"

for arch in ${VARDEX_WIN_ARCHS:-i686 x86_64}; do
  prefix="$arch-w64-mingw32"
  command -v "$prefix-g++-posix" >/dev/null || { echo "missing $prefix-g++-posix (run scripts/deps.sh --windows)" >&2; exit 1; }
  build="$out/build-$arch"
  extra=()
  if bash "$here/scripts/deps.sh" --windows-libs "$out/deps" "$prefix"; then
    extra+=(-DVARDEX_LIBRARY_CODECS=ON -DVARDEX_CODEC_PREFIX="$out/deps/$prefix")
  else
    echo "WITHOUT bzip2, LZMA, XZ and Zstandard: their libraries could not be built for $prefix" >&2
    extra+=(-DVARDEX_LIBRARY_CODECS=OFF)
  fi
  if [ "$tests" = ON ]; then
    extra+=(-DVARDEX_TESTS=ON -DGTest_DIR="${GTEST_ROOT:?}/$arch/lib/cmake/GTest")
  else
    extra+=(-DVARDEX_TESTS=OFF)
  fi
  cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVARDEX_WERROR=ON "${extra[@]}" >/dev/null
  cmake --build "$build" -j"$jobs" --target vardex32 korval vardex
  if [ "$tests" = ON ]; then
    cmake --build "$build" -j"$jobs"
  fi
  mkdir -p "$out/$arch"
  for f in Vardex32.dll KORVAL32.KVL vardex.exe; do
    "$prefix-strip" --strip-unneeded -o "$out/$arch/$f" "$build/$f"
  done
  echo "built $out/$arch: $(cd "$out/$arch" && ls | tr '\n' ' ')"
done
