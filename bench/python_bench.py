#!/usr/bin/env python3
"""The vardex package beside Python's zipfile on the corpus bench/peers.sh uses
(bench/make_corpus.py: about 56 MB of C headers, ELF binaries and random
bytes, and 20,000 small files), each archive made by zip -6:

  list       open the archive of the 20,000 small files and list every entry
  read       read every entry of the corpus archive into memory
  extract    extract the corpus archive into an empty directory

Prints the best of three runs of each (five for the listing): wall time and
processor time (of every thread of the process; steadier than wall time on a
shared machine), and the ratios zipfile / vardex (above 1: vardex is faster).

    bench/python_bench.py [WORK_DIR]      (default: a temporary directory)

vardex is imported as installed, or from this tree with VARDEX_LIBRARY naming
a built libvardex32.so (PYTHONPATH=python).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

import vardex

HERE = os.path.dirname(os.path.abspath(__file__))


def best(job, prepare=lambda: None, runs=3):
    wall = cpu = None
    for _ in range(runs):
        prepare()
        w, c = time.perf_counter(), time.process_time()
        job()
        w, c = time.perf_counter() - w, time.process_time() - c
        wall = w if wall is None else min(wall, w)
        cpu = c if cpu is None else min(cpu, c)
    return wall, cpu


def row(what, ours, theirs):
    print(f"  {what:<44} vardex {ours[0]:7.3f} s wall {ours[1]:7.3f} s cpu   "
          f"zipfile {theirs[0]:7.3f} s wall {theirs[1]:7.3f} s cpu   "
          f"zipfile/vardex {theirs[0] / ours[0]:5.2f} wall {theirs[1] / max(ours[1], 1e-9):5.2f} cpu")


def main():
    work = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="vardex-bench-")
    os.makedirs(work, exist_ok=True)
    subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), work], check=True)
    corpus, small = os.path.join(work, "corpus.zip"), os.path.join(work, "small.zip")
    for archive, tree in ((corpus, "corpus"), (small, "small")):
        if not os.path.exists(archive):
            subprocess.run(["zip", "-q", "-r", "-6", archive, tree], cwd=work, check=True)
    with zipfile.ZipFile(small) as z:
        count = len(z.infolist())
    size = sum(i.file_size for i in zipfile.ZipFile(corpus).infolist())
    print(f"vardex {vardex.__version__} ({vardex.__file__}), Python {sys.version.split()[0]}")
    print(f"corpus.zip: {size} bytes in {len(zipfile.ZipFile(corpus).infolist())} entries; "
          f"small.zip: {count} entries")

    def list_vardex():
        with vardex.open(small) as a:
            assert len(a.entries()) == count

    def list_zipfile():
        with zipfile.ZipFile(small) as z:
            assert len(z.infolist()) == count

    row(f"list {count} entries", best(list_vardex, runs=5), best(list_zipfile, runs=5))

    def read_vardex():
        with vardex.open(corpus) as a:
            assert sum(len(a.read(e)) for e in a) == size

    def read_zipfile():
        with zipfile.ZipFile(corpus) as z:
            assert sum(len(z.read(i)) for i in z.infolist()) == size

    row("read every entry of the corpus into memory", best(read_vardex), best(read_zipfile))

    out = os.path.join(work, "out")

    def fresh():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)

    def extract_vardex():
        with vardex.open(corpus) as a:
            a.extract(out)

    def extract_zipfile():
        with zipfile.ZipFile(corpus) as z:
            z.extractall(out)

    row("extract the corpus", best(extract_vardex, fresh), best(extract_zipfile, fresh))
    shutil.rmtree(out, ignore_errors=True)
    if len(sys.argv) <= 1:
        shutil.rmtree(work)


main()
