"""Self-extractors built from Python: read by zipfile, run, cut into volumes
and cancelled without a trace."""
import os
import subprocess
import zipfile

import pytest

import vardex
from vardex import _binding

STUB = os.path.join(os.path.dirname(os.path.abspath(_binding._find())), "KORVAL32.KVL")
pytestmark = [pytest.mark.skipif(not os.path.exists(STUB), reason="no self-extractor stub built beside the library"),
              pytest.mark.skipif(os.name == "nt", reason="the heads are run as POSIX programs here")]




@pytest.fixture
def tree(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    files = {"files/a.txt": b"alpha\n" * 3000, "files/sub/b.bin": os.urandom(40000), "files/empty.txt": b""}
    for name, data in files.items():
        os.makedirs(os.path.dirname(name), exist_ok=True)
        with open(name, "wb") as f:
            f.write(data)
    return files


def test_a_self_extractor_is_a_zip_archive_and_extracts_itself(tmp_path, tree):
    assert vardex.create_sfx("pack.sfx", "files", title="My files") == []
    with zipfile.ZipFile("pack.sfx") as z:
        assert {n: z.read(n) for n in z.namelist() if not n.endswith("/")} == tree
    run = subprocess.run(["./pack.sfx", "-d", "out"], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "My files" in run.stdout
    for name, data in tree.items():
        assert (tmp_path / "out" / name).read_bytes() == data
    with pytest.raises(vardex.FileError) as raised:
        vardex.create_sfx("pack.sfx", "files")  # never over an existing file
    assert raised.value.status == 9963 and raised.value.entry == "pack.sfx"
    with pytest.raises(vardex.FileError) as raised:
        vardex.create_sfx("none.sfx", ["files", "missing.txt"])
    assert raised.value.entry == "missing.txt" and not os.path.exists("none.sfx")
    # Without -d, the directory it was given.
    vardex.create_sfx("to.sfx", ["files/a.txt"], directory="dest", level=0)
    run = subprocess.run(["./to.sfx"], capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
    assert run.returncode == 0, run.stdout + run.stderr
    assert (tmp_path / "dest" / "files" / "a.txt").read_bytes() == tree["files/a.txt"]


def test_volumes_are_announced_and_a_refusal_leaves_nothing(tmp_path, tree):
    big = os.urandom(500000)
    with open("files/big.bin", "wb") as f:
        f.write(big)
    asked = []

    def refuse(number, path):
        asked.append((number, os.path.basename(path)))
        return False

    with pytest.raises(vardex.Cancelled):
        vardex.create_sfx("cut.sfx", "files", volumes=1, volume=refuse)
    assert asked == [(2, "cut.s01")]
    assert sorted(os.listdir(tmp_path)) == ["files"]
    asked.clear()
    vardex.create_sfx("cut.sfx", "files", volumes=1, volume=lambda number, path: asked.append((number, path)))
    made = sorted(p for p in os.listdir(tmp_path) if p.startswith("cut."))
    assert made[-1] == "cut.sfx" and made[:-1] == [f"cut.s{n:02d}" for n in range(1, len(made))] and len(made) > 1
    # asked before each volume after the first, numbered from 1
    assert [(n, os.path.basename(p)) for n, p in asked] == list(zip(range(2, len(made) + 1), made))
    assert all(os.path.getsize(p) <= 362496 for p in made)
    run = subprocess.run(["./cut.sfx", "-d", "out"], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    assert (tmp_path / "out" / "files" / "big.bin").read_bytes() == big
