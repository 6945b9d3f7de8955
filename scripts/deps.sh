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
#   scripts/deps.sh --windows-libs DIR TRIPLET...
#                              libbz2, liblzma and libzstd as static libraries
#                              for MinGW-w64 (i686-w64-mingw32,
#                              x86_64-w64-mingw32) in DIR/TRIPLET/{include,lib},
#                              cross-built from Debian's source packages;
#                              nothing is done for a triplet already built
#                              from the same sources (scripts/build-windows.sh
#                              calls this for its own tree)
# wine32 is the one part that may be missing afterwards: when the i386
# architecture cannot be added or wine32:i386 cannot be installed, this says
# so and still succeeds, and the i686 programs are built but not run (the
# callers ask `dpkg -s wine32:i386`).
set -euo pipefail
here="$(dirname "$0")"
packages=(cmake g++ make libgtest-dev zlib1g-dev libssl-dev zip unzip p7zip-full libarchive-tools python3 ccache clang groff-base strace
  libclang-rt-14-dev pkgconf libdeflate-dev libdeflate-tools time clang-format libbz2-dev liblzma-dev libzstd-dev
  python3-pytest python3-setuptools python3-wheel python3-venv python3-pip)

# --- the compression libraries for Windows ----------------------------------
# Debian ships no MinGW builds of them, so they are built from the source
# packages of the release the Linux build takes its own from.  Each .dsc is
# pinned by its SHA-256 (as the release's signed Sources index lists it), and
# every file it names is checked against the .dsc before it is unpacked;
# Debian's patches are applied.  Only the libraries are built, each with its
# own flags (their warnings are theirs, not ours), without tools,
# documentation or tests.  (libzstd 1.5.4+dfsg2-5+deb12u1, which the Linux
# build may have, is on no mirror reachable here as source: the release's
# 1.5.4+dfsg2-5 is built.)
#   name      version              pool directory (under the mirror)               .dsc SHA-256
windows_sources=(
  "bzip2    1.0.8-5                debian/pool/main/b/bzip2                        ed9c40f4de3f9e064535e15eac1c61a0f606763db98f4579dbc04067b94a8944"
  "xz-utils 5.4.1-1+deb12u2        debian-security/pool/updates/main/x/xz-utils    bffc9917562b5787661379621bb1f7510bf7271b03d8ce4181cebc84b90d3c35"
  "libzstd  1.5.4+dfsg2-5          debian/pool/main/libz/libzstd                   8f602f92b575aa8b5e979196fb6ee82d78f233521dc9636526d3ecba1f63c1b1"
)
mirror="${VARDEX_DEBIAN_MIRROR:-http://deb.debian.org}" # (one that serves debian/ and debian-security/)

# Fetches NAME's source package into $sources (once), checked, unpacked and
# patched; leaves the tree's path in $tree.
fetch_source() {
  local name="$1" version="$2" pool="$3" sum="$4" dsc fsum file orig debian patch
  dsc="${name}_${version}.dsc"
  tree="$sources/$name-$version"
  [ -f "$tree/.unpacked" ] && return 0
  mkdir -p "$sources/download"
  cd "$sources/download"
  echo "$sum  $dsc" | sha256sum -c --status 2>/dev/null || curl -fsSLo "$dsc" "$mirror/$pool/$dsc"
  echo "$sum  $dsc" | sha256sum -c --quiet
  # The Checksums-Sha256 lines: " SUM SIZE FILE".
  while read -r fsum _ file; do
    echo "$fsum  $file" | sha256sum -c --status 2>/dev/null || curl -fsSLo "$file" "$mirror/$pool/$file"
    echo "$fsum  $file" | sha256sum -c --quiet
    case "$file" in
      *.asc) ;;
      *.orig.tar.*) orig="$file" ;;
      *.debian.tar.*) debian="$file" ;;
    esac
  done < <(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p}' "$dsc")
  rm -rf "$tree" && mkdir -p "$tree"
  tar -xf "$orig" -C "$tree" --strip-components=1
  tar -xf "$debian" -C "$tree"
  for patch in $(sed 's/#.*//' "$tree/debian/patches/series" 2>/dev/null); do
    patch -d "$tree" -p1 -s -f <"$tree/debian/patches/$patch" >&2
  done
  touch "$tree/.unpacked"
  cd - >/dev/null
}

# Compiles C files with CC and CFLAGS, two at a time, into the archive LIB.
compile_archive() {
  local lib="$1" objs="$2"
  shift 2
  mkdir -p "$objs"
  printf '%s\n' "$@" | xargs -P "$jobs" -I{} sh -c 'o="$1/$(echo "$2" | tr / _).o"; $CC $CFLAGS -c "$2" -o "$o"' _ "$objs" {}
  rm -f "$lib"
  "$AR" rcs "$lib" "$objs"/*.o
}

windows_libs() {
  local dest="$1" triplet stamp prefix work root
  shift
  root="$(cd "$here/.." && pwd)"
  mkdir -p "$dest"
  dest="$(cd "$dest" && pwd)"
  sources="$dest/sources"
  jobs="${JOBS:-2}"
  # What was built from what, and how: a change to either builds again.
  stamp="$(printf '%s\n' "${windows_sources[@]}" | awk '{print $1, $2}' | tr '\n' ' ')$(declare -f windows_libs | sha256sum | cut -c1-16)"
  for triplet in "$@"; do
    prefix="$dest/$triplet"
    if [ "$(cat "$prefix/.built" 2>/dev/null)" = "$stamp" ]; then continue; fi
    command -v "$triplet-gcc-posix" >/dev/null || { echo "missing $triplet-gcc-posix (run scripts/deps.sh --windows)" >&2; return 1; }
    echo "building libbz2, liblzma and libzstd for $triplet in $prefix" >&2
    local start=$SECONDS
    rm -rf "$prefix" && mkdir -p "$prefix/include" "$prefix/lib"
    work="$dest/build-$triplet"
    rm -rf "$work"
    local launcher=""
    command -v ccache >/dev/null && launcher=ccache
    export CC="$launcher $triplet-gcc-posix" AR="$triplet-ar"

    # bzip2: the seven files of the library.  BZ_EXPORT: the header declares
    # functions (stdcall on i686), not pointers to load them by.
    fetch_source ${windows_sources[0]}
    (cd "$tree" && CFLAGS="-O2 -D_FILE_OFFSET_BITS=64 -DBZ_EXPORT -w" compile_archive "$prefix/lib/libbz2.a" "$work/bzip2" \
      blocksort.c huffman.c crctable.c randtable.c compress.c decompress.c bzlib.c)
    cp "$tree/bzlib.h" "$prefix/include/"

    # liblzma through its own CMake build, the library target alone.
    fetch_source ${windows_sources[1]}
    cmake -S "$tree" -B "$work/xz" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-${triplet%%-*}.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_FLAGS=-w \
      ${launcher:+-DCMAKE_C_COMPILER_LAUNCHER=$launcher} >/dev/null
    cmake --build "$work/xz" -j"$jobs" --target liblzma >/dev/null
    cp "$work/xz/liblzma.a" "$prefix/lib/"
    cp -r "$tree/src/liblzma/api/lzma.h" "$tree/src/liblzma/api/lzma" "$prefix/include/"

    # libzstd: compression and decompression, single-threaded, without the
    # legacy formats (no ZIP writer ever put them in an entry) or assembly.
    fetch_source ${windows_sources[2]}
    (cd "$tree/lib" && CFLAGS="-O2 -DZSTD_DISABLE_ASM -DZSTD_LEGACY_SUPPORT=0 -w" compile_archive "$prefix/lib/libzstd.a" \
      "$work/zstd" common/*.c compress/*.c decompress/*.c)
    cp "$tree/lib/zstd.h" "$tree/lib/zstd_errors.h" "$prefix/include/"
    rm -rf "$work"
    echo "$stamp" >"$prefix/.built"
    echo "built libbz2, liblzma and libzstd for $triplet in $((SECONDS - start))s" >&2
  done
}

if [ "${1:-}" = --windows-libs ]; then
  shift
  [ $# -ge 2 ] || { echo "usage: deps.sh --windows-libs DIR TRIPLET..." >&2; exit 2; }
  windows_libs "$@"
  exit 0
fi

windows=0
if [ "${1:-}" = --windows ]; then
  windows=1
  packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
    libz-mingw-w64-dev googletest wine64 wine curl patch xz-utils bzip2)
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
