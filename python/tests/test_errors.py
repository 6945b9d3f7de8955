"""Failures as exceptions with the engine's statuses, and extraction and test
going on past the entries that fail."""
import errno
import os
import struct
import zipfile

import pytest

import vardex


def make(path, entries, method=zipfile.ZIP_STORED):
    with zipfile.ZipFile(path, "w", method) as z:
        for name, data in entries:
            z.writestr(name, data)
    return path


def patch(path, name, change):
    """Applies change(local_header_offset, central_header_offset, bytes)."""
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    data = bytearray(open(path, "rb").read())
    central = data.index(b"PK\x01\x02")
    while data[central + 46:central + 46 + len(name)] != name.encode():
        central = data.index(b"PK\x01\x02", central + 4)
    change(info.header_offset, central, data)
    open(path, "wb").write(bytes(data))


def damage_data(path, name):
    def change(local, _, data):
        start = local + 30 + sum(struct.unpack_from("<HH", data, local + 26))
        data[start + 5] ^= 0xFF
    patch(path, name, change)


def set_method(path, name, method):
    def change(local, central, data):
        struct.pack_into("<H", data, local + 8, method)
        struct.pack_into("<H", data, central + 10, method)
    patch(path, name, change)


GOOD = [("a.txt", b"alpha " * 100), ("b.txt", b"bravo " * 100), ("c.txt", b"charlie " * 100)]


@pytest.mark.parametrize("damage, kind, status", [
    (lambda p: damage_data(p, "b.txt"), vardex.CRCError, 9962),
    (lambda p: set_method(p, "b.txt", 97), vardex.UnsupportedMethod, 19960),
])
def test_a_bad_entry_raises_its_kind_and_status_and_the_others_still_read(tmp_path, damage, kind, status):
    path = make(tmp_path / "a.zip", GOOD)
    damage(path)
    with vardex.open(path) as a:
        with pytest.raises(kind) as raised:
            a.read("b.txt")
        assert raised.value.status == status and raised.value.entry == "b.txt"
        assert isinstance(raised.value, vardex.Error)
        if kind is vardex.UnsupportedMethod:
            assert raised.value.method == 97
        with pytest.raises(kind):
            with a.open("b.txt") as f:
                f.read()
        assert [(r.name, r.ok, r.status) for r in a.test()] == \
               [("a.txt", True, 0), ("b.txt", False, status), ("c.txt", True, 0)]
        out = tmp_path / "out"
        with pytest.raises(kind) as raised:
            a.extract(out)
        assert [r.name for r in raised.value.failures] == ["b.txt"]
        # (bytes that fail their CRC-32 stay, as unzip leaves them)
        assert {"a.txt", "c.txt"} <= set(os.listdir(out))
        assert (out / "a.txt").read_bytes() == GOOD[0][1] and (out / "c.txt").read_bytes() == GOOD[2][1]


def test_deflate_damage_is_a_bad_archive(tmp_path):
    path = make(tmp_path / "d.zip", GOOD, zipfile.ZIP_DEFLATED)
    with open(path, "r+b") as f:
        f.seek(40)
        f.write(b"\xff" * 8)
    with vardex.open(path) as a:
        with pytest.raises(vardex.Error) as raised:
            a.read("a.txt")
        assert raised.value.status in (9962, 9964) and raised.value.entry == "a.txt"
        assert a.read("c.txt") == GOOD[2][1]


def test_opening_what_is_no_archive(tmp_path):
    (tmp_path / "text.zip").write_bytes(b"just some text, no end record" * 10)
    with pytest.raises(vardex.BadArchive) as raised:
        vardex.open(tmp_path / "text.zip")
    assert raised.value.status == 9966 and "text.zip" in str(raised.value)
    with pytest.raises(vardex.FileError) as raised:
        vardex.open(tmp_path / "missing.zip")
    assert isinstance(raised.value, OSError) and raised.value.status == 5
    assert raised.value.errno == errno.ENOENT and "No such file" in str(raised.value)


def test_a_name_no_entry_has(tmp_path):
    with vardex.open(make(tmp_path / "a.zip", GOOD)) as a:
        with pytest.raises(vardex.NoSuchEntry) as raised:
            a.read("zulu.txt")
        assert isinstance(raised.value, KeyError) and raised.value.status == 19906
        with pytest.raises(KeyError):
            a.getinfo("zulu.txt")


def test_extraction_goes_past_an_entry_whose_name_cannot_be_made(tmp_path):
    long_name = "d/" + "x" * 300 + ".txt"
    path = make(tmp_path / "long.zip", [GOOD[0], ("empty/", b""), (long_name, b"long"), GOOD[1]])
    out = tmp_path / "out"
    with vardex.open(path) as a:
        with pytest.raises(vardex.FileError) as raised:
            a.extract(out)
        assert [r.name for r in raised.value.failures] == [long_name]
        assert raised.value.status == 19963
    # The entry's directory level may be made before its leaf is refused
    # (as unzip makes it); nothing is written into it.
    assert sorted(os.listdir(out)) in (["a.txt", "b.txt", "empty"], ["a.txt", "b.txt", "d", "empty"])
    assert not (out / "d").exists() or os.listdir(out / "d") == []


def test_entries_never_leave_the_output_directory(tmp_path):
    path = make(tmp_path / "evil.zip", [("../escaped.txt", b"out"), ("/abs.txt", b"abs"), GOOD[0]])
    out = tmp_path / "out"
    with vardex.open(path) as a:
        try:
            a.extract(out)
        except vardex.Error:
            pass
    assert not (tmp_path / "escaped.txt").exists()
    for base, _, files in os.walk(tmp_path):
        for name in files:
            full = os.path.join(base, name)
            assert full.startswith(str(out)) or full == str(path), full
