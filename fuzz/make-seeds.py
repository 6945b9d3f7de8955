#!/usr/bin/env python3
"""Writes small seed corpora for the fuzz targets into OUTDIR/<target>/.

Seeds are cut from the fixture archives (made by independent encoders) and
generated with zlib, zipfile and, when present, 7z; nothing here is committed.
usage: make-seeds.py FIXTURES_DIR OUTDIR
"""
import bz2
import hashlib
import io
import lzma
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib


def entries(path):
    """(info, compressed bytes) for every entry of an archive."""
    with open(path, 'rb') as f:
        raw = f.read()
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            at = info.header_offset
            name_len, extra_len = struct.unpack_from('<HH', raw, at + 26)
            start = at + 30 + name_len + extra_len
            yield info, raw[start:start + info.compress_size]


def save(outdir, target, data):
    d = os.path.join(outdir, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, hashlib.sha1(data).hexdigest()[:16]), 'wb') as f:
        f.write(data)


def sizes_header(first, usize):
    return bytes([first]) + struct.pack('<H', min(usize // 4 + 1, 0xFFFF))


def zip_with(entries_):
    """An archive of (name, method, flags, crc, data, usize) entries, written by hand
    so that any method can be wrapped."""
    out = io.BytesIO()
    central = io.BytesIO()
    for name, method, flags, crc, data, usize in entries_:
        offset = out.tell()
        n = name.encode()
        out.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, flags, method, 0, 0x21, crc, len(data), usize,
                              len(n), 0) + n + data)
        central.write(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 10, 10, flags, method, 0, 0x21, crc,
                                  len(data), usize, len(n), 0, 0, 0, 0, 0x20, offset) + n)
    c = central.getvalue()
    out.write(c)
    out.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries_), len(entries_), len(c),
                          out.tell() - len(c), 0))
    return out.getvalue()


def main():
    fixtures, outdir = sys.argv[1], sys.argv[2]
    legacy = os.path.join(fixtures, 'legacy')
    texts = [b'', b'a', b'abababababababab', b'The quick brown fox jumps over the lazy dog. ' * 20,
             bytes(range(256)) * 3, bytes(300)]

    for name in sorted(os.listdir(legacy)) if os.path.isdir(legacy) else []:
        if not name.endswith('.zip'):
            continue
        path = os.path.join(legacy, name)
        small = []
        for info, data in entries(path):
            m = info.compress_type
            for cut in (64, 400, 2000):
                part = data[:cut]
                if m == 1:
                    save(outdir, 'unshrink_fuzz', part)
                elif 2 <= m <= 5:
                    save(outdir, 'unreduce_fuzz', sizes_header(m - 2, info.file_size) + part)
                elif m == 6:
                    save(outdir, 'explode_fuzz', sizes_header(info.flag_bits & 6, info.file_size) + part)
            if m != 0:
                part = data[:600]
                small.append((info.filename, m, info.flag_bits, info.CRC, part, min(info.file_size, 4 * len(part))))
        save(outdir, 'archive_fuzz', zip_with(small))
        save(outdir, 'archive_fuzz', zip_with([('dir/' + n, m, f, c, d, u) for n, m, f, c, d, u in small[:1]]))

    for t in texts:
        for level, strategy in ((0, zlib.Z_DEFAULT_STRATEGY), (6, zlib.Z_FIXED), (9, zlib.Z_DEFAULT_STRATEGY)):
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
            packed = c.compress(t) + c.flush()
            save(outdir, 'inflate_fuzz', packed)
            save(outdir, 'inflate_differential_fuzz', packed)
        save(outdir, 'deflate_roundtrip_fuzz', t)

    # Deflate64 as 7-Zip writes it (when 7z is here) and from the fixture.
    d64 = [os.path.join(fixtures, 'methods', 'deflate64-far-matches.zip')]
    if shutil.which('7z'):
        with tempfile.TemporaryDirectory() as tmp:
            for i, t in enumerate(texts[1:]):
                with open(os.path.join(tmp, 'f%d' % i), 'wb') as f:
                    f.write(t)
            made = os.path.join(tmp, 'd64.zip')
            if subprocess.run(['7z', 'a', '-tzip', '-mm=Deflate64', made, os.path.join(tmp, 'f*')],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                with open(made, 'rb') as f:
                    kept = os.path.join(outdir, 'd64.zip')
                    with open(kept, 'wb') as g:
                        g.write(f.read())
                d64.append(kept)
    for path in d64:
        if os.path.exists(path):
            for info, data in entries(path):
                if info.compress_type == 9:
                    save(outdir, 'inflate64_fuzz', data[:4000])
    kept = os.path.join(outdir, 'd64.zip')
    if os.path.exists(kept):
        os.remove(kept)

    # The library-backed methods: pick byte, declared size / 4, stream.
    def library_seed(pick, usize, stream):
        save(outdir, 'library_decoders_fuzz', bytes([pick]) + struct.pack('<H', min(usize // 4 + 1, 0xFFFF)) + stream)

    for t in texts:
        library_seed(0, len(t), bz2.compress(t))
        raw = lzma.LZMACompressor(lzma.FORMAT_RAW, filters=[{'id': lzma.FILTER_LZMA1}])
        stream = raw.compress(t) + raw.flush()
        props = lzma._encode_filter_properties({'id': lzma.FILTER_LZMA1})
        library_seed(2, len(t), bytes([9, 20, len(props), 0]) + props + stream)
        library_seed(4, len(t), lzma.compress(t, lzma.FORMAT_XZ))
        if shutil.which('zstd'):
            z = subprocess.run(['zstd', '-q', '-c'], input=t, stdout=subprocess.PIPE).stdout
            library_seed(3, len(t), z)

    # PPMd: declared size, then the entry's data, from the fixture (made by
    # 7-Zip) and, when 7z is here, with the orders and both restorations.
    ppmd = [os.path.join(fixtures, 'ppmd', 'ppmd.zip')]
    with tempfile.TemporaryDirectory() as tmp:
        if shutil.which('7z'):
            for i, t in enumerate(texts[1:]):
                with open(os.path.join(tmp, 'f%d' % i), 'wb') as f:
                    f.write(t)
            # Four letters at random: 48,000 of them fill a 1 MiB model of
            # order 16 several times over, in a stream short enough to fuzz.
            rng = random.Random(98)
            with open(os.path.join(tmp, 'g0'), 'w') as f:
                f.write(''.join(rng.choice('acgt') for _ in range(48000)))
            for files, options in (('f*', ['-mo=2', '-mx=5']), ('f*', ['-mo=16', '-mx=9']),
                                   ('g0', ['-mo=16', '-mx=5', '-mmem=1m']), ('g0', ['-mo=16', '-mx=9', '-mmem=1m'])):
                made = os.path.join(tmp, 'p%s%s.zip' % (files[0], ''.join(options)))
                if subprocess.run(['7z', 'a', '-tzip', '-mm=PPMd', made, os.path.join(tmp, files)] + options,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                    ppmd.append(made)
        for path in ppmd:
            if os.path.exists(path):
                for info, data in entries(path):
                    if info.compress_type == 98 and info.file_size <= 0xFFFF:
                        save(outdir, 'ppmd_fuzz', struct.pack('<H', info.file_size) + data)
        if os.path.exists(ppmd[0]):
            with open(ppmd[0], 'rb') as f:
                save(outdir, 'archive_fuzz', f.read())

    # Wildcard patterns: flags byte (bit 0 ignores case), pattern, zero, name.
    for fold, pattern, name in ((0, b'*.txt', b'dir/a.txt'), (1, b'[a-c]?*.[!t]XT', b'B\xc3\xa9x.bxt'),
                                (0, b'[]x]*[^a-]', b']yz-'), (0, b'a[bc', b'a[bc'), (1, b'**/?', b'a/b/\xe2\x82\xac')):
        save(outdir, 'patterns_fuzz', bytes([fold]) + pattern + b'\0' + name)

    for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, 'w', method) as z:
            z.writestr('a.txt', texts[3])
            z.writestr('sub/b.bin', texts[4])
            z.writestr('sub/', b'')
            z.comment = b'seed'
        save(outdir, 'archive_fuzz', buf.getvalue())

    # Names that try to leave the output directory; odd lengths use paths.
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w') as z:
        for name in ('../up.txt', 'a/../../up2.txt', '/abs.txt', 'C:/drive.txt', '\\\\srv\\share\\unc.txt'):
            z.writestr(name, b'x')
    data = buf.getvalue()
    save(outdir, 'archive_fuzz', data + (b'' if len(data) % 2 else b'\0'))

    # Zip64: every size in the 0x0001 field with data descriptors, a Zip64
    # end record and locator, and the same behind a stub whose offsets were
    # not adjusted.  The target reads them with modern formats on when the
    # input's length has bit 1 set, so each is saved in both lengths.
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
        with z.open('a.txt', 'w', force_zip64=True) as f:
            f.write(texts[3])
        z.writestr('b.bin', texts[4])
    data = buf.getvalue()
    end = data.rfind(b'PK\x05\x06')
    central = int.from_bytes(data[end + 16:end + 20], 'little')
    size = int.from_bytes(data[end + 12:end + 16], 'little')
    zip64_end = data[:central + size] + struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 2, 2, size, central) + \
        struct.pack('<IIQI', 0x07064b50, 0, central + size, 1) + data[end:end + 8] + b'\xff' * 12 + b'\0\0'
    for seed in (data, zip64_end, b'STUB' * 25 + zip64_end):
        for pad in (b'', b'\0', b'\0\0', b'\0\0\0'):
            if (len(seed) + len(pad)) % 4 in (2, 3):
                save(outdir, 'archive_fuzz', seed + pad)

    # Split sets: the target cuts an input that starts with the spanning
    # signature into volumes of 64 << ((length >> 2) & 3) bytes, the last one
    # named .zip; each offset counts on its own volume, as zip -s writes them.
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('a.txt', texts[3][:2000])
        z.writestr('b.bin', bytes(range(200)), zipfile.ZIP_STORED)
    for volume_bits in range(4):
        save(outdir, 'archive_fuzz', spanned(buf.getvalue(), volume_bits))


    # Archives read from their local headers: entries with data descriptors
    # (written to a stream that cannot seek), stored and deflated, whole and
    # cut short, and one behind garbage.
    class Stream(io.RawIOBase):
        def __init__(self):
            self.data = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.data += b
            return len(b)

    stream = Stream()
    with zipfile.ZipFile(stream, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('a.txt', texts[3])
        z.writestr(zipfile.ZipInfo('s.bin'), b'PK\x07\x08' + texts[4][:200], zipfile.ZIP_STORED)
        z.writestr('sub/', b'')
    data = bytes(stream.data)
    for seed in (data, data[:len(data) * 2 // 3], data[:data.rfind(b'PK\x01\x02')], b'junk' * 9 + data):
        save(outdir, 'recover_fuzz', seed)


def spanned(data, volume_bits):
    """The archive as a split set's volumes put one after the other, with a
    length whose bits 1 (modern formats) and 2-3 (volume size) say so."""
    volume = 64 << volume_bits
    end = data.rfind(b'PK\x05\x06')
    count, central = struct.unpack_from('<HII', data, end + 10)[0], struct.unpack_from('<I', data, end + 16)[0]
    # Unused bytes in front of the directory keep the end record whole in the
    # last volume, as writers keep it.
    for fill in range(4 * volume):
        length = 4 + len(data) + fill
        if length % 16 in (2 | volume_bits << 2, 3 | volume_bits << 2) and \
                4 + fill + end >= (length - 1) // volume * volume:
            break
    blob = bytearray(b'PK\x07\x08' + data[:central] + b'\0' * fill + data[central:])
    end += 4 + fill
    central += 4 + fill
    at = central
    for _ in range(count):
        offset = struct.unpack_from('<I', blob, at + 42)[0] + 4
        struct.pack_into('<HH', blob, at + 34, offset // volume, 0)
        struct.pack_into('<I', blob, at + 42, offset % volume)
        name, extra, comment = struct.unpack_from('<HHH', blob, at + 28)
        at += 46 + name + extra + comment
    struct.pack_into('<HH', blob, end + 4, (len(blob) - 1) // volume, central // volume)
    struct.pack_into('<I', blob, end + 16, central % volume)
    return bytes(blob)


if __name__ == '__main__':
    main()
