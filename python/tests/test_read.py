"""Reading, judged by zipfile: ordinary archives from several writers, the
legacy methods zipfile cannot read, streaming, and many archives at once."""
import os
import subprocess
import sys
import threading
import zipfile

import pytest

import vardex
from conftest import FIXTURES

LEGACY = os.path.join(FIXTURES, "legacy")
LEGACY_ARCHIVES = {
    "shrink.zip": {"shrunk"},
    "reduce1.zip": {"reduced1"}, "reduce2.zip": {"reduced2"}, "reduce3.zip": {"reduced3"},
    "reduce4.zip": {"reduced4"},
    "implode_4k_nolit.zip": {"imploded"}, "implode_8k_nolit.zip": {"imploded"},
    "implode_4k_lit.zip": {"imploded"}, "implode_8k_lit.zip": {"imploded"},
}


def make_tree(top):
    """Files of several kinds: empty, text, binary, nested, non-ASCII names,
    an empty directory."""
    os.makedirs(os.path.join(top, "dir", "sub"))
    os.makedirs(os.path.join(top, "empty"))
    files = {
        "empty.txt": b"",
        "text.txt": b"the quick brown fox jumps over the lazy dog\n" * 500,
        "dir/binary.bin": bytes(range(256)) * 300 + os.urandom(5000),
        "dir/sub/deep.txt": b"deep\n",
        "dir/Gr\u00fc\u00dfe \u043f\u0440\u0438\u0432\u0435\u0442.txt": "non-ASCII\n".encode(),
    }
    for name, data in files.items():
        with open(os.path.join(top, name), "wb") as f:
            f.write(data)
    return files


def peer_archives(tmp_path):
    src = tmp_path / "src"
    make_tree(src)
    made = {}

    def run(name, *command):
        path = tmp_path / name
        subprocess.run(command, cwd=src, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        made[name] = path

    run("zip6.zip", "zip", "-q", "-r", "-6", str(tmp_path / "zip6.zip"), ".")
    run("zip0.zip", "zip", "-q", "-r", "-0", str(tmp_path / "zip0.zip"), ".")
    run("7z.zip", "7z", "a", "-tzip", "-mx=9", str(tmp_path / "7z.zip"), ".")
    run("bsdtar.zip", "bsdtar", "--format", "zip", "-cf", str(tmp_path / "bsdtar.zip"), ".")
    path = tmp_path / "zipfile.zip"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for base, dirs, files in os.walk(src):
            for name in sorted(dirs) + sorted(files):
                full = os.path.join(base, name)
                z.write(full, os.path.relpath(full, src))
        info = zipfile.ZipInfo("commented.txt", (2001, 2, 3, 4, 5, 6))
        info.comment = b"an entry's comment"
        z.writestr(info, b"with a comment")
    made["zipfile.zip"] = path
    return made


def zipfile_name(info):
    """The name as zipfile should read it: zip on Unix stores UTF-8 names
    without flag bit 11 (with the Unicode path field, which zipfile ignores),
    and zipfile then reads them as CP437."""
    if info.flag_bits & 0x800:
        return info.filename
    try:
        return info.filename.encode("cp437").decode("utf-8")
    except UnicodeError:
        return info.filename


def test_ordinary_archives_agree_with_zipfile(tmp_path):
    for name, path in peer_archives(tmp_path).items():
        with zipfile.ZipFile(path) as z, vardex.open(path) as a:
            theirs = z.infolist()
            ours = list(a)
            assert [e.name for e in ours] == [zipfile_name(i) for i in theirs], name
            for e, i in zip(ours, theirs):
                assert (e.size, e.compressed_size, e.crc, e.date_time, e.is_dir, e.comment) == \
                       (i.file_size, i.compress_size, i.CRC, i.date_time, i.is_dir(), i.comment), (name, e.name)
                assert a.read(e) == z.read(i), (name, e.name)
                assert a.read(e.name) == z.read(i), (name, e.name)
                with a.open(e) as f:
                    assert f.read() == z.read(i), (name, e.name)
            assert all(r.ok for r in a.test()), name
            assert a.names() == [zipfile_name(i) for i in theirs]


def test_legacy_fixtures_read_byte_for_byte_into_memory():
    originals = {}
    for name in os.listdir(os.path.join(LEGACY, "src")):
        with open(os.path.join(LEGACY, "src", name), "rb") as f:
            originals[name] = f.read()
    for archive, methods in LEGACY_ARCHIVES.items():
        with vardex.open(os.path.join(LEGACY, archive)) as a:
            assert sorted(a.names()) == sorted(originals), archive
            assert methods <= {e.method_name for e in a}, archive
            for e in a:
                assert a.read(e) == originals[e.name], (archive, e.name)
                with a.open(e.name) as f:
                    blocks = iter(lambda: f.read(1000), b"")
                    assert b"".join(blocks) == originals[e.name], (archive, e.name)
            # zipfile knows the entries but cannot decode them.
            with zipfile.ZipFile(os.path.join(LEGACY, archive)) as z:
                shrunk = [i for i in z.infolist() if i.compress_type not in (0, 8)]
                assert shrunk, archive
                with pytest.raises(NotImplementedError):
                    z.read(shrunk[0])


def test_extract_writes_what_zipfile_reads(tmp_path):
    path = peer_archives(tmp_path)["zip6.zip"]
    out = tmp_path / "out"
    with vardex.open(path) as a:
        assert a.extract(out) == []
        # A second time the files are there: kept, and named.
        assert sorted(a.extract(out)) == sorted(e.name for e in a if not e.is_dir)
        with open(out / "text.txt", "wb") as f:
            f.write(b"changed")
        a.extract(out, members=["text.txt"], overwrite=True)
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            target = out / zipfile_name(i)
            if i.is_dir():
                assert target.is_dir(), i.filename
            else:
                assert target.read_bytes() == z.read(i), i.filename
    assert (out / "empty").is_dir()


def test_stream_may_be_left_early_and_several_at_once(tmp_path):
    path = peer_archives(tmp_path)["zip6.zip"]
    with vardex.open(path) as a, zipfile.ZipFile(path) as z:
        first, second = a.open("text.txt"), a.open("dir/binary.bin")
        assert first.read(10) == z.read("text.txt")[:10]
        assert second.read() == z.read("dir/binary.bin")
        first.close()  # before the end: the decoder stops
        assert a.read("text.txt") == z.read("text.txt")
        with a.open("text.txt") as f:
            buffer = bytearray(7)
            assert f.readinto(buffer) == 7 and bytes(buffer) == z.read("text.txt")[:7]


STREAM_SCRIPT = r"""
import resource, sys, zlib
import vardex
with vardex.open(sys.argv[1]) as a:
    entry = a.getinfo("big.bin")
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    crc = total = 0
    with a.open(entry) as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            crc = zlib.crc32(block, crc)
            total += len(block)
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(total, crc == entry.crc, (after - before) // 1024)
"""


def test_streaming_a_200_mb_entry_keeps_memory_flat(tmp_path):
    path = tmp_path / "big.zip"
    block = os.urandom(16384)
    size = 200 * 1024 * 1024
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        with z.open("big.bin", "w", force_zip64=False) as f:
            for _ in range(size // len(block)):
                f.write(block)
    out = subprocess.run([sys.executable, "-c", STREAM_SCRIPT, str(path)], check=True, capture_output=True,
                         text=True, env=os.environ).stdout.split()
    total, crc_ok, grown_mib = int(out[0]), out[1] == "True", int(out[2])
    assert total == size and crc_ok
    assert grown_mib < 100, f"peak resident memory grew by {grown_mib} MiB while streaming"


def test_two_threads_on_two_archives_never_see_each_others_entries(tmp_path):
    paths = []
    for n in range(2):
        path = tmp_path / f"a{n}.zip"
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(40):
                z.writestr(f"archive{n}/entry{i}.txt", (f"{n}:{i} " * (200 + i)).encode())
        paths.append(path)
    failures = []

    def work(n):
        try:
            with vardex.open(paths[n]) as a:
                for _ in range(15):
                    names = a.names()
                    assert all(name.startswith(f"archive{n}/") for name in names) and len(names) == 40
                    for i, name in enumerate(names):
                        assert a.read(name) == (f"{n}:{i} " * (200 + i)).encode()
                    assert all(r.ok for r in a.test())
        except BaseException as e:  # noqa: B902 - reported by the main thread
            failures.append((n, e))

    threads = [threading.Thread(target=work, args=(n,)) for n in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_is_zipfile(tmp_path):
    (tmp_path / "text.txt").write_text("not an archive")
    assert vardex.is_zipfile(os.path.join(LEGACY, "shrink.zip"))
    assert not vardex.is_zipfile(tmp_path / "text.txt")
    assert not vardex.is_zipfile(tmp_path / "missing.zip")
    assert not vardex.is_zipfile(tmp_path)


def test_the_binding_refuses_a_library_whose_records_differ(monkeypatch):
    import ctypes
    from vardex import _binding

    class VxError(ctypes.Structure):  # "status" moved ahead of "size"
        _fields_ = [("status", ctypes.c_uint16), ("reserved", ctypes.c_uint16), ("size", ctypes.c_uint32),
                    ("systemError", ctypes.c_int32), ("entryName", ctypes.c_char_p), ("words", ctypes.c_char_p)]

    monkeypatch.setattr(_binding, "VxError", VxError)
    with pytest.raises(ImportError, match="VxError.*size at 4, library 0"):
        _binding._check_layout(_binding.lib)
