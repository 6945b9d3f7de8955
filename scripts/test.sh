#!/usr/bin/env bash
# Checks the layers and the formatting, then builds everything and runs the
# whole test suite twice: once as built, once under AddressSanitizer and
# UndefinedBehaviorSanitizer.  The Python package's tests run against the
# plain build, and the package is installed into a fresh virtual environment.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

echo "== lint =="
bash scripts/lint.sh

echo "== build and test =="
cmake -S . -B build -DVARDEX_TESTS=ON -DVARDEX_WERROR=ON -DVARDEX_SANITIZE=OFF -DVARDEX_FUZZ=OFF >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --no-tests=error --output-on-failure -j"$jobs"

echo "== the Python package =="
# The tests need pytest, and building the package setuptools and wheel: the
# default python3 when it has them, else Debian's.
py=python3
python3 -c 'import pytest, setuptools, wheel' 2>/dev/null || py=/usr/bin/python3
VARDEX_LIBRARY="$PWD/build/libvardex32.so" "$py" -m pytest -q -p no:cacheprovider python/tests
# Installed as a user installs it (offline: the build backend is the system's
# setuptools), then imported from elsewhere.
venv=$(mktemp -d) root=$PWD
"$py" -m venv --system-site-packages "$venv/env"
"$venv/env/bin/python" -m pip install -q --no-build-isolation --no-index .
(cd "$venv" && env -u PYTHONPATH -u VARDEX_LIBRARY "$venv/env/bin/python" -c '
import sys, vardex
assert vardex.__file__.startswith(sys.prefix), vardex.__file__
with vardex.open(sys.argv[1]) as a:
    assert a.read("short.txt") == open(sys.argv[2], "rb").read()
print("vardex", vardex.__version__, "installed and imported from", vardex.__file__)
'  "$root/tests/fixtures/legacy/shrink.zip" "$root/tests/fixtures/legacy/src/short.txt")
rm -rf "$venv"

echo "== build and test under ASan + UBSan =="
cmake -S . -B build-asan -DVARDEX_TESTS=ON -DVARDEX_WERROR=ON -DVARDEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  VARDEX_SANITIZED=1 ctest --test-dir build-asan --no-tests=error --output-on-failure -j"$jobs"

if [ -f fuzz/CMakeLists.txt ] && [ -x scripts/fuzz-smoke.sh ]; then
  echo "== short fuzzing runs =="
  bash scripts/fuzz-smoke.sh
fi
