"""Archives, entries, streams and errors over the handle API."""
import atexit
import ctypes
import datetime
import io
import operator
import os
import queue
import shutil
import signal
import stat
import struct
import sys
import tempfile
import threading
import uuid
import weakref

from . import _binding as B
from ._binding import lib

__all__ = ["Error", "BadArchive", "BadPassword", "UnsupportedMethod", "CRCError", "NoSuchEntry", "FileError",
           "Cancelled", "ReadOnlyArchive", "Entry", "TestResult", "Archive", "EntryStream", "open", "is_zipfile",
           "create_sfx"]

METHOD_NAMES = {0: "stored", 1: "shrunk", 2: "reduced1", 3: "reduced2", 4: "reduced3", 5: "reduced4",
                6: "imploded", 8: "deflated", 9: "deflate64", 12: "bzip2", 14: "lzma", 20: "zstd", 93: "zstd",
                95: "xz", 96: "jpeg", 97: "wavpack", 98: "ppmd", 99: "aes"}
# The methods add and writestr write, by name (vxarchive.h, VxSetMethod).
WRITE_METHODS = {"deflated": 8, "stored": 0, "bzip2": 12, "lzma": 14, "xz": 95, "zstd": 93}


# --- errors -------------------------------------------------------------------

class Error(Exception):
    """A failure the engine reported: .status (its 16-bit code), .message (the
    engine's words for it: the code in words, or what exactly was refused,
    such as "missing volume a.z02"), .entry (the entry or file it failed at,
    "" when none) and .errno (the system's error number seen at the failure,
    0 when none)."""

    def __init__(self, status, message=None, entry="", errno=0):
        if message is None:
            message = status_text(status)
        super().__init__(status, message, entry)
        self.status, self.message, self.entry, self.errno = status, message, entry, errno
        self.failures = []

    def with_entry(self, entry):
        """Names the entry when the engine did not."""
        if not self.entry:
            self.entry = entry.name
        return self

    def __str__(self):
        where = f"{self.entry}: " if self.entry else ""
        cause = f" ({os.strerror(self.errno)})" if self.errno else ""
        return f"{where}{self.message}{cause} [status {self.status}]"


class BadArchive(Error):
    """Not a ZIP archive, or a damaged directory or entry."""


class BadPassword(Error):
    """An encrypted entry and no password, or a wrong one."""


class UnsupportedMethod(Error):
    """An entry in a method (or version) this library does not read; .method is
    the entry's method number when known."""

    def __init__(self, status, message=None, entry="", errno=0, method=None):
        super().__init__(status, message, entry, errno)
        self.method = method


class CRCError(Error):
    """An entry's data decoded to bytes whose CRC-32 is not the stored one."""


class NoSuchEntry(Error, KeyError):
    """No entry has the name (a KeyError too, as zipfile's)."""


class FileError(Error, OSError):
    """A file could not be opened, created, read or written (an OSError too)."""

    def __init__(self, status, message=None, entry="", errno=0):
        super().__init__(status, message, entry, errno)
        self.errno = errno
        self.filename = entry


class Cancelled(Error):
    """A progress callable returned False; an update leaves the archive as it was."""


class ReadOnlyArchive(Error):
    """A change refused because the archive cannot be changed in place: a
    split set (name.z01, ... beside name.zip) is read as one archive, never
    written; every volume is left as it was."""


_BY_STATUS = {
    B.NOT_AN_ARCHIVE: BadArchive, B.BAD_DATA: BadArchive, B.TOO_MANY_ENTRIES: BadArchive,
    B.CANNOT_DECRYPT: BadPassword, B.UNSUPPORTED_ENTRY: UnsupportedMethod, B.CRC_MISMATCH: CRCError,
    B.NOTHING_SELECTED: NoSuchEntry, B.CANCELLED: Cancelled, B.FILE_ERROR: FileError, B.SHORT_WRITE: FileError,
    B.CANNOT_CREATE: FileError, B.CANNOT_CREATE_OUTPUT: FileError, B.SPLIT_READ_ONLY: ReadOnlyArchive,
}


def status_text(status):
    """A status code in words."""
    return lib.VxStatusText(status).decode("utf-8", "replace")


_OK_TEXT = status_text(B.OK)


def _error(status, entry="", errno=0, method=None, message=None):
    kind = _BY_STATUS.get(status, Error)
    if kind is UnsupportedMethod:
        return UnsupportedMethod(status, message, entry, errno, method)
    return kind(status, message, entry, errno)


def _last_error(handle, status, method=None, entry=""):
    """The exception for `status`, with what the engine kept of the failure
    on `handle` (with None: of the last open or create that failed on this
    thread) when it is of that status."""
    e = B.VxError()
    e.size = ctypes.sizeof(e)
    errno, message = 0, None
    if lib.VxGetLastError(handle, ctypes.byref(e)) == B.OK and e.status == status:
        named = (e.entryName or b"").decode("utf-8", "replace").replace("\\", "/")
        entry = named or entry
        errno = e.systemError
        message = e.words.decode("utf-8", "replace") if e.words else None
    return _error(status, entry, errno, method, message)


def _bytes(text, what):
    if text is None:
        return None
    if isinstance(text, os.PathLike):
        text = os.fspath(text)
    data = os.fsencode(text) if isinstance(text, str) else bytes(text)
    if b"\0" in data:
        raise ValueError(f"{what} holds a zero byte")
    return data


# --- entries ------------------------------------------------------------------

class Entry(tuple):
    """One entry of the central directory, as it was when listed.

    name, size, compressed_size, crc, method (its number), method_name,
    date_time (the stored local date and time, a tuple as zipfile's), mtime (an
    aware datetime in UTC: the extended timestamp when there is one), is_dir,
    is_symlink, encrypted, mode (st_mode bits of an entry made on Unix, else 0),
    comment (bytes as stored; read from the archive, which must still be open
    and unchanged), index (position in the directory), flags, header_offset
    and damage (0, or for an entry of a recovered archive whose data cannot
    be read, the status reading it fails with).  filename, file_size and
    compress_size are zipfile's names.
    """

    __slots__ = ()
    # A tuple, made in one step for each entry of a listing of thousands.
    name = property(operator.itemgetter(0))
    size = property(operator.itemgetter(1))
    compressed_size = property(operator.itemgetter(2))
    crc = property(operator.itemgetter(3))
    method = property(operator.itemgetter(4))
    flags = property(operator.itemgetter(5))
    encrypted = property(lambda self: bool(self[6]))
    is_dir = property(lambda self: bool(self[7]))
    dos_date = property(operator.itemgetter(8))
    dos_time = property(operator.itemgetter(9))
    mode = property(operator.itemgetter(10))
    modified = property(operator.itemgetter(11))
    index = property(operator.itemgetter(12))
    header_offset = property(operator.itemgetter(13))
    _archive = property(operator.itemgetter(14))
    _generation = property(operator.itemgetter(15))
    damage = property(operator.itemgetter(16))

    @property
    def method_name(self):
        return METHOD_NAMES.get(self.method, f"method {self.method}")

    @property
    def date_time(self):
        d, t = self.dos_date, self.dos_time
        return ((d >> 9) + 1980, (d >> 5) & 15, d & 31, t >> 11, (t >> 5) & 63, (t & 31) * 2)

    @property
    def mtime(self):
        return datetime.datetime.fromtimestamp(self.modified, datetime.timezone.utc)

    @property
    def is_symlink(self):
        return stat.S_ISLNK(self.mode)

    @property
    def comment(self):
        archive = self._archive()
        if archive is None:
            raise ValueError("the entry's archive is closed")
        return archive._comment(self)

    filename = property(lambda self: self.name)
    file_size = property(lambda self: self.size)
    compress_size = property(lambda self: self.compressed_size)

    def __repr__(self):
        return f"<vardex.Entry {self.name!r} {self.method_name} {self.size} bytes>"


class TestResult:
    """The outcome for one entry: name, ok, status (0 when ok), message, and
    error (the exception it would raise, or None)."""

    __slots__ = ("name", "ok", "status", "message", "error", "entry")

    def __init__(self, entry, error=None):
        self.entry, self.name, self.error = entry, entry.name, error
        self.ok = error is None
        self.status = error.status if error else 0
        self.message = error.message if error else _OK_TEXT

    def __repr__(self):
        return f"<vardex.TestResult {self.name!r} {'ok' if self.ok else self.message}>"


# --- calls with callbacks -------------------------------------------------------

class _Call:
    """The callbacks of one operation.  An exception raised in a callback (one
    from the host's progress callable) cancels the operation, and so does
    Ctrl-C; either is raised once the engine has returned, after an update
    has rolled back.

    Ctrl-C: Python raises KeyboardInterrupt on entering the next Python code
    of the main thread, which while the engine works is a callback's first
    line, beyond any try of its own (ctypes would print it and go on).  So for
    the length of the call SIGINT only notes that it came; the next callback
    cancels, and the host's own handler runs once the engine has returned."""

    def __init__(self, archive, progress=None, keep_existing=False, on_name=None, skip=False, on_done=None):
        self.archive, self.progress, self.keep_existing, self.on_name = archive, progress, keep_existing, on_name
        self.on_done = on_done
        self.pending = None
        self.current = ""
        self.kept = []
        self.skipped = []
        self.refused = False
        self.interrupt = None
        self.host_handler = None
        c = B.VxCallbacks()
        c.size = ctypes.sizeof(c)
        c.fileName = B.FileNameProc(self._file_name)
        c.progress = B.ProgressProc(self._progress)
        c.replace = B.ReplaceProc(self._replace)
        if skip:
            c.skipFile = B.SkipFileProc(self._skip)
        if on_done:
            c.entryDone = B.EntryDoneProc(self._done)
        self.record = c  # the functions live as long as the record

    def _interrupted(self, number, frame):
        self.interrupt = (number, frame)

    def _guard(self, body, failed):
        if self.pending is not None or self.interrupt is not None:
            return failed
        try:
            return body()
        except BaseException as e:  # noqa: B902 - carried over the C frames and raised after them
            self.pending = e
            return failed

    def _file_name(self, _, source, target):
        def body():
            if self.on_name:
                self.current = self.on_name(source, target)
            else:
                self.current = (target or source or b"").decode("utf-8", "replace").replace("\\", "/").lstrip("/")
            return 1
        return self._guard(body, 1)

    def _progress(self, _, percent):
        def body():
            if self.progress is not None and self.progress(self.current, percent) is False:
                self.refused = True
                return 0
            return 1
        return self._guard(body, 0)

    def _skip(self, _, path):
        def body():
            self.skipped.append(os.fsdecode(path or b""))
            return 1
        return self._guard(body, 2)

    def _done(self, _, index, status, errno):
        def body():
            self.on_done(index, status, errno)
            return 1
        return self._guard(body, 1)

    def _replace(self, _, existing, replacement):
        def body():
            if self.keep_existing:
                self.kept.append(self.current)
                return 1
            return 0
        return self._guard(body, 2)

    def __enter__(self):
        _check(self.archive, lib.VxSetCallbacks(self.archive._h, ctypes.byref(self.record)))
        if threading.current_thread() is threading.main_thread():
            handler = signal.getsignal(signal.SIGINT)
            if callable(handler):
                self.host_handler = handler
                signal.signal(signal.SIGINT, self._interrupted)
        return self

    def __exit__(self, *exc):
        lib.VxSetCallbacks(self.archive._h, None)
        if self.host_handler is not None:
            signal.signal(signal.SIGINT, self.host_handler)
            if self.interrupt is not None:
                self.host_handler(*self.interrupt)  # KeyboardInterrupt, as a rule
        if self.pending is not None:
            pending, self.pending = self.pending, None
            raise pending
        return False


def _check(archive, status, method=None):
    if status != B.OK:
        raise archive._error(status, method)


# --- archives -------------------------------------------------------------------

_EMPTY_ARCHIVE = b"PK\x05\x06" + bytes(18)  # an end record and nothing else: the empty archive


def _open_handle(path, recover=False):
    """A handle on the archive at `path`, read by its central directory or,
    with `recover`, by its local headers; the failure as an exception."""
    handle = ctypes.c_void_p()
    status = (lib.VxOpenRecover if recover else lib.VxOpen)(_bytes(path, "the path"), ctypes.byref(handle))
    if status != B.OK:
        error = _last_error(None, status, entry=os.fspath(path))
        if status == B.FILE_ERROR and not error.errno:
            error.errno = _why_not_readable(path)
        raise error
    return handle


class Archive:
    """An open archive; use vardex.open().  Iterating gives its entries in
    directory order.  One Archive may be shared by threads (its calls take
    turns); several Archives work at once, each in its own thread."""

    def __init__(self, path, mode="r", password=None, level=3, threads=1, recover=False):
        if mode not in ("r", "w", "a"):
            raise ValueError("mode must be 'r', 'w' or 'a'")
        if recover and mode != "r":
            raise ValueError("a recovered archive is read only: open it with mode 'r'")
        self.path = os.fspath(path)
        self.mode = mode
        self.recovered = bool(recover)
        self._h = None
        self._lock = threading.RLock()
        self._entries = None
        self._by_name = None
        self._generation = 0
        self._password = _bytes(password, "the password")
        self._level = level
        self._building = None  # mode "w": the new archive's own name until it is closed
        handle = ctypes.c_void_p()
        target = os.path.realpath(self.path)
        if mode == "r" or (mode == "a" and os.path.exists(target)):
            handle = _open_handle(self.path, self.recovered)
        else:
            handle = self._create(target)
        self._threads = threads
        self._take(handle)

    def _take(self, handle):
        """Works through `handle` from now on (closing the one before), with
        the settings the Archive keeps for every handle it has."""
        if self._h is not None:
            lib.VxClose(self._h)
        self._h = handle
        if self._threads != 1:
            _check(self, lib.VxSetThreads(self._h, self._threads))

    def _create(self, target):
        """A handle on a new archive, built under a name of its own beside the
        target and moved over it when closed, so that whatever the name held
        stays whole until then."""
        folder, base = os.path.split(target)
        building = os.path.join(folder, f".{base}.{uuid.uuid4().hex[:12]}.vxnew")
        handle = ctypes.c_void_p()
        status = lib.VxCreate(_bytes(building, "the path"), ctypes.byref(handle))
        if status != B.OK:
            raise _last_error(None, status, entry=self.path)
        self._target, self._building = target, building
        return handle

    # --- housekeeping

    def close(self, _commit=True):
        """Closes the archive; a new one ("w") takes its name now."""
        with self._lock:
            if self._h is None:
                return
            lib.VxClose(self._h)
            self._h = None
            self._entries = None
            if self._building is None:
                return
            building, self._building = self._building, None
            if not _commit:
                if os.path.exists(building):
                    os.remove(building)
                return
            if not os.path.exists(building):
                with builtin_open(building, "xb") as f:
                    f.write(_EMPTY_ARCHIVE)
            if os.path.exists(self._target):
                shutil.copymode(self._target, building)
            os.replace(building, self._target)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        # A new archive left by an exception does not replace anything.
        self.close(_commit=kind is None)
        return False

    def __del__(self):
        # As zipfile: an archive never closed is closed when collected (a new
        # one then takes its name: every change to it was whole already).
        if getattr(self, "_h", None) is not None:
            self.close()

    def __repr__(self):
        return f"<vardex.Archive {self.path!r} mode {self.mode!r}{'' if self._h else ' closed'}>"

    def _handle(self):
        if self._h is None:
            raise ValueError("the archive is closed")
        return self._h

    def _error(self, status, method=None):
        if self._h is None:
            return _error(status, "", 0, method)
        return _last_error(self._h, status, method)

    @property
    def comment(self):
        """The archive comment as stored (bytes).  Setting it (bytes, or str
        as UTF-8; at most 65,535 bytes; b"" removes it) rewrites the archive
        at once, as add does: on failure it is left as it was."""
        with self._lock:
            text, length = ctypes.c_void_p(), B.u32()
            _check(self, lib.VxGetArchiveComment(self._handle(), ctypes.byref(text), ctypes.byref(length)))
            return ctypes.string_at(text, length.value) if length.value else b""

    @comment.setter
    def comment(self, text):
        data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        if len(data) > 0xFFFF:
            raise ValueError(f"an archive comment holds at most 65,535 bytes, not {len(data)}")
        with self._lock:
            self._writable()
            self._handle()

            def write():
                status = lib.VxSetComment(self._h, data, len(data))
                return lib.VxAddFiles(self._h, None, 0) if status == B.OK else status
            self._change(write)

    # --- the entries

    def _list(self):
        if self._entries is not None:
            return self._entries
        h = self._handle()
        count = B.u32()
        _check(self, lib.VxGetEntryCount(h, ctypes.byref(count)))
        n = count.value
        infos = (B.VxEntryInfo * max(n, 1))()
        infos[0].size = ctypes.sizeof(B.VxEntryInfo)
        if n:
            _check(self, lib.VxGetEntryInfos(h, 0, n, infos))
        self._generation += 1
        generation, me, string_at, new = self._generation, weakref.ref(self), ctypes.string_at, tuple.__new__
        damage = [0] * n
        if self.recovered:
            status = B.u16()
            for i in range(n):
                _check(self, lib.VxGetEntryDamage(h, i, ctypes.byref(status)))
                damage[i] = status.value
        entries = []
        for (_, index, packed, size, offset, crc, method, flags, encrypted, is_dir, dos_date, dos_time, _, mode,
             modified, name_length, name, _, _, _) in struct.iter_unpack(B.ENTRY_INFO_FORMAT, bytes(infos)[:n * ctypes.sizeof(
                 B.VxEntryInfo)]):
            entries.append(new(Entry, (string_at(name, name_length).decode("utf-8", "surrogateescape"), size, packed,
                                       crc, method, flags, encrypted, is_dir, dos_date, dos_time, mode, modified,
                                       index, offset, me, generation, damage[index])))
        self._entries = entries
        # As zipfile: of entries sharing a name, the last one answers to it.
        self._by_name = {e.name: e for e in entries}
        return entries

    def _comment(self, entry):
        with self._lock:
            if self._h is None:
                raise ValueError("the entry's archive is closed")
            current = self._entry(entry)
            if current[15] != entry[15] or current.header_offset != entry.header_offset:
                raise ValueError("the archive changed since the entry was listed")
            text, length = ctypes.c_void_p(), B.u32()
            _check(self, lib.VxGetEntryComment(self._h, entry.index, ctypes.byref(text), ctypes.byref(length)))
            return ctypes.string_at(text, length.value) if length.value else b""

    def _changed(self):
        self._entries = None
        self._by_name = None

    def entries(self):
        """The entries, a list in directory order."""
        with self._lock:
            return list(self._list())

    infolist = entries

    def names(self):
        """The entry names in directory order."""
        with self._lock:
            return [e.name for e in self._list()]

    namelist = names

    def __iter__(self):
        return iter(self.entries())

    def __len__(self):
        with self._lock:
            return len(self._list())

    def __contains__(self, name):
        with self._lock:
            self._list()
            return (name.name if isinstance(name, Entry) else name) in self._by_name

    def getinfo(self, name):
        """The entry named `name` (the last one, when several share it)."""
        with self._lock:
            self._list()
            try:
                return self._by_name[name]
            except KeyError:
                raise NoSuchEntry(B.NOTHING_SELECTED, None, name) from None

    def _entry(self, member):
        """An Entry of the current listing for a name or an Entry."""
        if isinstance(member, Entry):
            entries = self._list()
            if member._generation == self._generation and member._archive() is self:
                return entries[member.index]
            member = member.name
        return self.getinfo(member)

    # --- reading

    def _with_password(self, password):
        pw = self._password if password is None else _bytes(password, "the password")
        _check(self, lib.VxSetPassword(self._handle(), pw))

    def read(self, member, password=None):
        """The whole entry (a name or an Entry) decoded into bytes."""
        with self._lock:
            entry = self._entry(member)
            self._with_password(password)
            size = entry.size
            data, address = _new_bytes(size)
            written = B.u64()
            with _Call(self):
                status = lib.VxExtractToMemory(self._h, entry.index, address, size, ctypes.byref(written))
            if status == B.SHORT_WRITE:
                raise BadArchive(B.BAD_DATA, "the entry decodes to more bytes than its header says", entry.name)
            if status != B.OK:
                raise self._error(status, entry.method).with_entry(entry)
            if written.value != size:
                data = data[:written.value]
            return bytes(data) if isinstance(data, bytearray) else data

    def open(self, member, password=None):
        """A binary file object reading the entry as it is decoded, a block
        at a time: the whole entry is never held.  The CRC-32 is checked at
        its end (CRCError from the read that reaches it)."""
        with self._lock:
            entry = self._entry(member)
            pw = self._password if password is None else _bytes(password, "the password")
            path = self._building if self._building is not None else self.path
            return EntryStream(path, entry, pw, self.recovered)

    def _each(self, run, indices, password, progress, keep_existing=False):
        """Runs an extraction or a test over the entries at `indices`, going on
        past each that fails (a damaged entry costs that entry only).
        Returns the failures as TestResults and the names of files kept."""
        entries = self._list()
        failures, kept = [], []
        self._with_password(password)
        if not indices:
            return failures, kept
        position = {i: n for n, i in enumerate(indices)}
        announced = []

        def on_name(source, target):
            # The engine names each file entry before working on it, in
            # directory order, by its name as stored (cut at 254 bytes).
            text = source[1:].replace(b"\\", b"/") if source.startswith(b"\\") else source
            n = position[announced[-1]] + 1 if announced else 0
            first = None
            for i in indices[n:n + 256]:
                if entries[i].is_dir:
                    continue
                first = i if first is None else first
                if entries[i].name.encode("utf-8", "surrogateescape")[:len(text)] == text:
                    first = i
                    break
            if first is not None:
                announced.append(first)
            return entries[first].name if first is not None else text.decode("utf-8", "replace")

        def on_done(index, status, errno):
            if status != B.OK:
                failures.append(TestResult(entries[index], _error(status, entries[index].name, errno,
                                                                  entries[index].method)))

        array = (B.u32 * len(indices))(*indices)
        with _Call(self, progress, keep_existing, on_name, on_done=on_done) as call:
            status = lib.VxSetKeepGoing(self._h, 1)
            if status == B.OK:
                status = lib.VxSelectIndices(self._h, array, len(indices))
            if status == B.OK:
                status = run()
        kept += call.kept
        if call.refused:
            raise Cancelled(B.CANCELLED, None, call.current)
        # A failure that no entry was told of is the pass's own (memory, an
        # output directory the engine cannot take, a cancel).
        if status != B.OK and (status in (B.CANCELLED, B.OUT_OF_MEMORY) or not failures):
            raise self._error(status)
        failures.sort(key=lambda r: position[r.entry.index])
        return failures, kept

    def _indices(self, members):
        if members is None:
            return [e.index for e in self._list()]
        if isinstance(members, (str, Entry)):
            members = [members]
        return sorted({self._entry(m).index for m in members})

    def test(self, members=None, password=None, progress=None):
        """Decodes and checks the entries (all, or `members`), writing nothing;
        one TestResult per entry, in directory order, whatever fails."""
        with self._lock:
            indices = self._indices(members)
            failures, _ = self._each(lambda: lib.VxTest(self._h), indices, password, progress)
            failed = {r.entry.index: r for r in failures}
            entries = self._list()
            return [failed.get(i) or TestResult(entries[i]) for i in indices]

    def extract(self, path=".", members=None, password=None, overwrite=False, progress=None):
        """Extracts the entries (all, or `members`) below the directory `path`
        (made when missing), never outside it.  An existing file is kept unless
        `overwrite`; returns the names of the entries whose files were kept.
        Every entry that reads is extracted: when some fail, the first failure
        is raised once the others are done, with every failed entry's
        TestResult in its .failures.  progress(name, percent) is called as
        entries are decoded; returning False cancels (Cancelled)."""
        with self._lock:
            indices = self._indices(members)
            os.makedirs(path, exist_ok=True)
            where = _bytes(path, "the path")
            failures, kept = self._each(lambda: lib.VxExtractTo(self._h, where), indices, password, progress,
                                        keep_existing=not overwrite)
            if failures:
                error = failures[0].error
                error.failures = failures
                raise error
            return kept

    extractall = extract

    # --- changing

    def _writable(self):
        if self.mode == "r":
            raise ValueError("the archive is open for reading only (mode 'r')")
        if self._h is not None and self._building is None and not os.path.exists(self.path):
            # Every entry was deleted, and the file with them: what is added
            # now makes a new archive.
            self._take(self._create(os.path.realpath(self.path)))
            self._changed()

    # The ways of encrypting what is added with a password (vxarchive.h).
    _ENCRYPTIONS = {None: 0, "zipcrypto": 0, "aes128": 1, "aes192": 2, "aes256": 3}

    def _set_writing(self, level, password, encryption, method="deflated", symlinks=False):
        if encryption not in self._ENCRYPTIONS:
            raise ValueError(f"encryption {encryption!r} is none of 'zipcrypto', 'aes128', 'aes192', 'aes256'")
        if method not in WRITE_METHODS:
            raise ValueError(f"method {method!r} is none of " + ", ".join(map(repr, WRITE_METHODS)))
        _check(self, lib.VxSetEncryption(self._h, self._ENCRYPTIONS[encryption]))
        _check(self, lib.VxSetMethod(self._h, WRITE_METHODS[method]), WRITE_METHODS[method])
        _check(self, lib.VxSetSymlinks(self._h, 1 if symlinks else 0))
        if level is None:
            level = self._level
        if not isinstance(level, int) or not 0 <= level <= 4:
            raise ValueError("level is 0 (stored) or 1 (fastest) to 4 (smallest)")
        _check(self, lib.VxSetLevel(self._h, level))
        self._with_password(password)

    def add(self, path, arcname=None, level=None, password=None, encryption="zipcrypto", progress=None,
            method="deflated", symlinks=False):
        """Adds a file, or a directory with everything below it, as the entry
        `arcname` (default: the path as given, without drive and leading
        separators), replacing entries of the same names.  level 0 stores, 1
        (fastest) to 4 (smallest); the archive's default is 3.  `method` is
        one of WRITE_METHODS ("deflated", "stored", "bzip2", "lzma", "xz",
        "zstd"; UnsupportedMethod where the build lacks its library); a file
        it does not make smaller is stored.  With `symlinks` a symbolic link
        is stored as a link, its target as data (as zip -y does; where the
        system keeps links), else the file it leads to is.  The archive is
        rewritten whole and replaced at once: on failure, cancellation or
        KeyboardInterrupt it is left as it was.  What cannot be read (a file
        without permission; without `symlinks` a dangling link or a link to a
        directory) is left out: returns the entry names left out, empty when
        all went in."""
        with self._lock:
            self._writable()
            self._handle()
            source = os.fspath(path)
            if not os.path.lexists(source):
                raise FileError(B.FILE_ERROR, None, source, 2)
            self._set_writing(level, password, encryption, method, symlinks)
            name = _entry_name(source if arcname is None else os.fspath(arcname))
            if not name:
                raise ValueError(f"no entry name can be made of {source!r}")
            try:
                if arcname is None and name == "/".join(source.split(os.sep)):
                    return self._add_tree(None, source, progress, symlinks)
                else:
                    # The engine names entries by their paths: links to the
                    # files under the names wanted, in a private directory.
                    with tempfile.TemporaryDirectory(prefix="vardex-add-") as farm:
                        _mirror(source, os.path.join(farm, *name.split("/")), symlinks)
                        return self._add_tree(farm, os.path.join(*name.split("/")), progress, symlinks)
            finally:
                lib.VxSetInputPath(self._h, None)
                self._changed()

    def _add_tree(self, folder, path, progress, symlinks=False):
        """Adds `path` (below `folder`) and, for a directory, every directory
        and file below it, in one change of the archive."""
        paths, left_out = _walk(folder, [path], symlinks)
        _check(self, lib.VxSetInputPath(self._h, _bytes(folder, "the path") if folder else None))
        skipped = self._change(lambda: lib.VxAddFiles(self._h, paths, len(paths)), progress, skip=True)
        return _left_out(folder, left_out, skipped)

    def _change(self, body, progress=None, skip=False):
        """Runs a change of the archive.  One that fails has been rolled back
        and the handle stays on the archive as it was; the handle is made
        again all the same, so that nothing the failed call set (a comment
        still to be written) carries into the next change, and so that a call
        that never reached the engine leaves a working Archive.  Returns the
        files the engine could not read and left out (with `skip`)."""
        status, error = None, None
        try:
            with _Call(self, progress, skip=skip) as call:
                status = body()
                if status != B.OK:
                    error = self._error(status)
        finally:
            self._changed()
            if status is None or status != B.OK:
                self._reopen()
        if call.refused:
            raise Cancelled(B.CANCELLED, None, call.current)
        if error:
            raise error
        return call.skipped

    def _reopen(self):
        path = self._building if self._building is not None else self.path
        handle = ctypes.c_void_p()
        if os.path.exists(path):
            again = lib.VxOpen(_bytes(path, "the path"), ctypes.byref(handle))
        elif self._building is not None:
            again = lib.VxCreate(_bytes(path, "the path"), ctypes.byref(handle))
        else:
            return  # every entry deleted, and the file with them
        if again == B.OK:
            self._take(handle)

    write = add

    def writestr(self, name, data, level=None, password=None, encryption="zipcrypto", method="deflated"):
        """Adds `data` (bytes, or str as UTF-8) as the entry `name`, dated now,
        replacing an entry of that name; `level`, `password`, `encryption` and
        `method` as for add."""
        with self._lock:
            self._writable()
            self._handle()
            if isinstance(name, Entry):
                name = name.name
            if isinstance(data, str):
                data = data.encode("utf-8")
            data = bytes(data)
            self._set_writing(level, password, encryption, method)
            try:
                self._change(lambda: lib.VxAddMemory(self._h, _bytes(name, "the name"), data, len(data)))
            finally:
                self._changed()

    def delete(self, members):
        """Deletes the entries named (a name, an Entry, or a list of them);
        every entry of a name goes.  A name no entry has raises NoSuchEntry and
        deletes nothing.  Deleting every entry removes the archive file."""
        with self._lock:
            self._writable()
            h = self._handle()
            if isinstance(members, (str, Entry)):
                members = [members]
            entries = self._list()
            names = set()
            for m in members:
                names.add(self._entry(m).name)
            indices = [e.index for e in entries if e.name in names]
            array = (B.u32 * len(indices))(*indices)
            try:
                _check(self, lib.VxSelectIndices(h, array, len(indices)))
                self._change(lambda: lib.VxDelete(h))
            finally:
                self._changed()

    def setpassword(self, password):
        """The password tried for encrypted entries when a call names none,
        and used by add and writestr."""
        self._password = _bytes(password, "the password")


# A bytes object the engine decodes into, so that an entry read into memory
# is neither copied nor held twice.  CPython allows filling a bytes object
# made without contents (PyBytes_FromStringAndSize(NULL, n)) before anyone
# else holds it; its bytes begin at the end of its header.  Elsewhere, and
# for small entries (the empty and one-byte objects are shared), a bytearray.
if sys.implementation.name == "cpython":
    _bytes_of_size = ctypes.pythonapi.PyBytes_FromStringAndSize
    _bytes_of_size.restype = ctypes.py_object
    _bytes_of_size.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
    _BYTES_DATA = bytes.__basicsize__ - 1
else:
    _bytes_of_size = None


def _new_bytes(size):
    """A new object of `size` bytes and the address of its first byte."""
    if _bytes_of_size is not None and size >= 4096:
        data = _bytes_of_size(None, size)
        return data, id(data) + _BYTES_DATA
    data = bytearray(size)
    return data, ctypes.addressof(ctypes.c_char.from_buffer(data)) if size else None


def _why_not_readable(path):
    """The system's error for a file that cannot be opened (a handle that
    failed to open keeps no detail)."""
    try:
        with builtin_open(path, "rb"):
            return 0
    except OSError as e:
        return e.errno or 0


def _walk(folder, paths, symlinks=False):
    """The paths (below `folder`) and, for each directory, every directory
    and file below it, for the engine; and the links to directories found,
    left out as the command line leaves them unless they are stored as
    links."""
    found, left_out = [], []
    for path in paths:
        found.append(path)
        top = os.path.join(folder or "", path)
        if os.path.isdir(top) and not os.path.islink(top):
            for base, dirs, files in os.walk(top):
                dirs.sort()
                inner = os.path.relpath(base, folder) if folder else base
                for name in list(dirs):
                    if os.path.islink(os.path.join(base, name)) and not symlinks:
                        left_out.append(os.path.join(inner, name))
                        dirs.remove(name)
                found += [os.path.join(inner, n) for n in dirs + sorted(files)]
    return (ctypes.c_char_p * len(found))(*(_bytes(p, "the path") for p in found)), left_out


def _left_out(folder, left_out, skipped):
    """What was left out, as entry names: the paths below the directory they
    were taken from (the engine names them in its working form, with '\\')."""
    if os.sep == "/":
        skipped = [p.replace("\\", "/") for p in skipped]
    return [_entry_name(os.path.relpath(p, folder) if folder and os.path.isabs(p) else p)
            for p in left_out + skipped]


def _entry_name(path):
    """A path as the entry name the engine makes of it: '/' between levels,
    no drive, no leading separators, no '.' or '..' levels."""
    path = os.path.splitdrive(path)[1].replace(os.sep, "/")
    if os.altsep:
        path = path.replace(os.altsep, "/")
    return "/".join(p for p in path.split("/") if p not in ("", ".", ".."))


def _mirror(source, place, symlinks=False):
    """`source` under the name `place`: links to its files (which the engine
    follows) below directories made as its are.  With `symlinks` the engine
    stores links as links: its own links are copied as they are, and its
    files are hard links (copies where the system refuses them)."""
    def link(item, name):
        if not symlinks:
            os.symlink(item, name)
        elif os.path.islink(item):
            os.symlink(os.readlink(item), name)
        else:
            try:
                os.link(item, name)
            except OSError:
                shutil.copy2(item, name)

    os.makedirs(os.path.dirname(place), exist_ok=True)
    source = os.path.abspath(source)
    if not os.path.isdir(source) or os.path.islink(source):
        link(source, place)
        return
    for folder, dirs, files in os.walk(source):
        here = os.path.join(place, os.path.relpath(folder, source))
        os.makedirs(here, exist_ok=True)
        for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            link(os.path.join(folder, name), os.path.join(here, name))
    for folder, dirs, _ in os.walk(source):
        shutil.copystat(folder, os.path.join(place, os.path.relpath(folder, source)))


# --- streaming ------------------------------------------------------------------

class EntryStream(io.RawIOBase):
    """One entry read as it is decoded.  A thread of its own decodes it through
    a handle of its own, a block at a time, into a short queue: at most a few
    blocks are ever held, whatever the entry's size."""

    _BLOCKS = 8

    def __init__(self, path, entry, password, recover=False):
        super().__init__()
        self.entry = entry
        self.name = entry.name
        self._queue = queue.Queue(self._BLOCKS)
        self._stop = threading.Event()
        self._rest = b""
        self._done = False
        self._error = None
        self._h = None
        handle = self._h = _open_handle(path, recover)
        info = B.VxEntryInfo()
        info.size = ctypes.sizeof(info)
        if lib.VxGetEntryInfo(handle, entry.index, ctypes.byref(info)) != B.OK or \
                info.localHeaderOffset != entry.header_offset or info.crc32 != entry.crc:
            self._close_handle()
            raise BadArchive(B.BAD_DATA, "the archive changed since it was listed", entry.name)
        if password is not None:
            lib.VxSetPassword(handle, password)
        self._write = B.WriteProc(self._put)
        _streams.add(self)
        self._thread = threading.Thread(target=self._decode, name=f"vardex {entry.name}", daemon=True)
        self._thread.start()

    def _put(self, _, data, size):
        block = ctypes.string_at(data, size)
        while not self._stop.is_set():
            try:
                self._queue.put(block, timeout=0.1)
                return 1
            except queue.Full:
                continue
        return 0

    def _decode(self):
        status = lib.VxExtractToCallback(self._h, self.entry.index, self._write, None)
        error = None
        if status != B.OK and not self._stop.is_set():
            e = B.VxError()
            e.size = ctypes.sizeof(e)
            lib.VxGetLastError(self._h, ctypes.byref(e))
            error = _error(status, self.entry.name, e.systemError if e.status == status else 0, self.entry.method)
        while not self._stop.is_set():
            try:
                self._queue.put(error, timeout=0.1)  # None: the end
                return
            except queue.Full:
                continue

    def readable(self):
        return True

    def _next(self):
        item = self._queue.get()
        if isinstance(item, bytes):
            return item
        self._done = True
        self._error = item
        return b""

    def read(self, size=-1):
        if self.closed:
            raise ValueError("read from a closed entry stream")
        if size is None or size < 0:
            parts = [self._rest]
            self._rest = b""
            while not self._done:
                parts.append(self._next())
            self._raise()
            return b"".join(parts)
        while len(self._rest) < size and not self._done:
            block = self._next()
            self._rest = self._rest + block if self._rest else block
        data, self._rest = self._rest[:size], self._rest[size:]
        if not data:
            self._raise()
        return data

    def readinto(self, buffer):
        data = self.read(len(buffer))
        buffer[:len(data)] = data
        return len(data)

    def _raise(self):
        if self._error is not None:
            error, self._error = self._error, None
            raise error

    def _close_handle(self):
        if self._h is not None:
            lib.VxClose(self._h)
            self._h = None

    def close(self):
        if self.closed:
            return
        self._stop.set()
        thread = getattr(self, "_thread", None)
        if thread is not None:
            while thread.is_alive():
                try:
                    self._queue.get(timeout=0.05)
                except queue.Empty:
                    pass
            thread.join()
        self._close_handle()
        super().close()


# Streams still open when the interpreter ends are stopped first, so that no
# decoding thread is left inside the library while Python finalizes.
_streams = weakref.WeakSet()


@atexit.register
def _stop_streams():
    for stream in list(_streams):
        stream.close()


# --- the module's functions -----------------------------------------------------

builtin_open = open


def open(path, mode="r", *, password=None, level=3, threads=1, recover=False):  # noqa: A001 - zipfile's habit
    """Opens the archive at `path`: mode "r" reads, "a" changes an existing
    archive (or makes a new one), "w" makes a new one, which replaces
    whatever `path` held only when it is closed without an exception.
    `password` is tried for encrypted entries and used when adding; `level`
    (0 stored, 1-4) is the default of add and writestr; `threads` (1 to 64)
    compress files of up to 4 MiB ahead while the archive is written, and
    decode entries ahead in extract and test (the files, results and
    callbacks are those of one thread).  The last volume of a split set
    (name.zip beside name.z01, ...) or the first piece of one cut in pieces
    (name.zip.001) opens the whole set, for reading only (ReadOnlyArchive
    for a change).  With `recover` (mode "r" only) an archive whose central
    directory is missing or damaged is read from its local headers, in file
    order: each entry's `damage` says whether its data can be read."""
    return Archive(path, mode, password, level, threads, recover)


class _Bare:
    """A handle with no archive behind it, for the calls that write an
    archive of their own with a handle's settings and callbacks."""

    def __init__(self):
        self._h = ctypes.c_void_p()
        status = lib.VxNew(ctypes.byref(self._h))
        if status != B.OK:
            raise _error(status)

    def _error(self, status, method=None):
        return _last_error(self._h, status, method)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        lib.VxClose(self._h)
        return False


def _text_field(text, size, what):
    data = (text or "").encode("utf-8") if isinstance(text or "", str) else bytes(text)
    if len(data) >= size or b"\0" in data:
        raise ValueError(f"{what} holds at most {size - 1} bytes and no zero byte")
    return data


def create_sfx(output, paths, *, title="", message="", directory="", overwrite=False, volumes=0, level=1,
               password=None, threads=1, progress=None, volume=None):
    """Builds the self-extracting archive `output` (which must not exist):
    the extractor program from the stub library beside the engine's, then
    a ZIP archive of `paths` (a path or a list; directories with everything
    below them; entry names are the paths as given), which any ZIP tool
    reads too.  The program shows `title`, shows `message` before it
    extracts, extracts into `directory` when given no -d, and with
    `overwrite` replaces files without asking.  `volumes` 1-4 cuts the
    result into volumes of at most 362,496 / 730,112 / 1,213,952 /
    1,457,664 bytes (output, then .s01, .s02, ...): volume(number, path) is
    called before each, False cancels.  `password` encrypts with the
    traditional ZIP cipher; `level` 0 (stored) to 4; `threads` compress
    ahead.  progress(name, percent) as for add; False cancels (Cancelled).
    The self-extractor (or its set of volumes) appears whole or not at all.
    Returns the names left out (files that could not be read, links to
    directories)."""
    if not isinstance(volumes, int) or not 0 <= volumes <= 4:
        raise ValueError("volumes is 0 (one file) or 1 to 4")
    if not isinstance(level, int) or not 0 <= level <= 4:
        raise ValueError("level is 0 (stored) or 1 (fastest) to 4 (smallest)")
    request = B.SfxDesc()
    request.form = 3
    request.volumeChoice = volumes
    request.stubWord0 = 1 if overwrite else 0
    request.text1 = _text_field(title, B.SfxDesc.text1.size, "the title")
    request.text2 = _text_field(message, B.SfxDesc.text2.size, "the message")
    place = _text_field(os.fsencode(directory) if directory else b"", 256, "the directory")
    ctypes.memmove(request.stubData, place, len(place))
    output = os.fspath(output)
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    paths = [os.fspath(p) for p in paths]
    if not paths:
        raise ValueError("no paths to put in the self-extractor")
    for path in paths:
        if not os.path.lexists(path):
            raise FileError(B.FILE_ERROR, None, path, 2)
    names, left_out = _walk(None, paths)
    shown = os.path.basename(output)
    with _Bare() as bare:
        _check(bare, lib.VxSetLevel(bare._h, level))
        _check(bare, lib.VxSetPassword(bare._h, _bytes(password, "the password")))
        _check(bare, lib.VxSetThreads(bare._h, threads))
        with _Call(bare, progress, skip=True) as call:
            def next_volume(_, number, path):
                def body():
                    name = os.fsdecode(ctypes.string_at(path))
                    if volume is not None and volume(number, name) is False:
                        call.refused = True
                        return 0
                    return 1
                return call._guard(body, 0)

            def cut(_, percent):
                def body():
                    if progress is not None and progress(shown, percent) is False:
                        call.refused = True
                        return 0
                    return 1
                return call._guard(body, 0)

            hears = B.VxSfxCallbacks(ctypes.sizeof(B.VxSfxCallbacks), None, B.NextVolumeProc(next_volume),
                                     B.ProgressProc(cut))
            status = lib.VxCreateSfx(bare._h, _bytes(output, "the path"), names, len(names), ctypes.byref(request),
                                     ctypes.byref(hears))
        if call.refused:
            raise Cancelled(B.CANCELLED, None, call.current)
        if status != B.OK:
            raise _last_error(bare._h, status, entry=output)
    return _left_out(None, left_out, call.skipped)


def is_zipfile(path):
    """True when `path` opens as a ZIP archive."""
    handle = ctypes.c_void_p()
    try:
        name = _bytes(path, "the path")
    except (TypeError, ValueError):
        return False
    if lib.VxOpen(name, ctypes.byref(handle)) != B.OK:
        return False
    lib.VxClose(handle)
    return True
