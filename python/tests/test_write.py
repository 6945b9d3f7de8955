"""Writing: new archives, adding, replacing and deleting entries, judged by
zipfile and unzip; cancellation and KeyboardInterrupt leave the archive as it
was."""
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import zipfile

import pytest

import vardex


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def unzip_test(path, password=None):
    command = ["unzip", "-t", "-qq"] + (["-P", password] if password else []) + [str(path)]
    result = subprocess.run(command, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.fixture
def tree(tmp_path):
    top = tmp_path / "tree"
    (top / "sub" / "deeper").mkdir(parents=True)
    (top / "hollow").mkdir()
    (top / "a.txt").write_bytes(b"alpha\n" * 1000)
    (top / "sub" / "b.bin").write_bytes(os.urandom(3000))
    (top / "sub" / "deeper" / "c.txt").write_bytes(b"")
    return top


def test_new_archive_read_back_by_zipfile_and_unzip(tmp_path, tree, monkeypatch):
    monkeypatch.chdir(tmp_path)
    path = tmp_path / "new.zip"
    with vardex.open(path, "w") as a:
        a.add("tree")
        a.add(tree / "a.txt", arcname="renamed/alpha.txt")
        a.add(tree / "sub", arcname="elsewhere/sub2")
        a.writestr("memory/\u00e9t\u00e9.txt", "from memory")
        a.writestr("raw.bin", b"\x00\x01" * 100, level=0)
        assert not path.exists()  # only once closed
    with zipfile.ZipFile(path) as z:
        names = set(z.namelist())
        assert {"tree/a.txt", "tree/sub/b.bin", "tree/sub/deeper/c.txt", "renamed/alpha.txt",
                "elsewhere/sub2/b.bin", "elsewhere/sub2/deeper/c.txt", "memory/\u00e9t\u00e9.txt",
                "raw.bin"} <= names
        assert any(n.rstrip("/") == "tree/hollow" for n in names)
        assert z.read("tree/a.txt") == z.read("renamed/alpha.txt") == (tree / "a.txt").read_bytes()
        assert z.read("elsewhere/sub2/b.bin") == (tree / "sub" / "b.bin").read_bytes()
        assert z.read("memory/\u00e9t\u00e9.txt") == b"from memory"
        assert z.getinfo("raw.bin").compress_type == zipfile.ZIP_STORED
        assert z.testzip() is None
    unzip_test(path)


def test_level_reaches_the_compressor(tmp_path):
    data = b"".join(b"%d lines of a text that repeats itself with a little change\n" % i for i in range(20000))
    sizes = {}
    for level in (0, 1, 4):
        path = tmp_path / f"level{level}.zip"
        with vardex.open(path, "w", level=level) as a:
            a.writestr("text.txt", data)
        with zipfile.ZipFile(path) as z:
            info = z.getinfo("text.txt")
            assert z.read(info) == data
            sizes[level] = (info.compress_type, info.compress_size)
    assert sizes[0] == (zipfile.ZIP_STORED, len(data))
    assert sizes[1][0] == sizes[4][0] == zipfile.ZIP_DEFLATED
    assert sizes[4][1] < sizes[1][1]
    with vardex.open(tmp_path / "bad.zip", "w") as a, pytest.raises(ValueError):
        a.writestr("x", b"x", level=9)


def test_password_protected_entries_open_in_unzip_with_it_only(tmp_path):
    path = tmp_path / "secret.zip"
    with vardex.open(path, "w") as a:
        a.writestr("secret.txt", b"hidden words " * 100, password="s3cret")
        a.writestr("plain.txt", b"open words")
    with zipfile.ZipFile(path) as z:
        assert z.getinfo("secret.txt").flag_bits & 1 and not z.getinfo("plain.txt").flag_bits & 1
        assert z.read("secret.txt", pwd=b"s3cret") == b"hidden words " * 100
    unzip_test(path, "s3cret")
    with vardex.open(path) as a:
        assert a.read("secret.txt", password="s3cret") == b"hidden words " * 100
        with pytest.raises(vardex.BadPassword) as raised:
            a.read("secret.txt", password="wrong")
        assert raised.value.status == 9961
        results = {r.name: r for r in a.test()}
        assert results["plain.txt"].ok and not results["secret.txt"].ok
        assert results["secret.txt"].status == 9961


def test_aes_entries_are_read_by_7z_and_refuse_a_wrong_password(tmp_path):
    path = tmp_path / "aes.zip"
    with vardex.open(path, "w") as a:
        a.writestr("secret.txt", b"hidden words " * 100, password="s3cret", encryption="aes256")
        a.writestr("plain.txt", b"open words")
        with pytest.raises(ValueError):
            a.writestr("other.txt", b"x", password="p", encryption="rot13")
    if shutil.which("7z"):
        assert subprocess.run(["7z", "t", "-ps3cret", str(path)], capture_output=True).returncode == 0
    with vardex.open(path) as a:
        assert a.read("secret.txt", password="s3cret") == b"hidden words " * 100
        assert a.getinfo("secret.txt").method == 99
        with pytest.raises(vardex.BadPassword):
            a.read("secret.txt", password="wrong")


def test_append_replace_and_delete(tmp_path):
    path = tmp_path / "old.zip"
    with zipfile.ZipFile(path, "w") as z:
        for name in ("keep.txt", "replace.txt", "drop/one.txt", "drop/two.txt"):
            z.writestr(name, name.encode())
    with vardex.open(path, "a") as a:
        a.writestr("replace.txt", b"new bytes")
        a.writestr("added.txt", b"added")
        with pytest.raises(vardex.NoSuchEntry):
            a.delete(["drop/one.txt", "missing.txt"])
        assert "drop/one.txt" in a  # nothing deleted
        a.delete(["drop/one.txt", a.getinfo("drop/two.txt")])
        assert a.names() == ["keep.txt", "replace.txt", "added.txt"]
    with zipfile.ZipFile(path) as z:
        assert z.namelist() == ["keep.txt", "replace.txt", "added.txt"]
        assert z.read("replace.txt") == b"new bytes" and z.read("keep.txt") == b"keep.txt"
    unzip_test(path)
    with vardex.open(path) as a, pytest.raises(ValueError):
        a.writestr("x", b"x")


def test_mode_w_replaces_an_archive_only_once_closed_whole(tmp_path):
    path = tmp_path / "kept.zip"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("old.txt", b"old")
    before = digest(path)
    with pytest.raises(RuntimeError):
        with vardex.open(path, "w") as a:
            a.writestr("new.txt", b"new")
            raise RuntimeError("the host fails half way")
    assert digest(path) == before
    assert sorted(os.listdir(tmp_path)) == ["kept.zip"]
    with vardex.open(path, "w") as a:
        a.writestr("new.txt", b"new")
    with zipfile.ZipFile(path) as z:
        assert z.namelist() == ["new.txt"]
    # Nothing added: an empty archive, as zipfile makes.
    with vardex.open(tmp_path / "empty.zip", "w"):
        pass
    with zipfile.ZipFile(tmp_path / "empty.zip") as z:
        assert z.namelist() == []
    assert sorted(os.listdir(tmp_path)) == ["empty.zip", "kept.zip"]


def test_progress_false_cancels_and_the_archive_stays_as_it_was(tmp_path):
    path = tmp_path / "a.zip"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("first.txt", b"first")
    big = tmp_path / "big.bin"
    big.write_bytes(os.urandom(1 << 20) * 8)
    before = digest(path)
    seen = []

    def progress(name, percent):
        seen.append((name, percent))
        return percent < 30

    with vardex.open(path, "a") as a:
        with pytest.raises(vardex.Cancelled) as raised:
            a.add(big, arcname="big.bin", progress=progress)
        assert raised.value.status == 2926
        assert a.names() == ["first.txt"]
    assert seen and seen[0][0] == "big.bin"
    assert digest(path) == before
    assert sorted(os.listdir(tmp_path)) == ["a.zip", "big.bin"]


# Ctrl-C while the engine compresses, with no callable of the host's: the
# signal arrives in C and is raised from the next callback the engine makes.
INTERRUPTED = r"""
import os, signal, sys, threading, time
import vardex

def compressing():
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}") == sys.argv[2]:
                return True
        except OSError:
            pass
    return False

def interrupt():
    while not compressing():  # until the engine reads the file
        time.sleep(0.001)
    os.kill(os.getpid(), signal.SIGINT)

with vardex.open(sys.argv[1], "a") as a:
    threading.Thread(target=interrupt, daemon=True).start()
    try:
        a.add(sys.argv[2], arcname="big.bin")
    except KeyboardInterrupt:
        print("interrupted", a.names())
"""


def test_keyboard_interrupt_cancels_an_update_which_rolls_back(tmp_path):
    path = tmp_path / "a.zip"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("first.txt", b"first")
    big = tmp_path / "big.bin"
    big.write_bytes(os.urandom(1 << 25))
    before = digest(path)
    out = subprocess.run([sys.executable, "-c", INTERRUPTED, str(path), str(big)], capture_output=True, text=True,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "interrupted ['first.txt']"
    assert digest(path) == before
    assert sorted(os.listdir(tmp_path)) == ["a.zip", "big.bin"]


EXTRACT_INTERRUPTED = r"""
import os, signal, sys, threading, time
import vardex
out = sys.argv[2]

def writing():
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}").startswith(out + "/"):
                return True
        except OSError:
            pass
    return False

def interrupt():
    while not writing():  # until the engine writes the entry
        time.sleep(0.001)
    os.kill(os.getpid(), signal.SIGINT)

with vardex.open(sys.argv[1]) as a:
    threading.Thread(target=interrupt, daemon=True).start()
    try:
        a.extract(out)
    except KeyboardInterrupt:
        print("interrupted", sorted(os.listdir(out)))
"""


def test_keyboard_interrupt_stops_an_extraction_and_removes_the_entry_it_was_writing(tmp_path):
    path = tmp_path / "big.zip"
    block = os.urandom(16384)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        with z.open("big.bin", "w") as f:
            for _ in range(4096):
                f.write(block)
    out = tmp_path / "out"
    run = subprocess.run([sys.executable, "-c", EXTRACT_INTERRUPTED, str(path), str(out)], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "interrupted []"


def test_a_stream_reads_on_while_its_archive_changes(tmp_path):
    path = tmp_path / "s.zip"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.txt", b"a" * 300000)
    with vardex.open(path, "a") as a:
        with a.open("a.txt") as f:
            head = f.read(10)
            a.writestr("b.txt", b"b")
            a.delete("a.txt")
            assert head + f.read() == b"a" * 300000
        assert a.names() == ["b.txt"]
        with pytest.raises(vardex.NoSuchEntry):
            a.open("a.txt")
    with zipfile.ZipFile(path) as z:
        assert z.namelist() == ["b.txt"]


def test_what_cannot_be_read_is_left_out_and_named(tmp_path, tree, monkeypatch):
    (tree / "dangling").symlink_to(tmp_path / "nowhere")
    (tree / "dirlink").symlink_to(tree / "sub")
    monkeypatch.chdir(tmp_path)
    path = tmp_path / "links.zip"
    with vardex.open(path, "w") as a:
        assert sorted(a.add("tree")) == ["tree/dangling", "tree/dirlink"]
        assert sorted(a.add(tree, arcname="again")) == ["again/dangling", "again/dirlink"]
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        assert "tree/a.txt" in names and "again/sub/b.bin" in names
        assert not [n for n in names if "dangling" in n or "dirlink" in n]
        assert z.testzip() is None


def test_deleting_every_entry_removes_the_archive_and_adding_makes_it_again(tmp_path):
    path = tmp_path / "all.zip"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("only.txt", b"only")
    with vardex.open(path, "a") as a:
        a.delete("only.txt")
        assert not path.exists() and a.names() == []
        a.writestr("new.txt", b"new")
    with zipfile.ZipFile(path) as z:
        assert z.namelist() == ["new.txt"] and z.read("new.txt") == b"new"


def test_the_archive_comment_is_read_back_by_zipfile_and_kept_by_later_changes(tmp_path):
    path = tmp_path / "c.zip"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("a.txt", b"a")
        z.comment = b"from zipfile"
    with vardex.open(path, "a") as a:
        assert a.comment == b"from zipfile"
        a.comment = "r\u00e9sum\u00e9 \u2014 written alone"
        assert a.names() == ["a.txt"]
        a.writestr("b.txt", b"b")
        with pytest.raises(ValueError):
            a.comment = b"x" * 65536
        assert a.comment == "r\u00e9sum\u00e9 \u2014 written alone".encode()
    with zipfile.ZipFile(path) as z:
        assert z.comment == "r\u00e9sum\u00e9 \u2014 written alone".encode()
        assert z.namelist() == ["a.txt", "b.txt"] and z.testzip() is None
    unzip_test(path)
    with vardex.open(path, "a") as a:
        a.comment = b""
    with zipfile.ZipFile(path) as z:
        assert z.comment == b""
    # A new archive holding a comment alone; none set on one opened to read.
    with vardex.open(tmp_path / "only.zip", "w") as a:
        a.comment = b"\x00\xffbytes as they are"
    with zipfile.ZipFile(tmp_path / "only.zip") as z:
        assert z.comment == b"\x00\xffbytes as they are" and z.namelist() == []
    with vardex.open(path) as a, pytest.raises(ValueError):
        a.comment = b"x"


def test_each_method_is_written_as_asked(tmp_path):
    data = b"".join(b"line %d of a text that compresses well\n" % i for i in range(5000))
    path = tmp_path / "methods.zip"
    written = {}
    with vardex.open(path, "w") as a:
        for name in vardex.WRITE_METHODS:
            try:
                a.writestr(name, data, method=name)
                written[name] = vardex.WRITE_METHODS[name]
            except vardex.UnsupportedMethod as e:  # a build without the method's library
                assert e.status == 19960 and name not in ("stored", "deflated")
        with pytest.raises(ValueError):
            a.writestr("x", data, method="ppmd")
    with vardex.open(path) as a:
        assert {e.name: e.method for e in a} == written
        assert all(a.read(name) == data for name in written)
    readable = {zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA}
    with zipfile.ZipFile(path) as z:
        for name, method in written.items():
            assert z.getinfo(name).compress_type == method
            if method in readable:
                assert z.read(name) == data


@pytest.mark.parametrize("arcname", [None, "renamed"])
def test_symlinks_are_stored_as_links_when_asked(tmp_path, tree, monkeypatch, arcname):
    (tree / "to-a").symlink_to("a.txt")
    (tree / "to-sub").symlink_to("sub")
    (tree / "dangling").symlink_to("../nowhere")
    monkeypatch.chdir(tmp_path)
    path = tmp_path / "links.zip"
    top = arcname or "tree"
    with vardex.open(path, "w") as a:
        assert a.add("tree", arcname=arcname, symlinks=True) == []
        a.add("tree/to-a", arcname="followed")
    with zipfile.ZipFile(path) as z:
        links = {i.filename: z.read(i) for i in z.infolist() if stat.S_ISLNK(i.external_attr >> 16)}
        assert links == {f"{top}/to-a": b"a.txt", f"{top}/to-sub": b"sub", f"{top}/dangling": b"../nowhere"}
        assert z.read(f"{top}/sub/b.bin") == (tree / "sub" / "b.bin").read_bytes()
        assert z.read("followed") == (tree / "a.txt").read_bytes()
    with vardex.open(path) as a:
        assert a.getinfo(f"{top}/to-a").is_symlink and not a.getinfo("followed").is_symlink
