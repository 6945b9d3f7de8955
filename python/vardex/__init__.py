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

Failures raise vardex.Error (with .status, .message, .entry) or one of its
kinds: BadArchive, BadPassword, UnsupportedMethod, CRCError, NoSuchEntry,
FileError, Cancelled.  The engine's calls run without the GIL, so archives
open in several threads work at once.
"""
from ._archive import (METHOD_NAMES, Archive, BadArchive, BadPassword, Cancelled, CRCError, Entry, EntryStream,
                       Error, FileError, NoSuchEntry, TestResult, UnsupportedMethod, is_zipfile, open, status_text)
from ._binding import lib as _lib

__version__ = _lib.VxVersion().decode()
library_version = __version__

__all__ = ["open", "is_zipfile", "Archive", "Entry", "EntryStream", "TestResult", "Error", "BadArchive",
           "BadPassword", "UnsupportedMethod", "CRCError", "NoSuchEntry", "FileError", "Cancelled", "METHOD_NAMES",
           "status_text"]
