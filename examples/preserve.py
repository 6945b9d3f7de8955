#!/usr/bin/env python3
"""preserve.py: rescue what reads from a folder of old ZIP archives.

    preserve.py FOLDER OUTDIR [--password PW]

Walks FOLDER for ZIP archives, tests every entry of each, extracts the
entries that test whole below OUTDIR (each archive into a directory named
after it), counts the methods, and writes OUTDIR/report.csv: one row for each
entry (archive, entry, method, size, ok, status, message) and one for each
archive that cannot be read at all.  An archive whose central directory is
missing or damaged (cut short in a download, say) is read from its local
headers.
"""
import argparse
import collections
import csv
import os

import vardex


def how_to_read(path):
    """"directory" for a ZIP archive, "local headers" for a file that begins
    as one does but whose central directory cannot be read, None for others."""
    if vardex.is_zipfile(path):
        return "directory"
    try:
        with open(path, "rb") as f:
            return "local headers" if f.read(4) == b"PK\x03\x04" else None
    except OSError:
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("outdir")
    parser.add_argument("--password")
    args = parser.parse_args()

    methods = collections.Counter()
    archives = entries = whole = recovered = 0
    os.makedirs(args.outdir, exist_ok=True)
    with open(os.path.join(args.outdir, "report.csv"), "w", newline="", encoding="utf-8") as report:
        rows = csv.writer(report)
        rows.writerow(["archive", "entry", "method", "size", "ok", "status", "message"])
        for base, dirs, files in os.walk(args.folder):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(base, name)
                how = how_to_read(path)
                if how is None:
                    continue
                archive = os.path.relpath(path, args.folder)
                archives += 1
                recovered += how == "local headers"
                try:
                    with vardex.open(path, password=args.password, recover=how == "local headers") as a:
                        results = a.test()
                        for r in results:
                            methods[r.entry.method_name] += 1
                            rows.writerow([archive, r.name, r.entry.method_name, r.entry.size, r.ok, r.status,
                                           r.message])
                        good = [r.entry for r in results if r.ok]
                        entries += len(results)
                        whole += len(good)
                        if good:
                            a.extract(os.path.join(args.outdir, archive), members=good)
                except vardex.Error as e:
                    rows.writerow([archive, e.entry, "", "", False, e.status, e.message])

    print(f"{archives} archives, {entries} entries, {whole} extracted whole, {entries - whole} not; "
          f"{recovered} read from their local headers")
    for method, count in methods.most_common():
        print(f"  {method:<12} {count}")


if __name__ == "__main__":
    main()
