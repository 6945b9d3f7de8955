"""Archives that are more than one whole file: a damaged one read from its
local headers, and a split set read as one archive and never changed, judged
by zipfile and zip."""
import errno
import hashlib
import io
import os
import random
import subprocess
import zipfile

import pytest

import vardex

FILES = {"a.txt": b"alpha " * 2000, "dir/b.bin": bytes(range(256)) * 40, "empty.txt": b"",
         "noise.bin": random.Random(7).randbytes(20000)}


class Unseekable(io.RawIOBase):
    """A pipe, as zipfile sees one: entries get their sizes behind the data."""

    def __init__(self, sink):
        self.sink = sink

    def writable(self):
        return True

    def write(self, data):
        return self.sink.write(data)


def written_by_zipfile(method, streamed):
    out = io.BytesIO()
    with zipfile.ZipFile(Unseekable(out) if streamed else out, "w", method) as z:
        for name, data in FILES.items():
            z.writestr(name, data)
    return out.getvalue()


def directory_cut_off(data):
    return data[:data.index(b"PK\x01\x02")]


def directory_overwritten(data):
    start = data.index(b"PK\x01\x02")
    return data[:start] + b"\xa5" * (len(data) - start)


@pytest.mark.parametrize("method", [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED])
@pytest.mark.parametrize("streamed", [False, True], ids=["sized", "streamed"])
@pytest.mark.parametrize("damage", [directory_cut_off, directory_overwritten])
def test_an_archive_without_its_directory_is_recovered_whole(tmp_path, method, streamed, damage):
    path = tmp_path / "damaged.zip"
    path.write_bytes(damage(written_by_zipfile(method, streamed)))
    with pytest.raises(vardex.BadArchive):
        vardex.open(path)
    with vardex.open(path, recover=True) as a:
        assert a.recovered and a.names() == list(FILES)
        assert [e.damage for e in a] == [0] * len(FILES)
        assert {e.name: a.read(e) for e in a} == FILES
        with a.open("a.txt") as f:
            assert f.read() == FILES["a.txt"]
        assert all(r.ok for r in a.test())
        a.extract(tmp_path / "out")
        with pytest.raises(ValueError):
            a.writestr("new.txt", b"new")
    for name, data in FILES.items():
        assert (tmp_path / "out" / name).read_bytes() == data
    with pytest.raises(ValueError):
        vardex.open(path, "a", recover=True)


@pytest.mark.parametrize("threads", [1, 2])
def test_a_recovered_entry_cut_short_is_named_and_costs_that_entry_only(tmp_path, threads):
    data = written_by_zipfile(zipfile.ZIP_DEFLATED, False)
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        cut_at = z.getinfo("noise.bin").header_offset + 30 + len("noise.bin") + 10000
    path = tmp_path / "cut.zip"
    path.write_bytes(data[:cut_at])
    with vardex.open(path, recover=True, threads=threads) as a:
        damage = {e.name: e.damage for e in a}
        assert damage == {"a.txt": 0, "dir/b.bin": 0, "empty.txt": 0, "noise.bin": 9964}
        with pytest.raises(vardex.BadArchive) as raised:
            a.read("noise.bin")
        assert raised.value.status == 9964 and raised.value.entry == "noise.bin"
        assert [(r.name, r.status) for r in a.test()] == [(n, 9964 if n == "noise.bin" else 0) for n in FILES]
        out = tmp_path / "out"
        with pytest.raises(vardex.BadArchive) as raised:
            a.extract(out)
        assert [r.name for r in raised.value.failures] == ["noise.bin"]
    assert sorted(os.listdir(out)) == ["a.txt", "dir", "empty.txt"]
    assert (out / "a.txt").read_bytes() == FILES["a.txt"] and (out / "dir" / "b.bin").read_bytes() == FILES["dir/b.bin"]


def digests(folder):
    return {p: hashlib.sha256((folder / p).read_bytes()).hexdigest() for p in os.listdir(folder)}


@pytest.fixture
def split_set(tmp_path):
    src = tmp_path / "src"
    (src / "dir").mkdir(parents=True)
    files = {"big.bin": os.urandom(150000), "dir/text.txt": b"split across volumes\n" * 3000}
    for name, data in files.items():
        (src / name).write_bytes(data)
    sets = tmp_path / "set"
    sets.mkdir()
    subprocess.run(["zip", "-q", "-r", "-s", "64k", str(sets / "s.zip"), "."], cwd=src, check=True)
    assert sorted(os.listdir(sets)) == ["s.z01", "s.z02", "s.zip"]
    return sets, files


def test_a_split_set_reads_as_one_archive_and_refuses_every_change(tmp_path, split_set):
    sets, files = split_set
    before = digests(sets)
    with vardex.open(sets / "s.zip", "a") as a:
        assert {e.name: a.read(e) for e in a if not e.is_dir} == files
        assert all(r.ok for r in a.test())
        a.extract(tmp_path / "out")
        for change in (lambda: a.writestr("new.txt", b"new"), lambda: a.delete("big.bin"),
                       lambda: setattr(a, "comment", b"c"), lambda: a.add(tmp_path / "src" / "big.bin", "x.bin")):
            with pytest.raises(vardex.ReadOnlyArchive) as raised:
                change()
            assert raised.value.status == 19940 and isinstance(raised.value, vardex.Error)
        assert sorted(a.names()) == sorted(["dir/", "big.bin", "dir/text.txt"])
    assert digests(sets) == before
    for name, data in files.items():
        assert (tmp_path / "out" / name).read_bytes() == data


def test_a_missing_volume_fails_the_open_and_is_named(split_set):
    sets, _ = split_set
    os.remove(sets / "s.z02")
    with pytest.raises(vardex.FileError) as raised:
        vardex.open(sets / "s.zip")
    assert raised.value.status == 5 and raised.value.errno == errno.ENOENT
    assert raised.value.entry.endswith("s.z02") and "missing volume" in raised.value.message
