"""vardex: ZIP archives through the Vardex engine, read as zipfile reads them,
and every method zipfile cannot read (Shrunk, Reduced, Imploded and more).

    import vardex
    with vardex.open("old.zip") as a:
        for e in a:
            print(e.name, e.method_name, e.size)
        data = a.read("dir/f.txt")
        with a.open("big.bin") as f:
            block = f.read(65536)
        a.extract("out")
        for r in a.test():
            print(r.name, r.ok, r.message)
    with vardex.open("new.zip", "w") as a:
        a.add("path/or/dir")
        a.writestr("name.txt", b"bytes")
        a.comment = b"the archive's comment"
    with vardex.open("damaged.zip", recover=True) as a:   # from its local headers
        a.extract("out", members=[e for e in a if not e.damage])
    vardex.create_sfx("pack.sfx", ["dir"], title="My files")

Failures raise vardex.Error (with .status, .message, .entry, .errno) or one
of its kinds: BadArchive, BadPassword, UnsupportedMethod, CRCError,
NoSuchEntry, FileError, Cancelled, ReadOnlyArchive.  The engine's calls run without the GIL, so archives
open in several threads work at once.
"""
from ._archive import (METHOD_NAMES, WRITE_METHODS, Archive, BadArchive, BadPassword, Cancelled, CRCError, Entry,
                       EntryStream, Error, FileError, NoSuchEntry, ReadOnlyArchive, TestResult, UnsupportedMethod,
                       create_sfx, is_zipfile, open, status_text)
from ._binding import lib as _lib

__version__ = _lib.VxVersion().decode()
library_version = __version__

__all__ = ["open", "is_zipfile", "create_sfx", "Archive", "Entry", "EntryStream", "TestResult", "Error",
           "BadArchive", "BadPassword", "UnsupportedMethod", "CRCError", "NoSuchEntry", "FileError", "Cancelled",
           "ReadOnlyArchive", "METHOD_NAMES", "WRITE_METHODS", "status_text"]
