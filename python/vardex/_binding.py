"""The library and its handle API (include/vxarchive.h) through ctypes.

The records are declared here once, from the header, and checked field by
field against the layout the loaded library reports (VxRecordLayout), so a
library built from another header is refused at import instead of read
wrongly.  ctypes releases the GIL for the length of every call into the
library and takes it again for a callback.
"""
import ctypes
import os
import sys

if os.name == "nt":
    _Library, _FUNCTYPE = ctypes.WinDLL, ctypes.WINFUNCTYPE  # VARDEX_CALL is stdcall on i686
    _NAMES = ("Vardex32.dll",)
else:
    _Library, _FUNCTYPE = ctypes.CDLL, ctypes.CFUNCTYPE
    _NAMES = ("libvardex32.dylib",) if sys.platform == "darwin" else ("libvardex32.so",)

u8, u16, u32, i32, u64, i64 = (ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_int32, ctypes.c_uint64,
                               ctypes.c_int64)
c_str, c_void = ctypes.c_char_p, ctypes.c_void_p

FileNameProc = _FUNCTYPE(i32, c_void, c_str, c_str)
SkipFileProc = _FUNCTYPE(i32, c_void, c_str)
PasswordProc = _FUNCTYPE(i32, c_void, c_void, c_str)  # the buffer is written to: not c_char_p
ProgressProc = _FUNCTYPE(i32, c_void, i32)
ReplaceProc = _FUNCTYPE(i32, c_void, c_void, c_void)
EntryDoneProc = _FUNCTYPE(i32, c_void, u32, u16, i32)
WriteProc = _FUNCTYPE(i32, c_void, c_void, u32)
NextVolumeProc = _FUNCTYPE(i32, c_void, i32, c_void)  # the path buffer is written to: not c_char_p


class VxCallbacks(ctypes.Structure):
    _fields_ = [("size", u32), ("context", c_void), ("fileName", FileNameProc), ("skipFile", SkipFileProc),
                ("password", PasswordProc), ("progress", ProgressProc), ("replace", ReplaceProc),
                ("entryDone", EntryDoneProc)]


class VxEntryInfo(ctypes.Structure):
    _fields_ = [("size", u32), ("index", u32), ("compressedSize", u64), ("uncompressedSize", u64),
                ("localHeaderOffset", u64), ("crc32", u32), ("method", u16), ("flags", u16), ("encrypted", u8),
                ("isDirectory", u8), ("dosDate", u16), ("dosTime", u16), ("reserved", u16), ("unixMode", u32),
                ("modified", i64), ("nameLength", u32), ("name", c_void), ("versionMadeBy", u16),
                ("internalAttributes", u16), ("externalAttributes", u32)]


class VxError(ctypes.Structure):
    _fields_ = [("size", u32), ("status", u16), ("reserved", u16), ("systemError", i32), ("entryName", c_str),
                ("words", c_str)]


class VxSfxCallbacks(ctypes.Structure):
    _fields_ = [("size", u32), ("context", c_void), ("nextVolume", NextVolumeProc), ("progress", ProgressProc)]


class SfxDesc(ctypes.Structure):
    """vardex32.h's packed request for a self-extractor (its layout is the
    classic contract's, which VxRecordLayout does not report)."""
    _pack_ = 1
    _fields_ = [("stubWord0", u32), ("form", i32), ("volumeChoice", i32), ("stubWord3", u32),
                ("stubData", u8 * 772), ("text1", ctypes.c_char * 256), ("text2", ctypes.c_char * 1032)]


assert ctypes.sizeof(SfxDesc) == 2076

# Status codes of vardex32.h, vardex32x.h and vxarchive.h.
OK = 0
FILE_ERROR = 5
OUT_OF_MEMORY = 8
SHORT_WRITE = 101
CANCELLED = 2926
CANNOT_DECRYPT = 9961
CRC_MISMATCH = 9962
CANNOT_CREATE = 9963
BAD_DATA = 9964
NOT_AN_ARCHIVE = 9966
NOTHING_SELECTED = 19906
TOO_MANY_ENTRIES = 19907
BUSY = 19908
BAD_ARGUMENT = 19909
SPLIT_READ_ONLY = 19940
UNSUPPORTED_ENTRY = 19960
CANNOT_CREATE_OUTPUT = 19963

_UNKNOWN = 0xFFFFFFFF

# name: (result, argument types)
_PROTOTYPES = {
    "VxVersion": (c_str, []),
    "VxStatusText": (c_str, [u16]),
    "VxRecordLayout": (u32, [c_str]),
    "VxOpen": (u16, [c_str, ctypes.POINTER(c_void)]),
    "VxOpenRecover": (u16, [c_str, ctypes.POINTER(c_void)]),
    "VxGetEntryDamage": (u16, [c_void, u32, ctypes.POINTER(u16)]),
    "VxNew": (u16, [ctypes.POINTER(c_void)]),
    "VxCreate": (u16, [c_str, ctypes.POINTER(c_void)]),
    "VxClose": (u16, [c_void]),
    "VxSetOptions": (u16, [c_void, u16]),
    "VxSetPassword": (u16, [c_void, c_str]),
    "VxSetInputPath": (u16, [c_void, c_str]),
    "VxSetLevel": (u16, [c_void, i32]),
    "VxSetEncryption": (u16, [c_void, u32]),
    "VxSetMethod": (u16, [c_void, u16]),
    "VxSetThreads": (u16, [c_void, u32]),
    "VxSetSymlinks": (u16, [c_void, i32]),
    "VxSetKeepGoing": (u16, [c_void, i32]),
    "VxGetArchiveComment": (u16, [c_void, ctypes.POINTER(c_void), ctypes.POINTER(u32)]),
    "VxSetComment": (u16, [c_void, c_void, u32]),
    "VxSetCallbacks": (u16, [c_void, ctypes.POINTER(VxCallbacks)]),
    "VxGetEntryCount": (u16, [c_void, ctypes.POINTER(u32)]),
    "VxGetEntryInfo": (u16, [c_void, u32, ctypes.POINTER(VxEntryInfo)]),
    "VxGetEntryInfos": (u16, [c_void, u32, u32, c_void]),
    "VxGetEntryComment": (u16, [c_void, u32, ctypes.POINTER(c_void), ctypes.POINTER(u32)]),
    "VxFindEntry": (u16, [c_void, c_str, ctypes.POINTER(u32)]),
    "VxSelectAll": (u16, [c_void]),
    "VxSelectNone": (u16, [c_void]),
    "VxSelectIndices": (u16, [c_void, ctypes.POINTER(u32), u32]),
    "VxSelectNames": (u16, [c_void, ctypes.POINTER(c_str), u32]),
    "VxExtractTo": (u16, [c_void, c_str]),
    "VxTest": (u16, [c_void]),
    "VxExtractToMemory": (u16, [c_void, u32, c_void, u64, ctypes.POINTER(u64)]),
    "VxExtractToCallback": (u16, [c_void, u32, WriteProc, c_void]),
    "VxAddFiles": (u16, [c_void, ctypes.POINTER(c_str), u32]),
    "VxAddMemory": (u16, [c_void, c_str, c_void, u64]),
    "VxCreateSfx": (u16, [c_void, c_str, ctypes.POINTER(c_str), u32, ctypes.POINTER(SfxDesc),
                          ctypes.POINTER(VxSfxCallbacks)]),
    "VxDelete": (u16, [c_void]),
    "VxGetLastError": (u16, [c_void, ctypes.POINTER(VxError)]),
}


def _find():
    named = os.environ.get("VARDEX_LIBRARY")
    if named:
        return named
    here = os.path.dirname(os.path.abspath(__file__))
    for name in _NAMES:
        path = os.path.join(here, name)
        if os.path.exists(path):
            return path
    raise ImportError(f"vardex: the engine library ({_NAMES[0]}) is not installed beside {here}; "
                      "install the package with pip, or name a built library in VARDEX_LIBRARY")


def _check_layout(lib):
    """Every record field where the library has it, or ImportError."""
    for record in (VxCallbacks, VxEntryInfo, VxError, VxSfxCallbacks):
        wrong = []
        size = lib.VxRecordLayout(record.__name__.encode())
        if size != ctypes.sizeof(record):
            wrong.append(f"size {ctypes.sizeof(record)}, library {size}")
        for field, _ in record._fields_:
            offset = lib.VxRecordLayout(f"{record.__name__}.{field}".encode())
            if offset != getattr(record, field).offset:
                wrong.append(f"{field} at {getattr(record, field).offset}, library "
                             f"{'none' if offset == _UNKNOWN else offset}")
        if wrong:
            raise ImportError(f"vardex: {record.__name__} is declared unlike the library's: " + "; ".join(wrong))


def _unpacker(record):
    """A struct format reading the record's bytes field by field, laid out as
    ctypes lays it out (checked against the library at import)."""
    codes = {u8: "B", u16: "H", u32: "I", i32: "i", u64: "Q", i64: "q",
             c_void: "Q" if ctypes.sizeof(c_void) == 8 else "I"}
    fmt, at = "=", 0
    for name, kind in record._fields_:
        offset = getattr(record, name).offset
        fmt += "x" * (offset - at) + codes[kind]
        at = offset + ctypes.sizeof(kind)
    return fmt + "x" * (ctypes.sizeof(record) - at)


ENTRY_INFO_FORMAT = _unpacker(VxEntryInfo)


def load():
    path = _find()
    lib = _Library(path)
    for name, (result, arguments) in _PROTOTYPES.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise ImportError(f"vardex: {path} lacks {name}; it is older than this package") from None
        function.restype = result
        function.argtypes = arguments
    _check_layout(lib)
    return lib


lib = load()
