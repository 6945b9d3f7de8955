// PPMd variant I, revision 1.  The decoder keeps the very model the
// compressor kept, so every rule below (how frequencies grow and are halved,
// which contexts are made, how memory is handed out and taken back when it
// runs short) must be followed to the letter: a model that differs by one
// count decodes everything after it wrongly.
//
// The model lives in one block of the declared size.  Text (the symbols seen
// so far, which successors point into until a context is made for them)
// grows up from its start; contexts and symbol lists are taken in 12-byte
// units from its top three quarters, contexts from the top down, lists from
// the bottom of that area up, both from lists of freed blocks first.  Every
// link inside the model is a 32-bit offset into the block, 0 for none.
#include "codecs/ppmd.h"

#include <cstring>

namespace vardex {

PpmdParameters PpmdParametersOf(uint16_t word) {
    PpmdParameters p;
    p.order = (word & 0x0Fu) + 1;
    p.memory = (((word >> 4) & 0xFFu) + 1) << 20;
    p.restoration = word >> 12;
    return p;
}

bool PpmdParametersDecoded(const PpmdParameters& p) {
    return p.order >= kPpmdMinOrder && p.order <= kPpmdMaxOrder && p.memory <= kPpmdMaxMemory && p.restoration <= 1;
}

namespace {

constexpr uint32_t kUnitSize = 12;
constexpr unsigned kIndexCount = 38;  // block sizes: 1-4, 6-12 by 2, 15-24 by 3, 28-128 by 4 units
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kBinScale = 1u << 14;  // binary contexts' probabilities are 14-bit
constexpr uint32_t kFreeStamp = 0xFFFFFFFFu;
// Text starts past a few bytes of the block so that no text position is
// offset 0, which means "none".
constexpr uint32_t kTextStart = 4;
constexpr uint32_t kRangeTop = 1u << 24;
constexpr uint32_t kRangeBottom = 1u << 15;

constexpr uint8_t kEscapeOfBinary[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kBinaryEscapeSeed[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// Context flags: the context was rescaled; it holds a symbol of 0x40 or
// more; the symbol that led to it was 0x40 or more.
constexpr uint8_t kFlagRescaled = 0x04;
constexpr uint8_t kFlagHighSymbol = 0x08;
constexpr uint8_t kFlagHighPrevious = 0x10;

uint8_t HighSymbol(unsigned symbol) { return symbol >= 0x40 ? kFlagHighSymbol : 0; }

// A symbol of a context with its count and the context that follows it (or
// a position in the text while none was made), 6 bytes.
struct State {
    uint8_t symbol;
    uint8_t freq;
    uint16_t successorLow;
    uint16_t successorHigh;

    uint32_t Successor() const { return successorLow | static_cast<uint32_t>(successorHigh) << 16; }
    void SetSuccessor(uint32_t at) {
        successorLow = static_cast<uint16_t>(at);
        successorHigh = static_cast<uint16_t>(at >> 16);
    }
};
static_assert(sizeof(State) == 6);

// One unit.  A context of one symbol keeps that symbol in place of its
// total and list; `count` is its number of symbols - 1.
struct Context {
    uint8_t count;
    uint8_t flags;
    union {
        struct {
            uint16_t total;  // the symbols' counts and the escape's
            uint16_t listLow, listHigh;
        } many;
        State one;
    };
    uint32_t suffix;  // the context one symbol shorter, 0 for the root

    uint32_t List() const { return many.listLow | static_cast<uint32_t>(many.listHigh) << 16; }
    void SetList(uint32_t at) {
        many.listLow = static_cast<uint16_t>(at);
        many.listHigh = static_cast<uint16_t>(at >> 16);
    }
};
static_assert(sizeof(Context) == kUnitSize);

// Secondary escape estimation: an adaptive escape count for contexts alike.
struct See {
    uint16_t sum;
    uint8_t shift;
    uint8_t count;

    unsigned Mean() {
        const unsigned r = sum >> shift;
        sum = static_cast<uint16_t>(sum - r);
        return r + (r == 0);
    }
    void Update() {
        if (shift < kPeriodBits && --count == 0) {
            sum = static_cast<uint16_t>(sum << 1);
            count = static_cast<uint8_t>(3 << shift++);
        }
    }
};

// A free block's header, in its first unit: a stamp that tells free units
// from used ones, the next block of its list, its size in units.  Read and
// written bytewise, as the same bytes are a context or a list at other times.
uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
void Store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
constexpr size_t kNodeNext = 4;
constexpr size_t kNodeUnits = 8;

constexpr int kSymbolEnd = -1;
constexpr int kSymbolBad = -2;

struct Tables {
    uint8_t indexToUnits[kIndexCount];
    uint8_t unitsToIndex[128];
    uint8_t countToBinIndex[256];  // by a suffix's symbol count - 1
    uint8_t countToIndex[260];

    Tables() {
        unsigned units = 0;
        for (unsigned i = 0; i < kIndexCount; ++i) {
            const unsigned step = i >= 12 ? 4 : i / 4 + 1;
            for (unsigned k = 0; k < step; ++k) unitsToIndex[units++] = static_cast<uint8_t>(i);
            indexToUnits[i] = static_cast<uint8_t>(units);
        }
        countToBinIndex[0] = 0;
        countToBinIndex[1] = 2;
        for (unsigned i = 2; i < 11; ++i) countToBinIndex[i] = 4;
        for (unsigned i = 11; i < 256; ++i) countToBinIndex[i] = 6;
        unsigned i = 0;
        for (; i < 5; ++i) countToIndex[i] = static_cast<uint8_t>(i);
        for (unsigned m = i, run = 1; i < 260; ++i) {
            countToIndex[i] = static_cast<uint8_t>(m);
            if (--run == 0) run = ++m - 4;
        }
    }
};
const Tables kTables;

unsigned UnitsOf(unsigned index) { return kTables.indexToUnits[index]; }
unsigned IndexOf(unsigned units) { return kTables.unitsToIndex[units - 1]; }

// The model, its memory and the range decoder for one entry.
class Model {
public:
    Model(uint8_t* block, uint32_t size, unsigned order, unsigned restoration, DecodeSource& in)
        : base_(block), size_(size), maxOrder_(order), restoration_(restoration), in_(in) {
        Restart();
    }

    // Reads the range decoder's first four bytes; false for a start no
    // compressor writes.
    bool StartDecoder() {
        for (int i = 0; i < 4; ++i) code_ = code_ << 8 | NextByte();
        return code_ != 0xFFFFFFFFu;
    }
    // A symbol, kSymbolEnd at the end mark, kSymbolBad where the data cannot
    // have come from the model.
    int Decode();
    // After the end mark: the decoder used exactly the bytes given.
    bool FinishedCleanly() const { return code_ == 0 && !overrun_; }
    bool Overrun() const { return overrun_; }

private:
    uint8_t* At(uint32_t offset) const { return base_ + offset; }
    uint32_t Offset(const void* p) const { return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - base_); }
    Context* ContextAt(uint32_t offset) const { return reinterpret_cast<Context*>(At(offset)); }
    State* ListOf(const Context* c) const { return reinterpret_cast<State*>(At(c->List())); }
    Context* Suffix(const Context* c) const { return ContextAt(c->suffix); }

    uint32_t NextByte() {
        const int c = in_.Byte();
        if (c >= 0) return static_cast<uint32_t>(c);
        overrun_ = true;
        return 0;
    }
    // Takes the interval [start, start + size) of the current total.
    void Take(uint32_t start, uint32_t size) {
        start *= range_;
        low_ += start;
        code_ -= start;
        range_ *= size;
        for (;;) {
            if ((low_ ^ (low_ + range_)) >= kRangeTop) {
                if (range_ >= kRangeBottom) break;
                range_ = (0 - low_) & (kRangeBottom - 1);
            }
            code_ = code_ << 8 | NextByte();
            range_ <<= 8;
            low_ <<= 8;
        }
    }
    // Where the code falls among `total`; false when the range cannot be
    // divided so (never for data a compressor wrote).
    bool Threshold(uint32_t total, uint32_t* count) {
        range_ /= total;
        if (range_ == 0) return false;
        *count = code_ / range_;
        return true;
    }

    // --- memory --------------------------------------------------------------
    void InsertNode(uint8_t* node, unsigned index);
    uint8_t* RemoveNode(unsigned index);
    void SplitBlock(uint8_t* block, unsigned oldIndex, unsigned newIndex);
    void GlueFreeBlocks();
    uint8_t* AllocUnitsRare(unsigned index);
    uint8_t* AllocUnits(unsigned index);
    uint8_t* ShrinkUnits(uint8_t* block, unsigned oldUnits, unsigned newUnits);
    void FreeUnits(uint8_t* block, unsigned units) { InsertNode(block, IndexOf(units)); }
    void SpecialFreeUnit(uint8_t* unit);
    void ExpandTextArea();
    uint32_t UsedMemory() const;

    // --- the model -------------------------------------------------------------
    void Restart();
    void Refresh(Context* c, unsigned oldUnits, unsigned scale);
    uint32_t CutOff(Context* c, unsigned order);
    void Restore(Context* stop);
    Context* CreateSuccessors(bool skip, State* s1, Context* c);
    Context* ReduceOrder(State* s1, Context* c);
    void UpdateModel();
    void Rescale();
    void NextContext();
    void FoundFirst();
    void FoundLater();
    void FoundMasked();
    See* EscapeEstimate(unsigned maskedCount, uint32_t* escape);

    uint8_t* const base_;
    const uint32_t size_;
    const unsigned maxOrder_;
    const unsigned restoration_;
    DecodeSource& in_;
    bool overrun_ = false;

    uint8_t* loUnit_ = nullptr;
    uint8_t* hiUnit_ = nullptr;
    uint8_t* text_ = nullptr;
    uint8_t* unitsStart_ = nullptr;
    uint32_t glueCount_ = 0;
    uint32_t freeList_[kIndexCount] = {};
    uint32_t stamps_[kIndexCount] = {};  // blocks in each free list

    Context* minContext_ = nullptr;
    Context* maxContext_ = nullptr;
    State* found_ = nullptr;
    unsigned orderFall_ = 0;
    unsigned initEscape_ = 0;
    unsigned prevSuccess_ = 0;
    int32_t runLength_ = 0;
    int32_t initRunLength_ = 0;
    See see_[24][32] = {};
    See dummySee_ = {};
    uint16_t binSumm_[25][64] = {};

    uint32_t range_ = 0xFFFFFFFFu;
    uint32_t code_ = 0;
    uint32_t low_ = 0;
};

// --- memory ----------------------------------------------------------------------

void Model::InsertNode(uint8_t* node, unsigned index) {
    Store32(node, kFreeStamp);
    Store32(node + kNodeNext, freeList_[index]);
    Store32(node + kNodeUnits, UnitsOf(index));
    freeList_[index] = Offset(node);
    ++stamps_[index];
}

uint8_t* Model::RemoveNode(unsigned index) {
    uint8_t* node = At(freeList_[index]);
    freeList_[index] = Load32(node + kNodeNext);
    --stamps_[index];
    return node;
}

// Gives back the part of a block of `oldIndex` beyond the first of `newIndex`.
void Model::SplitBlock(uint8_t* block, unsigned oldIndex, unsigned newIndex) {
    const unsigned rest = UnitsOf(oldIndex) - UnitsOf(newIndex);
    uint8_t* p = block + UnitsOf(newIndex) * kUnitSize;
    unsigned i = IndexOf(rest);
    if (UnitsOf(i) != rest) {
        const unsigned k = UnitsOf(--i);
        InsertNode(p + k * kUnitSize, rest - k - 1);
    }
    InsertNode(p, i);
}

// Joins neighbouring free blocks and files the joined blocks anew.  Free
// blocks run up to the first used unit: the guard stamp at the bottom of the
// unused area, or a context (whose first bytes are never all ones).
void Model::GlueFreeBlocks() {
    glueCount_ = 1u << 13;
    memset(stamps_, 0, sizeof stamps_);
    if (loUnit_ != hiUnit_) Store32(loUnit_, 0);

    // Every block of every list into one chain, each joined with the free
    // blocks after it (which are then left with 0 units and skipped).
    uint32_t head = 0;
    uint8_t* link = nullptr;  // the previous chained block's next field, null for the head
    auto chain = [&](uint32_t at) {
        if (link)
            Store32(link, at);
        else
            head = at;
    };
    for (unsigned i = 0; i < kIndexCount; ++i) {
        uint32_t next = freeList_[i];
        freeList_[i] = 0;
        while (next != 0) {
            uint8_t* node = At(next);
            uint32_t units = Load32(node + kNodeUnits);
            chain(next);
            next = Load32(node + kNodeNext);
            if (units == 0) continue;
            link = node + kNodeNext;
            for (;;) {
                uint8_t* after = node + units * kUnitSize;
                if (Load32(after) != kFreeStamp) break;
                units += Load32(after + kNodeUnits);
                Store32(after + kNodeUnits, 0);
                Store32(node + kNodeUnits, units);
            }
        }
    }
    chain(0);

    while (head != 0) {
        uint8_t* node = At(head);
        head = Load32(node + kNodeNext);
        uint32_t units = Load32(node + kNodeUnits);
        if (units == 0) continue;
        for (; units > 128; units -= 128, node += 128 * kUnitSize) InsertNode(node, kIndexCount - 1);
        unsigned i = IndexOf(units);
        if (UnitsOf(i) != units) {
            const unsigned k = UnitsOf(--i);
            InsertNode(node + k * kUnitSize, units - k - 1);
        }
        InsertNode(node, i);
    }
}

uint8_t* Model::AllocUnitsRare(unsigned index) {
    if (glueCount_ == 0) {
        GlueFreeBlocks();
        if (freeList_[index] != 0) return RemoveNode(index);
    }
    unsigned i = index;
    do {
        if (++i == kIndexCount) {
            // No larger free block either: take the units from the text's end.
            const uint32_t bytes = UnitsOf(index) * kUnitSize;
            --glueCount_;
            if (static_cast<uint32_t>(unitsStart_ - text_) <= bytes) return nullptr;
            unitsStart_ -= bytes;
            return unitsStart_;
        }
    } while (freeList_[i] == 0);
    uint8_t* block = RemoveNode(i);
    SplitBlock(block, i, index);
    return block;
}

uint8_t* Model::AllocUnits(unsigned index) {
    if (freeList_[index] != 0) return RemoveNode(index);
    const uint32_t bytes = UnitsOf(index) * kUnitSize;
    if (static_cast<uint32_t>(hiUnit_ - loUnit_) >= bytes) {
        uint8_t* block = loUnit_;
        loUnit_ += bytes;
        return block;
    }
    return AllocUnitsRare(index);
}

uint8_t* Model::ShrinkUnits(uint8_t* block, unsigned oldUnits, unsigned newUnits) {
    const unsigned i0 = IndexOf(oldUnits);
    const unsigned i1 = IndexOf(newUnits);
    if (i0 == i1) return block;
    if (freeList_[i1] != 0) {
        uint8_t* moved = RemoveNode(i1);
        memcpy(moved, block, newUnits * kUnitSize);
        InsertNode(block, i0);
        return moved;
    }
    SplitBlock(block, i0, i1);
    return block;
}

// A unit at the bottom of the units' area goes back to the text instead.
void Model::SpecialFreeUnit(uint8_t* unit) {
    if (unit != unitsStart_)
        InsertNode(unit, 0);
    else
        unitsStart_ += kUnitSize;
}

// Gives the free blocks at the bottom of the units' area back to the text.
void Model::ExpandTextArea() {
    uint32_t count[kIndexCount] = {};
    if (loUnit_ != hiUnit_) Store32(loUnit_, 0);
    uint8_t* node = unitsStart_;
    while (Load32(node) == kFreeStamp) {
        const uint32_t units = Load32(node + kNodeUnits);
        Store32(node, 0);
        ++count[IndexOf(units)];
        node += units * kUnitSize;
    }
    unitsStart_ = node;

    // Unlink the blocks just given back (their stamps now 0) from their lists.
    for (unsigned i = 0; i < kIndexCount; ++i) {
        uint32_t left = count[i];
        if (left == 0) continue;
        stamps_[i] -= left;
        uint8_t* link = nullptr;
        uint32_t at = freeList_[i];
        for (;;) {
            uint8_t* n = At(at);
            at = Load32(n + kNodeNext);
            if (Load32(n) != 0) {
                link = n + kNodeNext;
                continue;
            }
            if (link)
                Store32(link, at);
            else
                freeList_[i] = at;
            if (--left == 0) break;
        }
    }
}

uint32_t Model::UsedMemory() const {
    uint32_t freeUnits = 0;
    for (unsigned i = 0; i < kIndexCount; ++i) freeUnits += stamps_[i] * UnitsOf(i);
    return size_ - static_cast<uint32_t>(hiUnit_ - loUnit_) - static_cast<uint32_t>(unitsStart_ - text_) -
           freeUnits * kUnitSize;
}

// --- the model ---------------------------------------------------------------------

void Model::Restart() {
    memset(freeList_, 0, sizeof freeList_);
    memset(stamps_, 0, sizeof stamps_);
    text_ = base_ + kTextStart;
    hiUnit_ = text_ + size_;
    loUnit_ = unitsStart_ = hiUnit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
    glueCount_ = 0;

    orderFall_ = maxOrder_;
    runLength_ = initRunLength_ = -static_cast<int32_t>(maxOrder_ < 12 ? maxOrder_ : 12) - 1;
    prevSuccess_ = 0;

    // The root: every byte once, in 128 units at the bottom of the units' area.
    hiUnit_ -= kUnitSize;
    Context* root = reinterpret_cast<Context*>(hiUnit_);
    State* list = reinterpret_cast<State*>(loUnit_);
    loUnit_ += 128 * kUnitSize;
    minContext_ = maxContext_ = root;
    found_ = list;
    root->flags = 0;
    root->count = 255;
    root->many.total = 257;
    root->SetList(Offset(list));
    root->suffix = 0;
    for (unsigned i = 0; i < 256; ++i) {
        list[i].symbol = static_cast<uint8_t>(i);
        list[i].freq = 1;
        list[i].SetSuccessor(0);
    }

    for (unsigned i = 0, m = 0; m < 25; ++m) {
        while (kTables.countToIndex[i] == m) ++i;
        for (unsigned k = 0; k < 8; ++k) {
            const uint16_t value = static_cast<uint16_t>(kBinScale - kBinaryEscapeSeed[k] / (i + 1));
            for (unsigned r = 0; r < 64; r += 8) binSumm_[m][k + r] = value;
        }
    }
    for (unsigned i = 0, m = 0; m < 24; ++m) {
        while (kTables.countToIndex[i + 3] == m + 3) ++i;
        for (See& s : see_[m]) {
            s.sum = static_cast<uint16_t>((2 * i + 5) << (kPeriodBits - 4));
            s.shift = kPeriodBits - 4;
            s.count = 7;
        }
    }
    dummySee_ = {0, kPeriodBits, 64};
}

// After symbols left a context: its list shrunk to fit, its counts scaled
// down by `scale` bits (0 or 1) and the escape given what they lost.
void Model::Refresh(Context* c, unsigned oldUnits, unsigned scale) {
    unsigned i = c->count;
    State* s = reinterpret_cast<State*>(ShrinkUnits(At(c->List()), oldUnits, (i + 2) >> 1));
    c->SetList(Offset(s));
    scale |= c->many.total >= (1u << 15);
    uint8_t flags = HighSymbol(s->symbol);
    unsigned escape = c->many.total - s->freq;
    unsigned sum = (s->freq + scale) >> scale;
    s->freq = static_cast<uint8_t>(sum);
    do {
        ++s;
        escape -= s->freq;
        const unsigned f = (s->freq + scale) >> scale;
        sum += f;
        s->freq = static_cast<uint8_t>(f);
        flags |= HighSymbol(s->symbol);
    } while (--i);
    c->many.total = static_cast<uint16_t>(sum + ((escape + scale) >> scale));
    c->flags = static_cast<uint8_t>((c->flags & (kFlagHighPrevious + kFlagRescaled * scale)) + flags);
}

// Removes what hangs from `c` below the units' area (successors that are
// text) and everything past the model's order, freeing contexts left without
// successors (beyond order 9).  The context's new offset, 0 when freed.
uint32_t Model::CutOff(Context* c, unsigned order) {
    int last = c->count;
    if (last == 0) {
        State& s = c->one;
        uint32_t successor = s.Successor();
        if (At(successor) >= unitsStart_) {
            successor = order < maxOrder_ ? CutOff(ContextAt(successor), order + 1) : 0;
            s.SetSuccessor(successor);
            if (successor != 0 || order <= 9) return Offset(c);
        }
        SpecialFreeUnit(reinterpret_cast<uint8_t*>(c));
        return 0;
    }

    const unsigned units = (static_cast<unsigned>(last) + 2) >> 1;
    State* list = ListOf(c);
    {
        // A list close to the bottom of the units' area moves up into a free
        // block, so that the text can grow.
        const unsigned index = IndexOf(units);
        if (static_cast<uint32_t>(reinterpret_cast<uint8_t*>(list) - unitsStart_) <= (1u << 14) &&
            c->List() <= freeList_[index]) {
            uint8_t* moved = RemoveNode(index);
            c->SetList(Offset(moved));
            memcpy(moved, list, units * kUnitSize);
            if (reinterpret_cast<uint8_t*>(list) != unitsStart_)
                InsertNode(reinterpret_cast<uint8_t*>(list), index);
            else
                unitsStart_ += UnitsOf(index) * kUnitSize;
            list = reinterpret_cast<State*>(moved);
        }
    }

    for (State* s = list + last; s >= list; --s) {
        const uint32_t successor = s->Successor();
        if (At(successor) < unitsStart_) {
            State* end = list + last--;
            if (order != 0) {
                if (s != end) *s = *end;
            } else {
                const State t = *s;
                *s = *end;
                *end = t;
                end->SetSuccessor(0);
            }
        } else {
            s->SetSuccessor(order < maxOrder_ ? CutOff(ContextAt(successor), order + 1) : 0);
        }
    }

    if (last != c->count && order != 0) {
        if (last < 0) {
            FreeUnits(reinterpret_cast<uint8_t*>(list), units);
            SpecialFreeUnit(reinterpret_cast<uint8_t*>(c));
            return 0;
        }
        c->count = static_cast<uint8_t>(last);
        if (last == 0) {
            const State s = *list;
            c->flags = static_cast<uint8_t>((c->flags & kFlagHighPrevious) + HighSymbol(s.symbol));
            c->one = s;
            c->one.freq = static_cast<uint8_t>((s.freq + 11u) >> 3);
            FreeUnits(reinterpret_cast<uint8_t*>(list), units);
        } else {
            Refresh(c, units, c->many.total > 16u * static_cast<unsigned>(last));
        }
    }
    return Offset(c);
}

// Memory ran out while the symbol was being added to the contexts from the
// longest down to `stop` (exclusive): those take it back, the shorter ones
// get a higher escape, and the model starts over or is cut down to size.
//
// Without `stop` the symbol was added nowhere yet (making a successor failed):
// no context takes anything back.
void Model::Restore(Context* stop) {
    text_ = base_ + kTextStart;
    Context* c = maxContext_;
    for (; stop && c != stop; c = Suffix(c)) {
        if (--c->count == 0) {
            State* s = ListOf(c);
            c->flags = static_cast<uint8_t>((c->flags & kFlagHighPrevious) + HighSymbol(s->symbol));
            const State t = *s;
            c->one = t;
            c->one.freq = static_cast<uint8_t>((t.freq + 11u) >> 3);
            SpecialFreeUnit(reinterpret_cast<uint8_t*>(s));
        } else {
            Refresh(c, (c->count + 3u) >> 1, 0);
        }
    }
    for (; c != minContext_; c = Suffix(c)) {
        if (c->count == 0)
            c->one.freq = static_cast<uint8_t>((c->one.freq + 1u) >> 1);
        else if ((c->many.total = static_cast<uint16_t>(c->many.total + 4)) > 128u + 4u * c->count)
            Refresh(c, (c->count + 2u) >> 1, 1);
    }

    if (restoration_ == 0 || UsedMemory() < (size_ >> 1)) {
        Restart();
    } else {
        while (maxContext_->suffix != 0) maxContext_ = Suffix(maxContext_);
        do {
            CutOff(maxContext_, 0);
            ExpandTextArea();
        } while (UsedMemory() > 3 * (size_ >> 2));
        glueCount_ = 0;
        orderFall_ = maxOrder_;
    }
    minContext_ = maxContext_;
}

// Makes the contexts for the found symbol below `c` that were text so far:
// one new context (of one symbol, the one the text continued with) for each
// suffix that pointed into the text at the same place.  Null when memory ran
// out.
Context* Model::CreateSuccessors(bool skip, State* s1, Context* c) {
    const uint32_t upBranch = found_->Successor();
    State* chain[kPpmdMaxOrder + 1];
    unsigned n = 0;
    if (!skip) chain[n++] = found_;

    while (c->suffix != 0) {
        c = Suffix(c);
        State* s;
        if (s1) {
            s = s1;
            s1 = nullptr;
        } else if (c->count != 0) {
            const uint8_t symbol = found_->symbol;
            for (s = ListOf(c); s->symbol != symbol; ++s) {
            }
            if (s->freq < kMaxFreq - 9) {
                ++s->freq;
                ++c->many.total;
            }
        } else {
            s = &c->one;
            s->freq = static_cast<uint8_t>(s->freq + (Suffix(c)->count == 0 && s->freq < 24));
        }
        const uint32_t successor = s->Successor();
        if (successor != upBranch) {
            c = ContextAt(successor);
            if (n == 0) return c;
            break;
        }
        // Contexts are never deeper than the order, so neither is the chain.
        if (n > kPpmdMaxOrder) return nullptr;
        chain[n++] = s;
    }

    const uint8_t newSymbol = *At(upBranch);
    const uint8_t flags =
        static_cast<uint8_t>((found_->symbol >= 0x40 ? kFlagHighPrevious : 0) + HighSymbol(newSymbol));
    uint8_t newFreq;
    if (c->count == 0) {
        newFreq = c->one.freq;
    } else {
        const State* s = ListOf(c);
        while (s->symbol != newSymbol) ++s;
        const uint32_t cf = s->freq - 1u;
        const uint32_t s0 = c->many.total - c->count - cf;
        newFreq = static_cast<uint8_t>(1 + (2 * cf <= s0 ? (5 * cf > s0) : (cf + 2 * s0 - 3) / s0));
    }

    while (n != 0) {
        Context* made;
        if (hiUnit_ != loUnit_) {
            hiUnit_ -= kUnitSize;
            made = reinterpret_cast<Context*>(hiUnit_);
        } else if (freeList_[0] != 0) {
            made = reinterpret_cast<Context*>(RemoveNode(0));
        } else {
            made = reinterpret_cast<Context*>(AllocUnitsRare(0));
            if (!made) return nullptr;
        }
        made->flags = flags;
        made->count = 0;
        made->one.symbol = newSymbol;
        made->one.freq = newFreq;
        made->one.SetSuccessor(upBranch + 1);
        made->suffix = Offset(c);
        chain[--n]->SetSuccessor(Offset(made));
        c = made;
    }
    return c;
}

// The found symbol had no successor: point it and every suffix's symbol
// without one at the text, then find or make the context to continue in.
Context* Model::ReduceOrder(State* s1, Context* c) {
    State* s = nullptr;
    Context* const start = c;
    const uint32_t upBranch = Offset(text_);
    found_->SetSuccessor(upBranch);
    ++orderFall_;
    for (;;) {
        if (s1) {
            c = Suffix(c);
            s = s1;
            s1 = nullptr;
        } else {
            if (c->suffix == 0) return c;
            c = Suffix(c);
            if (c->count != 0) {
                const uint8_t symbol = found_->symbol;
                for (s = ListOf(c); s->symbol != symbol; ++s) {
                }
                if (s->freq < kMaxFreq - 9) {
                    s->freq = static_cast<uint8_t>(s->freq + 2);
                    c->many.total = static_cast<uint16_t>(c->many.total + 2);
                }
            } else {
                s = &c->one;
                s->freq = static_cast<uint8_t>(s->freq + (s->freq < 32));
            }
        }
        if (s->Successor() != 0) break;
        s->SetSuccessor(upBranch);
        ++orderFall_;
    }

    if (s->Successor() <= upBranch) {
        State* const saved = found_;
        found_ = s;
        Context* made = CreateSuccessors(false, nullptr, c);
        s->SetSuccessor(made ? Offset(made) : 0);
        found_ = saved;
    }
    const uint32_t successor = s->Successor();
    if (orderFall_ == 1 && start == maxContext_) {
        found_->SetSuccessor(successor);
        --text_;
    }
    return successor != 0 ? ContextAt(successor) : nullptr;
}

void Model::UpdateModel() {
    uint32_t minSuccessor = found_->Successor();
    const unsigned foundFreq = found_->freq;
    const uint8_t foundSymbol = found_->symbol;
    State* s = nullptr;

    if (foundFreq < kMaxFreq / 4 && minContext_->suffix != 0) {
        Context* c = Suffix(minContext_);
        if (c->count == 0) {
            s = &c->one;
            if (s->freq < 32) ++s->freq;
        } else {
            s = ListOf(c);
            if (s->symbol != foundSymbol) {
                do ++s;
                while (s->symbol != foundSymbol);
                if (s[0].freq >= s[-1].freq) {
                    const State t = s[0];
                    s[0] = s[-1];
                    s[-1] = t;
                    --s;
                }
            }
            if (s->freq < kMaxFreq - 9) {
                s->freq = static_cast<uint8_t>(s->freq + 2);
                c->many.total = static_cast<uint16_t>(c->many.total + 2);
            }
        }
    }

    Context* c = maxContext_;
    if (orderFall_ == 0 && minSuccessor != 0) {
        Context* made = CreateSuccessors(true, s, minContext_);
        if (!made) {
            found_->SetSuccessor(0);
            Restore(c);
            return;
        }
        found_->SetSuccessor(Offset(made));
        minContext_ = maxContext_ = made;
        return;
    }

    *text_++ = foundSymbol;
    if (text_ >= unitsStart_) {
        Restore(c);
        return;
    }
    uint32_t maxSuccessor = Offset(text_);

    if (minSuccessor == 0) {
        Context* made = ReduceOrder(s, minContext_);
        if (!made) {
            Restore(nullptr);
            return;
        }
        minSuccessor = Offset(made);
    } else if (At(minSuccessor) < unitsStart_) {
        Context* made = CreateSuccessors(false, s, minContext_);
        if (!made) {
            Restore(nullptr);
            return;
        }
        minSuccessor = Offset(made);
    }

    if (--orderFall_ == 0) {
        maxSuccessor = minSuccessor;
        text_ -= maxContext_ != minContext_;
    }

    const uint8_t flag = HighSymbol(foundSymbol);
    const unsigned ns = minContext_->count;
    const unsigned s0 = minContext_->many.total - ns - foundFreq;

    for (; c != minContext_; c = Suffix(c)) {
        const unsigned ns1 = c->count;
        uint32_t sum;
        if (ns1 != 0) {
            if ((ns1 & 1) != 0) {
                // The list is full: one unit more.
                const unsigned oldUnits = (ns1 + 1) >> 1;
                const unsigned i = IndexOf(oldUnits);
                if (i != IndexOf(oldUnits + 1)) {
                    uint8_t* grown = AllocUnits(i + 1);
                    if (!grown) {
                        Restore(c);
                        return;
                    }
                    uint8_t* old = At(c->List());
                    memcpy(grown, old, oldUnits * kUnitSize);
                    InsertNode(old, i);
                    c->SetList(Offset(grown));
                }
            }
            sum = c->many.total + (3 * ns1 + 1 < ns);
        } else {
            State* list = reinterpret_cast<State*>(AllocUnits(0));
            if (!list) {
                Restore(c);
                return;
            }
            unsigned freq = c->one.freq;
            *list = c->one;
            c->SetList(Offset(list));
            freq = freq < kMaxFreq / 4 - 1 ? freq << 1 : kMaxFreq - 4;
            list->freq = static_cast<uint8_t>(freq);
            sum = freq + initEscape_ + (ns > 2);
        }

        State* added = ListOf(c) + ns1 + 1;
        uint32_t cf = 2 * (sum + 6) * foundFreq;
        const uint32_t sf = s0 + sum;
        added->symbol = foundSymbol;
        c->count = static_cast<uint8_t>(ns1 + 1);
        added->SetSuccessor(maxSuccessor);
        c->flags |= flag;
        if (cf < 6 * sf) {
            cf = 1u + (cf > sf) + (cf >= 4 * sf);
            sum += 4;
        } else {
            cf = 4u + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
            sum += cf;
        }
        c->many.total = static_cast<uint16_t>(sum);
        added->freq = static_cast<uint8_t>(cf);
    }
    maxContext_ = minContext_ = ContextAt(minSuccessor);
}

// Halves the counts of the current context (the found symbol first), keeps
// the list sorted by count, and drops the symbols whose count reached 0.
void Model::Rescale() {
    Context* mc = minContext_;
    State* list = ListOf(mc);
    State* s = found_;
    if (s != list) {
        const State t = *s;
        do s[0] = s[-1];
        while (--s != list);
        *s = t;
    }
    unsigned sum = s->freq;
    unsigned escape = mc->many.total - sum;
    const unsigned adder = orderFall_ != 0;
    sum = (sum + 4 + adder) >> 1;
    s->freq = static_cast<uint8_t>(sum);
    unsigned i = mc->count;
    do {
        ++s;
        unsigned f = s->freq;
        escape -= f;
        f = (f + adder) >> 1;
        sum += f;
        s->freq = static_cast<uint8_t>(f);
        if (f > s[-1].freq) {
            const State t = *s;
            State* to = s;
            do to[0] = to[-1];
            while (--to != list && f > to[-1].freq);
            *to = t;
        }
    } while (--i);

    if (s->freq == 0) {
        i = 0;
        do ++i;
        while ((--s)->freq == 0);
        escape += i;
        const unsigned count = mc->count;
        const unsigned kept = count - i;
        mc->count = static_cast<uint8_t>(kept);
        const unsigned n0 = (count + 2) >> 1;
        if (kept == 0) {
            unsigned f = (2u * list->freq + escape - 1) / escape;
            if (f > kMaxFreq / 3) f = kMaxFreq / 3;
            mc->flags = static_cast<uint8_t>((mc->flags & kFlagHighPrevious) + HighSymbol(list->symbol));
            const State t = *list;
            mc->one = t;
            mc->one.freq = static_cast<uint8_t>(f);
            found_ = &mc->one;
            InsertNode(reinterpret_cast<uint8_t*>(list), IndexOf(n0));
            return;
        }
        const unsigned n1 = (kept + 2) >> 1;
        if (n0 != n1) mc->SetList(Offset(ShrinkUnits(reinterpret_cast<uint8_t*>(list), n0, n1)));
    }
    mc->many.total = static_cast<uint16_t>(sum + escape - (escape >> 1));
    mc->flags |= kFlagRescaled;
    found_ = ListOf(mc);
}

void Model::NextContext() {
    Context* c = ContextAt(found_->Successor());
    if (orderFall_ == 0 && reinterpret_cast<uint8_t*>(c) >= unitsStart_)
        minContext_ = maxContext_ = c;
    else
        UpdateModel();
}

// The first symbol of a context's list was decoded.
void Model::FoundFirst() {
    State* s = found_;
    const unsigned total = minContext_->many.total;
    prevSuccess_ = 2u * s->freq >= total;
    runLength_ = static_cast<int32_t>(static_cast<uint32_t>(runLength_) + prevSuccess_);
    minContext_->many.total = static_cast<uint16_t>(total + 4);
    const unsigned f = s->freq + 4u;
    s->freq = static_cast<uint8_t>(f);
    if (f > kMaxFreq) Rescale();
    NextContext();
}

// Another symbol of the list: it moves up past a lower count.
void Model::FoundLater() {
    State* s = found_;
    const unsigned f = s->freq + 4u;
    minContext_->many.total = static_cast<uint16_t>(minContext_->many.total + 4);
    s->freq = static_cast<uint8_t>(f);
    if (f > s[-1].freq) {
        const State t = s[0];
        s[0] = s[-1];
        s[-1] = t;
        found_ = --s;
        if (f > kMaxFreq) Rescale();
    }
    NextContext();
}

// A symbol found after one or more escapes.
void Model::FoundMasked() {
    State* s = found_;
    const unsigned f = s->freq + 4u;
    runLength_ = initRunLength_;
    minContext_->many.total = static_cast<uint16_t>(minContext_->many.total + 4);
    s->freq = static_cast<uint8_t>(f);
    if (f > kMaxFreq) Rescale();
    UpdateModel();
}

See* Model::EscapeEstimate(unsigned maskedCount, uint32_t* escape) {
    const Context* mc = minContext_;
    const unsigned count = mc->count;
    if (count == 0xFF) {
        *escape = 1;
        return &dummySee_;
    }
    See* see = see_[kTables.countToIndex[count + 2] - 3] + (mc->many.total > 11 * (count + 1)) +
               2 * (2 * count < Suffix(mc)->count + maskedCount) + mc->flags;
    *escape = see->Mean();
    return see;
}

int Model::Decode() {
    // 0xFF for a symbol still possible, 0 once a context escaped from held it
    // (a mask, so that the candidates are gathered without a branch).
    uint8_t open[256];
    Context* mc = minContext_;
    if (mc->count != 0) {
        State* s = ListOf(mc);
        uint32_t count;
        if (!Threshold(mc->many.total, &count)) return kSymbolBad;
        uint32_t hi = s->freq;
        if (count < hi) {
            Take(0, s->freq);
            found_ = s;
            const uint8_t symbol = s->symbol;
            FoundFirst();
            return symbol;
        }
        prevSuccess_ = 0;
        for (unsigned i = mc->count; i > 0; --i) {
            ++s;
            if ((hi += s->freq) > count) {
                Take(hi - s->freq, s->freq);
                found_ = s;
                const uint8_t symbol = s->symbol;
                FoundLater();
                return symbol;
            }
        }
        if (count >= mc->many.total) return kSymbolBad;
        Take(hi, mc->many.total - hi);
        memset(open, 0xFF, sizeof open);
        const State* list = ListOf(mc);
        for (unsigned i = 0; i <= mc->count; ++i) open[list[i].symbol] = 0;
    } else {
        const Context* suffix = Suffix(mc);
        uint16_t& prob =
            binSumm_[kTables.countToIndex[mc->one.freq - 1]]
                    [kTables.countToBinIndex[suffix->count] + prevSuccess_ + mc->flags + ((runLength_ >> 26) & 0x20)];
        range_ >>= 14;
        const unsigned mean = (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits;
        if (code_ / range_ < prob) {
            Take(0, prob);
            prob = static_cast<uint16_t>(prob + (1u << 7) - mean);
            found_ = &mc->one;
            const uint8_t symbol = found_->symbol;
            found_->freq = static_cast<uint8_t>(found_->freq + (found_->freq < 196));
            prevSuccess_ = 1;
            runLength_ = static_cast<int32_t>(static_cast<uint32_t>(runLength_) + 1);
            NextContext();
            return symbol;
        }
        Take(prob, kBinScale - prob);
        prob = static_cast<uint16_t>(prob - mean);
        initEscape_ = kEscapeOfBinary[prob >> 10];
        memset(open, 0xFF, sizeof open);
        open[mc->one.symbol] = 0;
        prevSuccess_ = 0;
    }

    for (;;) {
        State* candidates[256];
        const unsigned maskedCount = minContext_->count;
        do {
            ++orderFall_;
            if (minContext_->suffix == 0) return kSymbolEnd;
            minContext_ = Suffix(minContext_);
        } while (minContext_->count == maskedCount);

        // A shorter context holds every symbol of a longer one: the symbols
        // not yet ruled out are its count's excess.
        uint32_t hi = 0;
        State* s = ListOf(minContext_);
        if (minContext_->count < maskedCount) return kSymbolBad;
        const unsigned wanted = minContext_->count - maskedCount;
        unsigned n = 0;
        for (unsigned left = minContext_->count + 1u; n != wanted; ++s) {
            if (left-- == 0) return kSymbolBad;
            const unsigned k = open[s->symbol];
            hi += s->freq & k;
            candidates[n] = s;
            n += k & 1;
        }

        uint32_t total;
        See* see = EscapeEstimate(maskedCount, &total);
        total += hi;
        uint32_t count;
        if (!Threshold(total, &count)) return kSymbolBad;
        if (count < hi) {
            State** pick = candidates;
            for (hi = 0; (hi += (*pick)->freq) <= count; ++pick) {
            }
            s = *pick;
            Take(hi - s->freq, s->freq);
            see->Update();
            found_ = s;
            const uint8_t symbol = s->symbol;
            FoundMasked();
            return symbol;
        }
        if (count >= total) return kSymbolBad;
        Take(hi, total - hi);
        see->sum = static_cast<uint16_t>(see->sum + total);
        for (unsigned i = 0; i < n; ++i) open[candidates[i]->symbol] = 0;
    }
}

// The decoded bytes gather here before they go to the sink.
constexpr uint32_t kOutputBlock = 16384;

}  // namespace

int DecodePpmd(DecodeSource& in, DecodeSink& out, const DecodeMemory& memory) {
    const int lo = in.Byte();
    const int hi = in.Byte();
    if (lo < 0 || hi < 0) return kPpmdBadData;
    const PpmdParameters parameters = PpmdParametersOf(static_cast<uint16_t>(lo | hi << 8));
    if (!PpmdParametersDecoded(parameters)) return parameters.order < kPpmdMinOrder ? kPpmdBadData : kPpmdUnsupported;

    // The block holds the text's lead, the model's memory, and one unit past
    // its top that never reads as free, which ends every walk over free blocks.
    const size_t blockSize = kTextStart + size_t{parameters.memory} + kUnitSize;
    const MemoryBlock block(memory, blockSize);
    if (!block.data) return kDecodeNoMemory;
    Store32(block.data + kTextStart + parameters.memory, 0);

    WorkingState<Model> model(memory, block.data, parameters.memory, parameters.order, parameters.restoration, in);
    const MemoryBlock output(memory, kOutputBlock);
    if (!model || !output.data) return kDecodeNoMemory;
    if (!model->StartDecoder()) return kPpmdBadData;

    uint64_t left = out.declared;
    uint32_t held = 0;
    while (left > 0) {
        const int symbol = model->Decode();
        if (symbol < 0 || model->Overrun()) return kPpmdBadData;
        output.data[held++] = static_cast<uint8_t>(symbol);
        --left;
        if (held == kOutputBlock || left == 0) {
            if (!out.Write(output.data, held)) return kDecodeStopped;
            held = 0;
        }
    }
    // The entry ends with the end mark, which takes the coder to the last
    // byte of the data exactly.
    if (model->Decode() != kSymbolEnd || !model->FinishedCleanly() || in.Left() != 0) return kPpmdBadData;
    return 0;
}

}  // namespace vardex
