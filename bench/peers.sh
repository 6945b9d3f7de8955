#!/usr/bin/env bash
# vardex beside unzip, 7z, bsdtar, zip and libdeflate on one corpus built from
# system files (about 24 MB of C headers, 24 MB of ELF binaries, 8 MB of
# random bytes, plus 20,000 small files).  Every figure is the best of three
# runs: wall time, processor time (user + system, steadier than wall time on a
# shared machine) and the largest peak resident memory of the three.  The
# ratios compare processor times.  The run ends with a table of the
# performance goals, one line each: vardex's figure, the peer's, the ratio,
# the goal and whether it is met.
# Usage: bench/peers.sh [BUILD_DIR] [WORK_DIR] [JOB...]
#   BUILD_DIR  a build with -DVARDEX_BENCH=ON (default: build)
#   WORK_DIR   where the corpus is built and kept (default: a temporary one)
#   JOB        inflate, extract, levels, small, append, memory (default: all)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
vardex=$build/vardex
if [ -n "${2:-}" ]; then work=$2; mkdir -p "$work"; else work=$(mktemp -d); trap 'rm -rf "$work"' EXIT; fi
work=$(cd "$work" && pwd)
shift $(($# < 2 ? $# : 2))
jobs=" ${*:-inflate extract levels small append memory} "
want() { [[ $jobs == *" $1 "* ]]; }
python3 "$here/make_corpus.py" "$work"
cd "$work"
corpus_bytes=$(du -s --bytes corpus | cut -f1)

# measure OUT CMD...: runs CMD (output discarded) and writes "peak-KiB
# user-seconds system-seconds wall-seconds" to OUT: the peak as
# /usr/bin/time reports it, the processor times from what the system reports
# for the run, to the microsecond (/usr/bin/time gives them only to the
# hundredth), and the wall time from the child's start to its end (the
# wrapper's own start-up is not the command's).
measure() {
  python3 -c '
import os, subprocess, sys, time
out, command = sys.argv[1], sys.argv[2:]
start = time.monotonic()
child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", out + ".peak"] + command,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, status, use = os.wait4(child.pid, 0)
wall = time.monotonic() - start
with open(out + ".peak") as f:
    peak = f.read().split()[-1]
with open(out, "w") as f:
    f.write("%s %.4f %.4f %.4f\n" % (peak, use.ru_utime, use.ru_stime, wall))
sys.exit(os.waitstatus_to_exitcode(status))
' "$@"
}

# best CMD...: runs CMD three times (after `prep`, untimed) and prints
# "wall-seconds cpu-seconds peak-KiB": the best wall and processor times and
# the largest peak.
prep() { :; }
best() {
  local w="" c="" m=0 s e t u
  for _ in 1 2 3; do
    prep
    measure mem.txt "$@" || { echo "failed: $*" >&2; return 1; }
    read -r k us sy wall < <(tail -1 mem.txt)
    t=$(awk -v w="$wall" 'BEGIN { printf "%.3f", w }')
    u=$(awk -v a="$us" -v b="$sy" 'BEGIN { printf "%.3f", a + b }')
    if [ -z "$w" ] || awk -v t="$t" -v b="$w" 'BEGIN { exit !(t < b) }'; then w=$t; fi
    if [ -z "$c" ] || awk -v t="$u" -v b="$c" 'BEGIN { exit !(t < b) }'; then c=$u; fi
    [ "$k" -gt "$m" ] && m=$k
  done
  echo "$w $c $m"
}
row() { printf '  %-28s %8.3f s wall %7.3f s cpu %8d KiB' "$1" "$2" "$3" "$4"; [ -n "${5:-}" ] && printf '   %s' "$5"; echo; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
share() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

# The goals table: goal NAME OURS PEER RATIO LIMIT where LIMIT is "<= x" or
# ">= x" and says what RATIO must be.
goals=()
goal() {
  local met
  met=$(awk -v r="$4" -v op="${5%% *}" -v x="${5##* }" \
    'BEGIN { if (r == "-") print "-"; else if (op == "<=") print (r <= x ? "yes" : "no"); else print (r >= x ? "yes" : "no") }')
  goals+=("| $1 | $2 | $3 | $4 | $5 | $met |")
}
# The largest peak memory of vardex in each job, for the memory goal.
peaks=()
peak() { peaks+=("$1 $2"); }
# Options that exist only in some builds: one thread for extraction.
one_thread=()
"$vardex" extract --help 2>&1 | grep -q -- '--threads' && one_thread=(--threads 1)

echo "corpus: $corpus_bytes bytes in $(find corpus -type f | wc -l) files"

if want inflate; then
# One entry of 60 MB: 30 MB of C headers and 30 MB of ELF binaries from the
# corpus (taken again from the start where it has fewer), deflated once by
# zlib at level 6 into both a zip and a gzip file, so every decoder reads the
# same stream.
echo "decode and check one 60 MB Deflate entry:"
python3 - <<'PY'
import glob, gzip, os, zipfile, zlib
def take(pattern, n):
    files = sorted(p for p in glob.glob(pattern, recursive=True) if os.path.isfile(p))
    out = bytearray()
    while len(out) < n:
        for p in files:
            with open(p, "rb") as f:
                out += f.read()
            if len(out) >= n:
                break
    return bytes(out[:n])
data = take("corpus/headers/**/*", 30_000_000) + take("corpus/elf/**/*", 30_000_000)
if not os.path.exists("one.zip"):
    with zipfile.ZipFile("one.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.writestr("one.bin", data)
if not os.path.exists("one.gz"):
    with open("one.gz", "wb") as f:
        f.write(gzip.compress(data, compresslevel=6, mtime=0))
PY
prep() { :; }
read -r wv tv mv < <(best "$vardex" test -q one.zip); row "vardex test" "$wv" "$tv" "$mv"; peak inflate "$mv"
read -r w t m < <(best libdeflate-gunzip -c one.gz); row libdeflate-gunzip "$w" "$t" "$m" "vardex/libdeflate $(ratio "$tv" "$t")"
read -r wg tg mg < <(best gzip -d -c one.gz); row "gzip -d" "$wg" "$tg" "$mg" "vardex/gzip $(ratio "$tv" "$tg")"
goal "decode + CRC of one 60 MB entry, cpu" "$tv s" "libdeflate-gunzip $t s (gzip -d $tg)" "$(ratio "$tv" "$t")" "<= 1.1"
fi

if want extract; then
echo "extract a zip -6 archive of the corpus:"
rm -f peer.zip && zip -q -r -6 peer.zip corpus
fresh() { rm -rf out && mkdir out && sync; }
prep() { fresh; }
read -r wv tv mv < <(best "$vardex" extract -q "${one_thread[@]}" peer.zip -d out --paths --overwrite); row "vardex${one_thread:+ --threads 1}" "$wv" "$tv" "$mv"; peak extract "$mv"
fastest=""; fastest_t=""
for peer in unzip 7z bsdtar; do
  case $peer in
    unzip) read -r w t m < <(best unzip -q -o peer.zip -d out) ;;
    7z) read -r w t m < <(best 7z x -y -oout peer.zip) ;;
    bsdtar) read -r w t m < <(best bsdtar -xf peer.zip -C out) ;;
  esac
  row "$peer" "$w" "$t" "$m" "vardex/$peer $(ratio "$tv" "$t")"
  if [ -z "$fastest_t" ] || smaller "$t" "$fastest_t"; then fastest=$peer; fastest_t=$t; fi
done
goal "extract the 56 MB corpus, 1 thread, cpu" "$tv s" "$fastest $fastest_t s" "$(ratio "$tv" "$fastest_t")" "<= 1.0"
if [ ${#one_thread[@]} -gt 0 ]; then
  read -r w2 t2 m2 < <(best "$vardex" extract -q --threads 2 peer.zip -d out --paths --overwrite); row "vardex --threads 2" "$w2" "$t2" "$m2" "wall beside 1 thread $(ratio "$w2" "$wv")"; peak "extract, 2 threads" "$m2"
  goal "extract the corpus, wall on 2 threads / 1 thread" "$w2 s" "1 thread $wv s" "$(ratio "$w2" "$wv")" "<= 0.70"
fi
fi

if want levels; then
# One thread for vardex, so that its processor time compares with zip's
# single-threaded one; the archive's size over the corpus is the ratio.
echo "add the corpus (level n beside zip at the matching level, one thread):"
prep() { rm -f new.zip new.7z; }
zl=(0 4 5 6 9)
for l in 1 2 3 4; do
  read -r wv tv mv < <(best "$vardex" add -q new.zip --level "$l" --threads 1 corpus); sv=$(stat -c %s new.zip)
  row "vardex --level $l" "$wv" "$tv" "$mv" "ratio $(share "$sv" "$corpus_bytes")"; peak "add, level $l" "$mv"
  read -r w t m < <(best zip -q -r "-${zl[$l]}" new.zip corpus); s=$(stat -c %s new.zip)
  row "zip -${zl[$l]}" "$w" "$t" "$m" "ratio $(share "$s" "$corpus_bytes"), vardex speed $(ratio "$t" "$tv")x zip's"
  goal "level $l beside zip -${zl[$l]}: zip's cpu / ours (sizes $(share "$sv" "$corpus_bytes") / $(share "$s" "$corpus_bytes"))" "$tv s" "zip $t s" "$(ratio "$t" "$tv")" ">= 1.5"
done
read -r w t m < <(best 7z a -tzip -mx5 new.zip corpus); row "7z -tzip -mx5 (both cores)" "$w" "$t" "$m" "ratio $(share "$(stat -c %s new.zip)" "$corpus_bytes")"
fi

if want small; then
echo "20,000 small files:"
prep() { rm -f small.zip; }
read -r wv tv mv < <(best "$vardex" add -q small.zip small); row "vardex add" "$wv" "$tv" "$mv"; peak "add small files" "$mv"
read -r w1 t1 m1 < <(best "$vardex" add -q --threads 1 small.zip small); row "vardex add --threads 1" "$w1" "$t1" "$m1"; peak "add small files, 1 thread" "$m1"
read -r w t m < <(best zip -q -r -6 small.zip small); row "zip -r" "$w" "$t" "$m" "vardex/zip $(ratio "$tv" "$t"), on 1 thread $(ratio "$t1" "$t")"
goal "add 20,000 small files, 1 thread, cpu" "$t1 s" "zip -r $t s" "$(ratio "$t1" "$t")" "<= 1.0"
cp small.zip small.peer.zip
prep() { rm -rf out && mkdir out; }
read -r wv tv mv < <(best "$vardex" extract -q "${one_thread[@]}" small.peer.zip -d out --paths --overwrite); row "vardex extract" "$wv" "$tv" "$mv"; peak "extract small files" "$mv"
read -r w t m < <(best unzip -q -o small.peer.zip -d out); row "unzip" "$w" "$t" "$m" "vardex/unzip $(ratio "$tv" "$t")"
goal "extract 20,000 small files, cpu" "$tv s" "unzip $t s" "$(ratio "$tv" "$t")" "<= 0.8"
rm -f small.zip && "$vardex" add small.zip small >/dev/null && cp small.zip small.orig
victim=$(cd small && ls d050 | head -1)
prep() { cp small.orig small.zip; }
read -r wv tv mv < <(best "$vardex" delete -q small.zip "small/d050/$victim"); row "vardex delete 1" "$wv" "$tv" "$mv"; peak "delete 1 of 20,000" "$mv"
read -r w t m < <(best zip -q -d small.zip "small/d050/$victim"); row "zip -d 1" "$w" "$t" "$m" "vardex/zip $(ratio "$tv" "$t")"
fi

if want append; then
echo "add one file to the corpus archive:"
echo "one more file" > extra.txt
rm -f big.zip && "$vardex" add big.zip corpus >/dev/null && cp big.zip big.orig
prep() { cp big.orig big.zip; }
read -r wv tv mv < <(best "$vardex" add -q big.zip extra.txt); row "vardex add" "$wv" "$tv" "$mv"; peak "add one file to the corpus archive" "$mv"
read -r w t m < <(best zip -q big.zip extra.txt); row "zip" "$w" "$t" "$m" "vardex/zip $(ratio "$tv" "$t")"
fi

if want memory && [ -x "$build/bench/deflate_bench" ]; then
  echo "in memory, MB/s per level beside zlib and libdeflate (deflate_bench):"
  find corpus/headers -type f | LC_ALL=C sort | xargs cat > headers.cat
  find corpus/elf -type f | LC_ALL=C sort | xargs cat > elf.cat
  "$build/bench/deflate_bench" headers.cat elf.cat corpus/random.bin
fi

for p in "${peaks[@]}"; do
  kib=${p##* }
  goal "peak MiB (in the ratio column): ${p% *}" "$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }') MiB" "-" "$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')" "<= 64"
done
if [ ${#goals[@]} -gt 0 ]; then
  echo
  echo "goals (cpu: user + system seconds, best of three; ratio: vardex / peer unless the goal says otherwise):"
  echo "| goal | vardex | peer | ratio | goal | met |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${goals[@]}"
fi
