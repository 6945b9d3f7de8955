"""The preservation example (examples/preserve.py, printed in docs/python.md)
on a folder of archives: the legacy methods, a damaged entry, a file that is
no archive and one cut short before its directory."""
import csv
import os
import shutil
import subprocess
import sys
import zipfile

from conftest import FIXTURES, ROOT

SCRIPT = os.path.join(ROOT, "examples", "preserve.py")


def test_the_docs_print_the_example_as_it_is():
    with open(SCRIPT, encoding="utf-8") as f:
        script = f.read()
    with open(os.path.join(ROOT, "docs", "python.md"), encoding="utf-8") as f:
        assert script in f.read()


def test_preserve_extracts_what_reads_and_reports_the_rest(tmp_path):
    folder = tmp_path / "old"
    (folder / "nested").mkdir(parents=True)
    for name in ("shrink.zip", "implode_8k_lit.zip"):
        shutil.copy(os.path.join(FIXTURES, "legacy", name), folder / "nested" / name)
    with zipfile.ZipFile(folder / "damaged.zip", "w") as z:
        z.writestr("fine.txt", b"fine " * 50)
        z.writestr("broken.txt", b"broken " * 50)
    data = bytearray((folder / "damaged.zip").read_bytes())
    at = data.index(b"broken " * 2)
    data[at] ^= 0xFF
    (folder / "damaged.zip").write_bytes(bytes(data))
    (folder / "notes.txt").write_text("not an archive")
    with zipfile.ZipFile(folder / "cut.zip", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("first.txt", b"first " * 50)
        z.writestr("second.txt", b"second " * 50)
    data = (folder / "cut.zip").read_bytes()
    (folder / "cut.zip").write_bytes(data[:data.index(b"PK\x01\x02") + 10])
    out = tmp_path / "out"
    run = subprocess.run([sys.executable, SCRIPT, str(folder), str(out)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("4 archives, 12 entries, 11 extracted whole, 1 not; 1 read from their local "
                                 "headers"), run.stdout
    with open(out / "report.csv", newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    bad = [r for r in rows if r["ok"] != "True"]
    assert [(r["archive"], r["entry"], r["status"]) for r in bad] == [("damaged.zip", "broken.txt", "9962")]
    assert {r["method"] for r in rows} >= {"shrunk", "imploded", "stored"}
    original = (tmp_path / "original.txt")
    shutil.copy(os.path.join(FIXTURES, "legacy", "src", "words.txt"), original)
    assert (out / "nested" / "shrink.zip" / "words.txt").read_bytes() == original.read_bytes()
    assert (out / "damaged.zip" / "fine.txt").exists() and not (out / "damaged.zip" / "broken.txt").exists()
    assert (out / "cut.zip" / "second.txt").read_bytes() == b"second " * 50
