#!/usr/bin/env python3
"""vardex test and delete on archives of many small entries, beside unzip -t
and zip -d: processor time (user + system of the child, best of N runs), which
is steadier than wall time on a shared machine.

  test, first damaged   N entries, the first one's data altered (CRC-32 fails)
  test, unsupported     N entries, every one of method 10 (PKWARE DCL Implode)
  delete half           N entries, the half under a/ deleted by the pattern a/*

Usage: bench/cli_scale.py [BUILD_DIR] [RUNS]   (default: build, 7)
"""
import os
import shutil
import struct
import sys
import tempfile
import zipfile


def make(path, count, damage_first=False, method=None):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for i in range(count):
            name = '%s/dir%03d/file%05d.txt' % ('a' if i % 2 == 0 else 'b', i % 100, i)
            z.writestr(name, ('line %d of the file\n' % i) * 5)
    data = bytearray(open(path, 'rb').read())
    if damage_first:
        name_length, extra_length = struct.unpack_from('<HH', data, 26)
        data[30 + name_length + extra_length + 2] ^= 0xFF
    if method is not None:
        at = 0
        while data[at:at + 4] == b'PK\x03\x04':
            struct.pack_into('<H', data, at + 8, method)
            size, = struct.unpack_from('<I', data, at + 18)
            name_length, extra_length = struct.unpack_from('<HH', data, at + 26)
            at += 30 + name_length + extra_length + size
        at, = struct.unpack_from('<I', data, data.rfind(b'PK\x05\x06') + 16)
        while data[at:at + 4] == b'PK\x01\x02':
            struct.pack_into('<H', data, at + 10, method)
            name_length, extra_length, comment_length = struct.unpack_from('<HHH', data, at + 28)
            at += 46 + name_length + extra_length + comment_length
    open(path, 'wb').write(data)


def cpu(command, runs, setup=None):
    best = float('inf')
    for _ in range(runs):
        if setup:
            setup()
        pid = os.fork()
        if pid == 0:
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            os.execvp(command[0], command)
        _, _, usage = os.wait4(pid, 0)
        best = min(best, usage.ru_utime + usage.ru_stime)
    return best


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else 'build')
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    vardex = os.path.join(build, 'vardex')
    work = tempfile.mkdtemp(prefix='vardex-scale-')
    try:
        os.chdir(work)
        print('%-26s %9s %9s %6s' % ('case', 'vardex s', 'peer s', 'ratio'))
        for count in (1000, 4000, 16000):
            make('bad.zip', count, damage_first=True)
            make('unsupported.zip', count, method=10)
            for what, archive in (('test, first damaged', 'bad.zip'), ('test, unsupported', 'unsupported.zip')):
                ours = cpu([vardex, 'test', archive], runs)
                peer = cpu(['unzip', '-t', archive], runs)
                print('%-26s %9.3f %9.3f %6.2f   (unzip -t)' % ('%s %d' % (what, count), ours, peer, ours / peer))
        for count in (1000, 4000, 8000, 16000):
            make('all.zip', count)
            fresh = lambda: shutil.copy('all.zip', 'work.zip')
            ours = cpu([vardex, 'delete', 'work.zip', 'a/*'], runs, fresh)
            peer = cpu(['zip', '-d', 'work.zip', 'a/*'], runs, fresh)
            print('%-26s %9.3f %9.3f %6.2f   (zip -d)' % ('delete half %d' % count, ours, peer, ours / peer))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
