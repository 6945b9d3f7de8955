"""Reads the sealed configuration blocks of a self-extracting archive on its
own, from the layout alone, as an independent judge of the library's sealing.

usage: sfx_seal.py FILE [TRAILER]   prints: files-count archive-length recorded computed
                                           recorded-seal computed-seal (SHA-256, hex)
       sfx_seal.py --scramble HEX   prints the scrambled bytes in hex
"""
import hashlib
import sys
import zipfile

FIRST = bytes([0x4B, 0x6F, 0x72, 0x76, 0x61, 0x6C, 0x21, 0x9E, 0x03, 0xD7, 0x58, 0xA2, 0x11, 0xF0, 0x3C, 0x8D,
               0x66, 0xB9, 0x27, 0xE4, 0x7A, 0x05, 0xC3, 0x94, 0x5F, 0x1E, 0xAB, 0x70, 0xDA, 0x32, 0x89, 0x4D])
SECOND = bytes([0x56, 0x61, 0x72, 0x64, 0x65, 0x78, 0x13, 0xC1, 0x7F, 0x2A, 0xE9, 0x84, 0x35, 0x0B, 0xD2, 0x6E,
                0x99, 0x40, 0xF7, 0x1B, 0xA6, 0x5D, 0xCE, 0x08, 0x73, 0xB1, 0x2F, 0xE0, 0x47, 0x9A, 0x15, 0xBC])
SIZES = (3556, 1599, 1812)
COUNT_AT = (127, 383, 1087, 863)
LENGTH_AT = (799, 511, 1023, 255)
CHECKSUM_AT = (767, 1215, 319, 991)
PLACEHOLDER = (0x32, 0x31, 0x2E, 0x34)
SEAL_AT = 1280


def keys():
    first, second = bytearray(FIRST), bytearray(SECOND)
    for i in range(32):
        j = 31 - i
        old = second[i]
        first[j] ^= old
        second[i] = (first[j] + old) & 0xFF
    return first, second


def scramble(data):
    first, second = keys()
    n = len(data)
    return bytes((((data[n - 1 - i] ^ ((n - 1 - i) & 0xFF)) ^ first[i % 32]) - second[i % 32]) & 0xFF
                 for i in range(n))


def unscramble(data):
    first, second = keys()
    n = len(data)
    out = bytearray(n)
    for i in range(n):
        j = n - 1 - i
        out[j] = (((data[i] + second[i % 32]) & 0xFF) ^ first[i % 32]) ^ (j & 0xFF)
    return bytes(out)


def signed_term(byte, shift):
    # Each byte counts as a signed 8-bit number widened with its sign.
    return ((byte - 256 if byte >= 128 else byte) << shift) & 0xFFFFFFFF


def checksum(data, value):
    for k in range(0, len(data) - len(data) % 4, 4):
        word = 0
        for i in range(4):
            word |= signed_term(data[k + i], 8 * i)
        value ^= word
    return value


def value_at(block, positions):
    return (block[positions[0]] << 24) | (block[positions[1]] << 16) | (block[positions[2]] << 8) | block[positions[3]]


def seal(path, trailer):
    data = open(path, "rb").read()
    head_end = min(i.header_offset for i in zipfile.ZipFile(path).infolist())
    head = head_end - trailer
    start = head - sum(SIZES)
    blocks, at = [], start
    for size in SIZES:
        blocks.append(bytearray(unscramble(data[at:at + size])))
        at += size
    b = blocks[1]
    recorded = value_at(b, CHECKSUM_AT)
    for pos, byte in zip(CHECKSUM_AT, PLACEHOLDER):
        b[pos] = byte
    value = 0x0072006E
    for block in blocks:
        value = checksum(block, value)
    for lo, hi in ((0, start), (head_end, len(data))):
        for piece in range(lo, hi, 16384):
            value = checksum(data[piece:min(piece + 16384, hi)], value)
    # The seal: SHA-256 over the file with the plain blocks in place, the
    # checksum positions holding their placeholders and the seal field zero.
    recorded_seal = bytes(b[SEAL_AT:SEAL_AT + 32])
    b[SEAL_AT:SEAL_AT + 32] = bytes(32)
    end = start + sum(SIZES)
    computed_seal = hashlib.sha256(data[:start] + b"".join(blocks) + data[end:]).hexdigest()
    print(value_at(b, COUNT_AT), value_at(b, LENGTH_AT), recorded, value, recorded_seal.hex(), computed_seal)


if __name__ == "__main__":
    if sys.argv[1] == "--scramble":
        print(scramble(bytes.fromhex(sys.argv[2])).hex())
    else:
        seal(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 0)
