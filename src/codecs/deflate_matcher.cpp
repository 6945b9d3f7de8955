// Match finding: the front half of the compressor.
//
// The source is read into a 64 KiB window made of two 32 KiB halves.  Every
// position's next three bytes are hashed (15 bits); `head` holds the most
// recent position of each hash and `prev` links each position to the previous
// one with the same hash, so a chain walks back through earlier candidates
// for a match.  Lazy evaluation: a match found at one position is kept
// pending while the next position is searched for a longer one; only then is
// the pending match (or a literal) recorded for the block.
//
// Invariants:
//  - at least 262 bytes (the longest match plus a hashed string) are ahead
//    of the position while input remains, so a match never runs past the
//    data; near the end a search may compare past it, and its result is cut
//    to the bytes that are there;
//  - when the position reaches 65,274 the upper half moves down, positions
//    and chain links lose 32,768, and links that would fall below the window
//    become 0 (position 0 doubles as "no candidate", so it is never a match);
//  - candidates farther than 32,506 bytes back are never used;
//  - each entry starts on a zero window and an empty `head`, so what lies
//    past the data (which a search may compare) never depends on an earlier
//    entry and the same input always gives the same stream; only what the
//    entry before wrote is cleared (see ForgetLastEntry);
//  - the CRC-32 runs over exactly the bytes read, before they are compressed.
#include <algorithm>
#include <bit>
#include <cassert>

#include "codecs/crc32.h"
#include "codecs/deflate_internal.h"
#include "codecs/percent.h"

namespace vardex::deflate {

namespace {

constexpr LevelParameters kLevels[kMaxDeflateLevel + 1] = {
    {4, 4, 16},  // stand-in for any level outside 1..4
    {4, 4, 16},
    {8, 16, 32},
    {8, 16, 128},
    {32, 258, 4096},
};

inline uint32_t UpdateHash(uint32_t hash, uint8_t byte) { return ((hash << 5) ^ byte) & (kHashSize - 1); }

// Up to this many bytes of an entry that never slid, its hash slots are
// found again from its bytes rather than the whole of `head` cleared.
constexpr uint32_t kRehashLimit = 4096;

// Links the string at position p into its chain; returns the previous head
// of that chain (the first candidate, 0 for none).
inline uint32_t InsertString(DeflateState& s, uint32_t p) {
    s.m.hash = UpdateHash(s.m.hash, s.window[p + 2]);
    uint32_t candidate = s.head[s.m.hash];
    s.prev[p] = static_cast<uint16_t>(candidate);
    s.head[s.m.hash] = static_cast<uint16_t>(p);
    return candidate;
}

// Links the strings at positions from..to-1, as InsertString one by one
// would, with the hash and the tables held in registers for the run.
inline void InsertStrings(DeflateState& s, uint32_t from, uint32_t to) {
    uint32_t hash = s.m.hash;
    const uint8_t* const window = s.window;
    uint16_t* const head = s.head;
    uint16_t* const prev = s.prev;
    for (uint32_t p = from; p < to; ++p) {
        hash = UpdateHash(hash, window[p + 2]);
        prev[p] = head[hash];
        head[hash] = static_cast<uint16_t>(p);
    }
    s.m.hash = hash;
}

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The first three bytes of a Load32.
constexpr uint32_t kFirstThree = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;

// Length of the common prefix of a and b, at most `limit` bytes.
inline uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (n < limit) {
            uint64_t x;
            uint64_t y;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            uint64_t diff = x ^ y;
            if (diff != 0) return std::min(limit, n + static_cast<uint32_t>(std::countr_zero(diff) >> 3));
            n += 8;
        }
        return limit;
    } else {
        while (n < limit && a[n] == b[n]) ++n;
        return n;
    }
}

// One read of the source: through its callback, or from memory.
int32_t ReadSource(MatcherState& m, uint8_t* buffer, uint32_t count) {
    const DeflateSource& source = *m.source;
    if (source.read) return source.read(source.readContext, buffer, count);
    const uint64_t left = source.size - m.memoryRead;
    const uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
    if (n > 0) std::memcpy(buffer, source.memory + m.memoryRead, n);
    m.memoryRead += n;
    return static_cast<int32_t>(n);
}

// Reads up to count bytes of the source into buffer, runs the CRC over them
// and reports progress.  0 at the end of the input, on a failed read and
// when the progress callback cancels (the status says which).
uint32_t ReadSourceChunk(DeflateState& s, uint8_t* buffer, uint32_t count) {
    MatcherState& m = s.m;
    const int32_t got = ReadSource(m, buffer, count);
    if (got < 0) {
        s.status = DeflateResult::ReadFailed;
        return 0;
    }
    const uint32_t n = static_cast<uint32_t>(got);
    const DeflateSource& source = *m.source;
    if (source.progress) {
        m.bytesRead += n;
        const int32_t percent = Percent(static_cast<int64_t>(m.bytesRead), static_cast<int64_t>(source.size),
                                        PercentRule::Halved);
        if (!source.progress(source.progressContext, percent)) {
            s.status = DeflateResult::Cancelled;
            return 0;
        }
    }
    m.inputEnded = n == 0;
    if (n > 0) m.crc = CrcUpdate(m.crc, buffer, n);
    return n;
}

// The refill step: moves the upper half down when the position has reached
// the slide point, then reads as much as fits behind the lookahead.
void SlideAndRead(DeflateState& s) {
    MatcherState& m = s.m;
    if (s.status != DeflateResult::Ok) {
        m.lookahead = 0;
        m.inputEnded = true;
        return;
    }
    uint32_t room = kWindowSize - m.lookahead - m.position;
    if (m.position >= kSlideAt) {
        s.windowUsed = kWindowSize;
        std::memcpy(s.window, s.window + kHalfWindow, kHalfWindow);
        m.matchStart -= kHalfWindow;
        m.position -= kHalfWindow;
        m.blockStart -= static_cast<int32_t>(kHalfWindow);
        for (auto& h : s.head) h = static_cast<uint16_t>(h >= kHalfWindow ? h - kHalfWindow : 0);
        for (uint32_t i = 0; i < kHalfWindow; ++i) {
            const uint16_t p = s.prev[i + kHalfWindow];
            s.prev[i] = static_cast<uint16_t>(p >= kHalfWindow ? p - kHalfWindow : 0);
        }
        room += kHalfWindow;
    }
    if (m.inputEnded) return;
    uint32_t n = ReadSourceChunk(s, s.window + m.position + m.lookahead, room);
    if (n == 0) {
        m.inputEnded = true;
    } else {
        m.lookahead += n;
        s.windowUsed = std::max(s.windowUsed, m.position + m.lookahead);
    }
}

// Brings window and head back to zero after the last compression.  Every
// position below the data's end was linked in order, so the slot each one
// took is the hash of its three bytes, still in the window unless a slide
// moved them; other slots and the bytes past windowUsed are zero already.
// `prev` needs nothing: only linked positions are read, and each entry
// links its own.
void ForgetLastEntry(DeflateState& s) {
    const uint32_t used = s.windowUsed;
    if (used > kRehashLimit) {
        std::memset(s.head, 0, sizeof s.head);
    } else {
        const uint8_t* w = s.window;
        for (uint32_t p = 0; p < used; ++p) s.head[((w[p] << 10) ^ (w[p + 1] << 5) ^ w[p + 2]) & (kHashSize - 1)] = 0;
    }
    std::memset(s.window, 0, used >= kWindowSize ? sizeof s.window : used);
    s.windowUsed = 0;
}

void StartMatcher(DeflateState& s, uint8_t level) {
    MatcherState& m = s.m;
    m.level = kLevels[DeflateLevelOf(level)];

    ForgetLastEntry(s);
    m.position = 0;
    m.blockStart = 0;
    m.matchStart = 0;
    m.previousLength = 0;

    uint32_t n = ReadSourceChunk(s, s.window, kHalfWindow);
    s.windowUsed = n;
    if (n == 0) {
        m.lookahead = 0;
        m.inputEnded = true;
        return;
    }
    m.inputEnded = false;
    m.lookahead = n;
    while (m.lookahead < kMinLookahead && !m.inputEnded) {
        if (s.status != DeflateResult::Ok) {
            m.lookahead = 0;
            m.inputEnded = true;
            break;
        }
        SlideAndRead(s);
    }
    m.hash = 0;
    m.hash = UpdateHash(m.hash, s.window[0]);
    m.hash = UpdateHash(m.hash, s.window[1]);
}

// Walks one hash chain from `candidate`; returns the longest match length
// found (at least the previous length) and leaves its start in matchStart.
// On equal lengths the nearer candidate, found first, is kept.
//
// A candidate can only win if it agrees with the scan on every byte up to
// and including the one at `best`, so each candidate is first tested on the
// word that ends there (the cheapest and most likely reject), then on the
// word at the start; only the survivors are measured.  These tests reject
// exactly the candidates that could not be longer, so the walk keeps the
// same matches as measuring every one.  The chain itself is a run of
// dependent loads through `prev`; the walk is kept out of line so that its
// loop state stays in registers rather than competing with the lazy loop's.
[[gnu::noinline]] uint32_t SearchChain(DeflateState& s, uint32_t candidate) {
    MatcherState& m = s.m;
    const uint32_t position = m.position;
    const uint32_t limit = position > kMaxDistance ? position - kMaxDistance : 0;
    uint32_t chain = m.level.chainLimit;
    if (m.previousLength >= m.level.goodLength) chain >>= 2;
    uint32_t best = m.previousLength;
    uint32_t bestStart = m.matchStart;
    const uint8_t* const window = s.window;
    const uint16_t* const prev = s.prev;
    const uint8_t* const scan = window + position;

    // The previous length is at least 2: it is cut to the bytes left only
    // when a match runs past them, and a position with one byte left is the
    // input's last.
    assert(best >= kMinMatch - 1);

    const uint32_t scanStart = Load32(scan);
    if (best == kMinMatch - 1) {
        // No match yet: the first candidate that shares three bytes wins.
        for (;;) {
            if (((Load32(window + candidate) ^ scanStart) & kFirstThree) == 0) break;
            candidate = prev[candidate];
            if (candidate <= limit || --chain == 0) {
                m.matchStart = bestStart;
                return best;
            }
        }
        const uint8_t* match = window + candidate;
        bestStart = candidate;
        best = 3 + CommonLength(match + 3, scan + 3, kMaxMatch - 3);
        if (best >= kMaxMatch) {
            m.matchStart = bestStart;
            return best;
        }
        candidate = prev[candidate];
        if (candidate <= limit || --chain == 0) {
            m.matchStart = bestStart;
            return best;
        }
    }

    // best >= 3 from here: a longer match agrees on bytes 0..3 and on the
    // four bytes ending at `best`.
    uint32_t scanEnd = Load32(scan + best - 3);
    const uint8_t* endWords = window + best - 3;  // + candidate: its word ending at `best`
    for (;;) {
        if (Load32(endWords + candidate) == scanEnd && Load32(window + candidate) == scanStart) {
            const uint8_t* match = window + candidate;
            const uint32_t len = 4 + CommonLength(match + 4, scan + 4, kMaxMatch - 4);
            if (len > best) {
                bestStart = candidate;
                best = len;
                if (len >= kMaxMatch) break;
                scanEnd = Load32(scan + best - 3);
                endWords = window + best - 3;
            }
        }
        candidate = prev[candidate];
        if (candidate <= limit || --chain == 0) break;
    }
    m.matchStart = bestStart;
    return best;
}

inline void EndBlockAt(DeflateState& s, uint32_t end) {
    MatcherState& m = s.m;
    const uint8_t* data = m.blockStart >= 0 ? s.window + m.blockStart : nullptr;
    EndBlock(s, data, static_cast<uint32_t>(static_cast<int64_t>(end) - m.blockStart), false);
    m.blockStart = static_cast<int32_t>(end);
}

// The lazy match loop; returns the entry's compressed size.
uint64_t DeflateInput(DeflateState& s) {
    MatcherState& m = s.m;
    BlockTables& t = s.tables;
    uint32_t matchLength = kMinMatch - 1;
    bool literalPending = false;

    while (m.lookahead != 0) {
        uint32_t candidate = InsertString(s, m.position);
        {
            // The search one step on starts at the head of the next hash's
            // chain, anywhere in the window: ask for its bytes and its link
            // now so they are loaded by then.  (The insertion here may still
            // change that head; a stale guess only costs the prefetch.)
            const uint32_t next = s.head[UpdateHash(s.m.hash, s.window[m.position + 3])];
            __builtin_prefetch(s.window + next);
            __builtin_prefetch(s.prev + next);
        }
        m.previousLength = matchLength;
        uint32_t previousMatch = m.matchStart;
        matchLength = kMinMatch - 1;

        if (candidate != 0 && m.previousLength < m.level.lazyLimit && m.position - candidate <= kMaxDistance) {
            matchLength = SearchChain(s, candidate);
            if (matchLength > m.lookahead) matchLength = m.lookahead;
            if (matchLength == kMinMatch && m.position - m.matchStart > kTooFar) matchLength = kMinMatch - 1;
        }

        if (m.previousLength >= kMinMatch && matchLength <= m.previousLength) {
            // The match found at the previous position stands.
            const uint32_t length = m.previousLength;
            const uint32_t end = m.position + length - 1;
            if (RecordSymbol(t, m.position - 1 - previousMatch, length - kMinMatch)) EndBlockAt(s, end);
            m.lookahead -= length - 1;
            InsertStrings(s, m.position + 1, end);
            m.position = end;
            literalPending = false;
            matchLength = kMinMatch - 1;
        } else if (literalPending) {
            if (RecordSymbol(t, 0, s.window[m.position - 1])) EndBlockAt(s, m.position);
            m.position++;
            m.lookahead--;
        } else {
            literalPending = true;
            m.position++;
            m.lookahead--;
        }

        while (m.lookahead < kMinLookahead && !m.inputEnded) SlideAndRead(s);
    }

    if (literalPending) RecordSymbol(t, 0, s.window[m.position - 1]);
    const uint8_t* data = m.blockStart >= 0 ? s.window + m.blockStart : nullptr;
    return EndBlock(s, data, static_cast<uint32_t>(static_cast<int64_t>(m.position) - m.blockStart), true);
}

}  // namespace

}  // namespace vardex::deflate

namespace vardex {

DeflateResult DeflateData(DeflateState& s, const DeflateIo& io, DeflateOutcome* outcome) {
    using namespace deflate;
    *outcome = DeflateOutcome{};
    s.status = DeflateResult::Ok;
    MatcherState& m = s.m;
    m.source = &io.source;
    m.memoryRead = 0;
    m.crc = 0xFFFFFFFFu;
    m.bytesRead = 0;
    m.inputEnded = false;
    StartOutput(s, io.outputBuffer ? io.outputBuffer : s.ownOutput, &io.sink);

    ClearDeflateTables(s.tables);
    StartTrees(s.tables, s.hooks.startingBits);
    StartMatcher(s, io.level);
    const uint64_t size = s.status == DeflateResult::Ok ? DeflateInput(s) : 0;
    outcome->crc = ~m.crc;
    outcome->compressedSize = size;
    outcome->textFlag = s.tables.guess == TextGuess::Text ? 1 : 0;
    outcome->flagWord = 0;
    return s.status;
}

}  // namespace vardex
