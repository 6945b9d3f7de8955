#include "patterns.h"

#include <algorithm>

#include "support.h"

namespace cli {

namespace {

char Fold(char c, bool ignoreCase) { return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the UTF-8 character that starts at name[i] (1 for a stray byte).
size_t CharLength(std::string_view text, size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + n > text.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// Matches the set that starts after '[' at pattern[p]; *end receives the
// position after its ']'.  False with *end = npos when the set is not closed
// (the '[' then stands for itself).
bool SetMatches(std::string_view pattern, size_t p, char c, bool ignoreCase, size_t* end) {
    bool negate = false;
    if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
        negate = true;
        ++p;
    }
    bool found = false;
    const size_t first = p;
    for (; p < pattern.size(); ++p) {
        if (pattern[p] == ']' && p > first) {
            *end = p + 1;
            return found != negate;
        }
        char low = pattern[p], high = low;
        if (p + 2 < pattern.size() && pattern[p + 1] == '-' && pattern[p + 2] != ']') {
            high = pattern[p + 2];
            p += 2;
        }
        // Ranges run in byte order: as signed chars, "[\x80-\xff]" would
        // hold nothing and "[a-\xc3]" no byte above 0x7f.
        auto byte = [ignoreCase](char x, bool fold) {
            return static_cast<unsigned char>(fold ? Fold(x, ignoreCase) : x);
        };
        for (const bool fold : {false, true})
            if (byte(c, fold) >= byte(low, fold) && byte(c, fold) <= byte(high, fold)) found = true;
    }
    *end = std::string_view::npos;
    return false;
}

}  // namespace

bool PatternMatches(std::string_view pattern, std::string_view name, bool ignoreCase) {
    // Iterative matching with one backtracking point, the last '*'.
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starN = n;
            continue;
        }
        if (p < pattern.size()) {
            if (pattern[p] == '?') {
                ++p;
                n += CharLength(name, n);
                continue;
            }
            if (pattern[p] == '[') {
                size_t end = 0;
                const bool match = SetMatches(pattern, p + 1, name[n], ignoreCase, &end);
                if (end != std::string_view::npos) {
                    if (match) {
                        p = end;
                        ++n;
                        continue;
                    }
                } else if (name[n] == '[') {
                    ++p;
                    ++n;
                    continue;
                }
            } else if (Fold(pattern[p], ignoreCase) == Fold(name[n], ignoreCase)) {
                ++p;
                ++n;
                continue;
            }
        }
        if (starP == std::string_view::npos) return false;
        // The star takes one more character, never part of one: a '?'
        // after it must not start inside a character it would then split
        // (stepping by bytes, the one backtracking point misses matches).
        p = starP;
        starN += CharLength(name, starN);
        n = starN;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

uint16_t ReadEntries(VxArchive* archive, std::vector<EntryInfo>* entries) {
    uint32_t count = 0;
    if (const uint16_t status = VxGetEntryCount(archive, &count); status != VX_OK) return status;
    if (count == 0) return VX_OK;
    // In one call: a listing of thousands of entries crosses once.
    std::vector<VxEntryInfo> infos(count);
    infos[0].size = sizeof(VxEntryInfo);
    if (const uint16_t status = VxGetEntryInfos(archive, 0, count, infos.data()); status != VX_OK) return status;
    entries->reserve(count);
    for (const VxEntryInfo& e : infos) {
        EntryInfo info;
        info.name.assign(e.name, e.nameLength);
        info.size = e.uncompressedSize;
        info.directory = !info.name.empty() && (info.name.back() == '/' || info.name.back() == '\\');
        entries->push_back(std::move(info));
    }
    return VX_OK;
}

std::vector<size_t> SelectEntries(const std::vector<EntryInfo>& entries, const std::vector<std::string>& patterns,
                                  bool ignoreCase, std::vector<std::string>* unmatched) {
    std::vector<size_t> selected;
    std::vector<bool> used(patterns.size(), false);
    for (size_t i = 0; i < entries.size(); ++i) {
        bool take = patterns.empty();
        for (size_t k = 0; k < patterns.size(); ++k) {
            if (PatternMatches(patterns[k], entries[i].name, ignoreCase)) {
                used[k] = true;
                take = true;
            }
        }
        if (take) selected.push_back(i);
    }
    for (size_t k = 0; k < patterns.size(); ++k)
        if (!used[k]) unmatched->push_back(patterns[k]);
    return selected;
}

std::vector<size_t> ExcludeEntries(const std::vector<EntryInfo>& entries, const std::vector<size_t>& selected,
                                   const std::vector<std::string>& excludes, bool ignoreCase) {
    std::vector<size_t> kept;
    for (size_t i : selected) {
        bool excluded = false;
        for (const std::string& pattern : excludes)
            excluded = excluded || PatternMatches(pattern, entries[i].name, ignoreCase);
        if (!excluded) kept.push_back(i);
    }
    return kept;
}

}  // namespace cli
