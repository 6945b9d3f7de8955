#!/usr/bin/env python3
"""Checks that no engine file includes a header of a layer above its own.

The layers, from the bottom (a file may include its own layer and those
below it):

  0  platform/, common/                       the operating system, texts
  1  codecs/, format/                          the decoders and the compressor with their
                                               streams, CRC-32, the cipher; the ZIP format alone
  2  api/                                      engine state, settings, masks, paths, names
  3  crypt/                                    the password step
  4  archive/                                  open, close, entry lists, the rewrite
  5  extract/, update/                         operations
  6  sfx/                                      self-extractor creation (builds on update)
  7  exports/, handles/                        the exported C functions: the classic
                                               exports and the handle API

A file's layer is its directory's, the first directory below src/; a file
in no listed directory is reported.  The codecs build as a library of their
own: a file in codecs/ includes nothing but codecs/ headers.  The command line (cli/) is a host: it includes
the public headers only.
Prints every arrow that points up and exits 1 when there is one.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# The layer of each directory below src/.
LAYERS = {
    "platform": 0,
    "common": 0,
    "codecs": 1,
    "format": 1,
    "api": 2,
    "crypt": 3,
    "archive": 4,
    "extract": 5,
    "update": 5,
    "sfx": 6,
    "exports": 7,
    "handles": 7,
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(rel):
    directory, slash, _ = rel.partition("/")
    return LAYERS.get(directory) if slash else None


def main():
    src = ROOT / "src"
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        rel = path.relative_to(src).as_posix()
        own = layer_of(rel)
        if own is None:
            problems.append(f"{rel}: in no layer (add it to {pathlib.Path(__file__).name})")
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if not (src / target).exists():
                continue  # a public header (vardex32.h) or a file beside it
            theirs = layer_of(target)
            if theirs is not None and theirs > own:
                problems.append(f"src/{rel} (layer {own}) includes {target} (layer {theirs})")
            elif rel.startswith("codecs/") and not target.startswith("codecs/"):
                problems.append(f"src/{rel} includes {target}: the codecs include nothing outside codecs/")
    for path in sorted((ROOT / "cli").glob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if not (ROOT / "cli" / target).exists() and not (ROOT / "include" / target).exists():
                problems.append(f"cli/{path.name} includes {target}: the command line uses the public headers only")
    for line in problems:
        print(line)
    if problems:
        print(f"{len(problems)} include(s) against the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
