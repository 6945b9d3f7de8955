#!/usr/bin/env bash
# Builds Vardex for Windows and checks both builds, the designed 32-bit
# library (i686, run under wine32) first, then x86-64 (run under wine64):
#  - the i686 Vardex32.dll and KORVAL32.KVL export exactly their names,
#    undecorated, with stdcall, and every file needs only system DLLs (objdump);
#  - every test program of the build passes (the self-extractor tests run the
#    self-extracting programs they make; the console tests run on a
#    pseudo-terminal, where wine gives a console that carries Ctrl-C), and the
#    text cuts once more in code page 932;
#  - a small C host loads the DLL by name (LoadLibraryA and GetProcAddress)
#    and adds, lists and extracts through it, with stdcall callbacks on i686;
#  - vardex.exe extracts the DOS-era fixtures byte for byte, adds at each
#    level (the entries then compared across the builds and with the Linux
#    build when build/vardex is there), writes bzip2, LZMA, XZ and Zstandard
#    (7z extracts them; libbz2, liblzma and libzstd are cross-built from
#    Debian's sources into OUTDIR/deps by scripts/build-windows.sh), encrypts,
#    deletes and builds a self-extractor whose head runs and extracts.
# Without wine32 (no i386 architecture) the i686 programs are built and
# inspected only, and the script says so.  Each part's time is printed.
# Usage: scripts/test-windows.sh [OUTDIR]   (default: build-windows)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$here/build-windows}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
jobs="${JOBS:-2}"
# The build trees' paths are then relative for ccache, so a second checkout
# hits the cache of the first.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"

[ "${VARDEX_WINDOWS_DEPS_DONE:-0}" = 1 ] || bash "$here/scripts/deps.sh" --windows

wine32=0
if dpkg -s wine32:i386 >/dev/null 2>&1; then
  wine32=1
else
  echo "SKIPPED: the i686 programs under wine32 (wine32:i386 is not installed; scripts/deps.sh --windows" \
    "installs it where the i386 architecture can be added): they are built and inspected only"
fi

fail=0
check() { if "$@"; then :; else echo "FAILED: $*" >&2; fail=1; fi; }
times=()
clock() { date +%s; }
took() { local s=$(($(clock) - $2)); times+=("$1 $((s / 60))m$((s % 60))s"); echo "== $1: $((s / 60))m$((s % 60))s"; }

# --- building one architecture ----------------------------------------------
# GoogleTest from Debian's sources, cross-built once per architecture.
build_arch() {
  local arch="$1" gtest="$out/gtest/$1"
  if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$out/build-gtest-$arch" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-$arch.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
    cmake --build "$out/build-gtest-$arch" -j"$jobs" --target install >/dev/null
  fi
  VARDEX_WIN_ARCHS="$arch" VARDEX_WIN_TESTS=ON GTEST_ROOT="$out/gtest" JOBS="$jobs" \
    bash "$here/scripts/build-windows.sh" "$out"
}

# --- exports and imports -----------------------------------------------------
exports_of() {
  x86_64-w64-mingw32-objdump -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort
}
expected_exports() { sed -n 's/^    \([A-Za-z0-9_]*\)\(@[0-9]*\)\{0,1\}$/\1/p' "$1" | sort; }
same_exports() {
  local dll="$1" def="$2"
  if diff <(exports_of "$dll") <(expected_exports "$def") >/dev/null; then
    echo "ok: $(basename "$dll") exports $(exports_of "$dll" | wc -l) undecorated names"
  else
    echo "export table of $dll differs from $def:" >&2
    diff <(exports_of "$dll") <(expected_exports "$def") >&2 || true
    return 1
  fi
}
only_system_dlls() {
  local bad
  # (objdump for x86-64 reads both PE formats; vardex.exe is a host of Vardex32.dll.)
  bad="$(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' |
    grep -viE '^(kernel32|user32|advapi32|bcrypt|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]*|vardex32)\.dll$' || true)"
  if [ -n "$bad" ]; then echo "$1 needs non-system DLLs: $bad" >&2; return 1; fi
  echo "ok: $(basename "$1") needs only system DLLs"
}
inspect_arch() {
  local arch="$1" f
  for f in Vardex32.dll KORVAL32.KVL vardex.exe; do check only_system_dlls "$out/$arch/$f"; done
  [ "$arch" = i686 ] || return 0
  check same_exports "$out/i686/Vardex32.dll" "$here/src/platform/Vardex32.def"
  check same_exports "$out/i686/KORVAL32.KVL" "$here/stub/KORVAL32.def"
  # stdcall on i686: InitZipFile pops its one argument (ret 4).
  if i686-w64-mingw32-objdump -d "$out/build-i686/Vardex32.dll" |
    sed -n '/<_\?InitZipFile@4>:/,/^$/p' | grep -qE 'ret +\$0x4'; then
    echo "ok: i686 InitZipFile is stdcall"
  else
    echo "FAILED: i686 InitZipFile does not return with ret 4" >&2
    fail=1
  fi
}

# --- running one architecture under wine -------------------------------------
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A zone with summer time, so the time tests see both offsets.
export DISPLAY= TZ=Europe/Berlin LANG=C.UTF-8
wine=(timeout 600 wine)
# Debian's wine launcher starts wine32 for a PE32 program and wine64 for a
# PE32+ one; each architecture gets a prefix of its own (win64, so the i686
# programs run as on 64-bit Windows, through WOW64).
start_prefix() {
  export WINEPREFIX="$out/wineprefix-$1"
  mkdir -p "$WINEPREFIX"
  wineserver -k 2>/dev/null || true
  wineserver -p                                     # kept up between the many short runs
  "${wine[@]}" cmd /c exit >/dev/null 2>&1 || true # first start creates the prefix
}

# "N passed, M skipped" from GoogleTest's summary, also when it came through
# wine's console on a pseudo-terminal (colours and cursor moves, no spaces).
counts() {
  local flat passed skipped
  flat="$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1b//g; s/\[[0-9;]*m//g; s/[[:space:]]//g' "$1")"
  passed="$(grep -oaE '\[PASSED\][0-9]+' <<<"$flat" | tail -n 1 | grep -oE '[0-9]+$' || true)"
  skipped="$(grep -oaE '\[SKIPPED\][0-9]+' <<<"$flat" | tail -n 1 | grep -oE '[0-9]+$' || true)"
  echo "${passed:-0} passed, ${skipped:-0} skipped"
}

# Runs one test program (through a launcher, when given, such as the
# pseudo-terminal runner); its log goes to $out/ARCH/NAME.log.
run_test() {
  local label="$1" name="$2" exe="$3"
  shift 3
  local log="$logs/$name.log"
  if [ ! -f "$exe" ]; then
    echo "FAILED: missing $exe" >&2
    fail=1
    return
  fi
  if (cd "$tests_dir" && "$@" "$exe" --gtest_brief=1 >"$log" 2>&1); then
    echo "ok: $name under $label ($(counts "$log"))"
  else
    echo "FAILED: $name under $label; last lines of $log:" >&2
    tail -n 30 "$log" >&2
    fail=1
  fi
}
pty_wine() { PTY_RUN_SILENCE=300 timeout 600 python3 "$here/tests/support/pty_run.py" "wine '$1' --gtest_brief=1"; }

# The entries of a ZIP archive as "name method CRC compressed-size", sorted.
entries_of() {
  python3 -c 'import sys, zipfile
for i in sorted(zipfile.ZipFile(sys.argv[1]).infolist(), key=lambda i: i.filename):
    print(i.filename, i.compress_type, "%08x" % i.CRC, i.compress_size)' "$1"
}

# vardex.exe and the self-extractor head: the archives it makes are judged by
# the Linux peers (unzip, Python's zipfile).
cli_checks() {
  local label="$1" dir="$2" ok z n e level
  local vx=("${wine[@]}" ./vardex.exe)
  rm -rf "$dir" && mkdir -p "$dir/in"
  cp "$out/$arch/vardex.exe" "$out/$arch/Vardex32.dll" "$out/$arch/KORVAL32.KVL" "$dir/"
  cp -r "$here/tests/fixtures/legacy" "$dir/legacy"
  cp -p "$here"/tests/fixtures/legacy/src/* "$dir/in/"
  cd "$dir"

  ok=1 n=0
  for z in legacy/*.zip; do
    local name
    name="$(basename "$z" .zip)"
    if ! "${vx[@]}" extract -q -d "x/$name" "$z" >"x-$name.log" 2>&1; then
      echo "vardex.exe extract $z failed: $(cat "x-$name.log")" >&2
      ok=0
      continue
    fi
    for e in $(unzip -Z1 "$z"); do
      cmp -s "x/$name/$e" "in/$e" || { echo "$z: $e differs from its original" >&2; ok=0; }
      n=$((n + 1))
    done
  done
  [ "$ok" = 1 ] && echo "ok: vardex.exe under $label extracts $n entries of the DOS-era archives byte for byte" ||
    { echo "FAILED: vardex.exe under $label extracting the DOS-era archives" >&2; fail=1; }

  ok=1
  for level in 1 2 3 4; do
    if "${vx[@]}" add -q -l "$level" "level$level.zip" in >/dev/null 2>&1 && unzip -tq "level$level.zip" >/dev/null &&
      python3 -c 'import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = sorted(z.namelist())
assert names == ["in/", "in/mixed.bin", "in/one.txt", "in/short.txt", "in/words.txt"], names
for n in names[1:]:
    assert z.read(n) == open(n, "rb").read(), n' "level$level.zip"; then
      entries_of "level$level.zip" >"level$level.entries"
    else
      echo "level $level: the archive is missing or wrong" >&2
      ok=0
    fi
  done
  [ "$ok" = 1 ] && echo "ok: vardex.exe under $label adds at levels 1-4 (unzip and Python read the files back)" ||
    { echo "FAILED: vardex.exe under $label adding at levels 1-4" >&2; fail=1; }

  # bzip2, LZMA, XZ and Zstandard, where the build has their libraries:
  # 7-Zip extracts what vardex.exe writes byte for byte; without them
  # vardex.exe refuses each method.
  local m libs
  libs="$(sed -n 's/^VARDEX_LIBRARY_CODECS:BOOL=//p' "$out/build-$arch/CMakeCache.txt")"
  ok=1
  for m in bzip2 lzma xz zstd; do
    if [ "$libs" = ON ]; then
      "${vx[@]}" add -q --method="$m" "method-$m.zip" in >/dev/null 2>&1 &&
        7z x -o"m-$m" "method-$m.zip" >/dev/null 2>&1 && diff -r in "m-$m/in" >/dev/null || { echo "--method=$m" >&2; ok=0; }
    else
      ! "${vx[@]}" add -q --method="$m" "method-$m.zip" in >/dev/null 2>&1 || { echo "--method=$m" >&2; ok=0; }
    fi
  done
  if [ "$ok" = 1 ] && [ "$libs" = ON ]; then
    echo "ok: vardex.exe under $label writes bzip2, LZMA, XZ and Zstandard (7z extracts them byte for byte)"
  elif [ "$ok" = 1 ]; then
    echo "ok: vardex.exe under $label, built without their libraries, refuses bzip2, LZMA, XZ and Zstandard"
  else
    echo "FAILED: vardex.exe under $label with the library methods" >&2
    fail=1
  fi

  if "${vx[@]}" add -q -P secret enc.zip in/words.txt in/mixed.bin >/dev/null 2>&1 &&
    unzip -P secret -tq enc.zip >/dev/null && ! unzip -P wrong -tq enc.zip >/dev/null 2>&1 &&
    "${vx[@]}" extract -q -P secret -d dec enc.zip >/dev/null 2>&1 &&
    cmp -s dec/in/words.txt in/words.txt && cmp -s dec/in/mixed.bin in/mixed.bin; then
    echo "ok: vardex.exe under $label encrypts (unzip opens the entries with the password only) and decrypts"
  else
    echo "FAILED: vardex.exe under $label encrypting" >&2
    fail=1
  fi

  if cp level1.zip del.zip 2>/dev/null && "${vx[@]}" delete -q del.zip in/mixed.bin 'in/s*' >/dev/null 2>&1 && unzip -tq del.zip >/dev/null &&
    [ "$(unzip -Z1 del.zip | sort | tr '\n' ' ')" = "in/ in/one.txt in/words.txt " ] &&
    ! "${vx[@]}" delete -q del.zip in/absent.txt >/dev/null 2>&1 &&
    [ "$(unzip -Z1 del.zip | sort | tr '\n' ' ')" = "in/ in/one.txt in/words.txt " ]; then
    echo "ok: vardex.exe under $label deletes entries, and refuses a pattern that selects nothing"
  else
    echo "FAILED: vardex.exe under $label deleting" >&2
    fail=1
  fi

  if "${vx[@]}" sfx pack.exe --title "Vardex $arch" --level 4 in >/dev/null 2>&1 && unzip -tq pack.exe >/dev/null &&
    "${wine[@]}" ./pack.exe -d sx >/dev/null 2>&1 &&
    diff -r in sx/in >/dev/null; then
    echo "ok: the self-extractor vardex.exe builds under $label runs and extracts every file"
  else
    echo "FAILED: the self-extractor under $label" >&2
    fail=1
  fi

  if "${vx[@]}" list level1.zip | grep -q "in/words.txt" && ! "${vx[@]}" list missing.zip >/dev/null 2>&1; then
    echo "ok: vardex.exe under $label lists, and exits non-zero for a missing archive"
  else
    echo "FAILED: vardex.exe under $label listing" >&2
    fail=1
  fi
  cd "$here"
}

run_arch() {
  arch="$1"
  local label
  label="$([ "$arch" = i686 ] && echo wine32 || echo wine64)"
  tests_dir="$out/build-$arch/tests"
  logs="$out/logs-$arch"
  mkdir -p "$logs"
  start_prefix "$arch"

  local exe name
  for exe in "$tests_dir"/*_test.exe; do
    name="$(basename "$exe" .exe)"
    [ "$name" = console_test ] && continue
    run_test "$label" "$name" "$exe" "${wine[@]}"
  done
  # On a pseudo-terminal wine gives the program a console, through which the
  # tests send Ctrl-C to vardex.exe.
  run_test "$label" console_test "$tests_dir/console_test.exe" pty_wine
  # Texts are cut by whole characters of a double-byte ANSI code page too.
  if (cd "$tests_dir" && LANG=ja_JP.UTF-8 "${wine[@]}" ./platform_test.exe \
    --gtest_filter='CodePages.*ByWholeCharactersOfTheWorkingForm' >"$logs/platform_932.log" 2>&1) &&
    grep -q 'PASSED.*2 tests' "$logs/platform_932.log" && ! grep -q 'SKIPPED' "$logs/platform_932.log"; then
    echo "ok: texts are cut and names counted by whole characters of code page 932 under $label"
  else
    echo "FAILED: cutting texts in code page 932 under $label; see $logs/platform_932.log" >&2
    fail=1
  fi

  # A C host loading the DLL by name.
  local host="$out/host-$arch"
  rm -rf "$host" && mkdir -p "$host"
  cp "$out/$arch/Vardex32.dll" "$out/$arch/KORVAL32.KVL" "$host/"
  if "$arch-w64-mingw32-gcc-posix" -std=c11 -Wall -Wextra -Werror -O2 -I"$here/include" \
    -o "$host/vxhost.exe" "$here/tests/windows/host.c" &&
    (cd "$host" && "${wine[@]}" ./vxhost.exe >"$host/host.log" 2>&1); then
    echo "ok: a C host adds, lists and extracts through the $arch Vardex32.dll under $label"
  else
    echo "FAILED: C host under $label; its output:" >&2
    cat "$host/host.log" >&2 || true
    fail=1
  fi

  cli_checks "$label" "$out/cli-$arch"
  wineserver -k 2>/dev/null || true
}

for arch in i686 x86_64; do
  t=$(clock)
  build_arch "$arch"
  inspect_arch "$arch"
  took "$arch build" "$t"
  if [ "$arch" = i686 ] && [ "$wine32" = 0 ]; then
    # The host is still compiled, to see the header serve a 32-bit host.
    check i686-w64-mingw32-gcc-posix -std=c11 -Wall -Wextra -Werror -O2 -I"$here/include" \
      -o "$out/vxhost32.exe" "$here/tests/windows/host.c"
    rm -rf "$out/cli-i686" # (no earlier run's archives in the comparison below)
    continue
  fi
  t=$(clock)
  run_arch "$arch"
  took "$arch run" "$t"
done

# Both builds, and the Linux one when it is there, make the same entries at
# every level: the same methods, CRCs and compressed sizes.
linux="$here/build/vardex"
if [ -x "$linux" ]; then
  rm -rf "$out/cli-linux" && mkdir -p "$out/cli-linux"
  (cd "$out/cli-x86_64" && for level in 1 2 3 4; do
    "$linux" add -q -l "$level" "$out/cli-linux/level$level.zip" in >/dev/null &&
      entries_of "$out/cli-linux/level$level.zip" >"$out/cli-linux/level$level.entries"
  done) || true
fi
for other in cli-i686 cli-linux; do
  [ -f "$out/$other/level1.entries" ] && [ -f "$out/cli-x86_64/level1.entries" ] || continue
  same=1
  for level in 1 2 3 4; do
    diff "$out/cli-x86_64/level$level.entries" "$out/$other/level$level.entries" >&2 || same=0
  done
  if [ "$same" = 1 ]; then
    echo "ok: ${other#cli-} and x86_64 vardex make the same entries (method, CRC, compressed size) at levels 1-4"
  else
    echo "FAILED: ${other#cli-} and x86_64 vardex differ in the entries they make" >&2
    fail=1
  fi
done

echo "== times"
printf '  %s\n' "${times[@]}"
exit $fail
