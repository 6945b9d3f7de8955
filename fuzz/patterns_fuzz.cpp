// The command line's wildcard matcher against a reference written here from
// its documented meaning, by dynamic programming over (pattern, name)
// positions instead of the matcher's single backtracking point; and, on
// plain ASCII without case folding, against the C library's fnmatch.
//
// Input: a flags byte (bit 0: ignore case), then the pattern, a zero byte
// and the name.
#include <fnmatch.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "patterns.h"

namespace {

struct Token {
    enum Kind { kStar, kAny, kSet, kByte } kind = kByte;
    unsigned char byte = 0;  // kByte
    bool negate = false;     // kSet
    std::vector<std::pair<unsigned char, unsigned char>> ranges;
};

Token Simple(Token::Kind kind, unsigned char byte = 0) {
    Token t;
    t.kind = kind;
    t.byte = byte;
    return t;
}

unsigned char Lower(unsigned char c, bool fold) { return fold && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// "[...]": '!' or '^' first negates; a ']' right after that is a member;
// "x-y" is a range unless y is the closing ']'.  Without a closing ']' the
// '[' is an ordinary byte.
std::vector<Token> Tokens(std::string_view p) {
    std::vector<Token> out;
    for (size_t i = 0; i < p.size();) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '*' || c == '?') {
            out.push_back(Simple(c == '*' ? Token::kStar : Token::kAny));
            ++i;
            continue;
        }
        if (c == '[') {
            Token set = Simple(Token::kSet);
            size_t j = i + 1;
            if (j < p.size() && (p[j] == '!' || p[j] == '^')) set.negate = true, ++j;
            const size_t first = j;
            bool closed = false;
            while (j < p.size()) {
                if (p[j] == ']' && j > first) {
                    closed = true;
                    break;
                }
                unsigned char low = static_cast<unsigned char>(p[j]), high = low;
                if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') high = static_cast<unsigned char>(p[j + 2]), j += 2;
                set.ranges.push_back({low, high});
                ++j;
            }
            if (closed) {
                out.push_back(set);
                i = j + 1;
                continue;
            }
        }
        out.push_back(Simple(Token::kByte, c));
        ++i;
    }
    return out;
}

// Bytes of the UTF-8 character at name[i]: a well-formed sequence counts as
// one character, any other byte as one of its own.
size_t CharacterLength(std::string_view name, size_t i) {
    const unsigned char b = static_cast<unsigned char>(name[i]);
    const size_t n = b >= 0xC0 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF8 ? 4 : 1;
    if (i + n > name.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

bool InSet(const Token& set, unsigned char c, bool fold) {
    bool found = false;
    for (const auto& [low, high] : set.ranges)
        if ((c >= low && c <= high) || (Lower(c, fold) >= Lower(low, fold) && Lower(c, fold) <= Lower(high, fold)))
            found = true;
    return found != set.negate;
}

bool Reference(std::string_view pattern, std::string_view name, bool fold) {
    const std::vector<Token> t = Tokens(pattern);
    // can[k][n]: tokens k.. match name[n..].
    std::vector<std::vector<char>> can(t.size() + 1, std::vector<char>(name.size() + 1, 0));
    can[t.size()][name.size()] = 1;
    for (size_t k = t.size(); k-- > 0;) {
        for (size_t n = name.size() + 1; n-- > 0;) {
            bool m = false;
            switch (t[k].kind) {
                case Token::kStar:
                    m = can[k + 1][n] || (n < name.size() && can[k][n + CharacterLength(name, n)]);
                    break;
                case Token::kAny: m = n < name.size() && can[k + 1][n + CharacterLength(name, n)]; break;
                case Token::kSet:
                    m = n < name.size() && InSet(t[k], static_cast<unsigned char>(name[n]), fold) && can[k + 1][n + 1];
                    break;
                case Token::kByte:
                    m = n < name.size() && Lower(t[k].byte, fold) == Lower(static_cast<unsigned char>(name[n]), fold) &&
                        can[k + 1][n + 1];
                    break;
            }
            can[k][n] = m;
        }
    }
    return can[0][0] != 0;
}

// Whether a '[' in the pattern has no ']' to close its set ("[!]" and "[]]"
// hold the ']' right after the opening as a member).
bool HasUnclosedSet(std::string_view pattern) {
    for (size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] != '[') continue;
        size_t q = p + 1;
        if (q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^')) ++q;
        if (q < pattern.size() && pattern[q] == ']') ++q;
        const size_t close = pattern.find(']', q);
        if (close == std::string_view::npos) return true;
        p = close;
    }
    return false;
}

bool PlainAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 512) return 0;
    const bool fold = data[0] & 1;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t zero = rest.find('\0');
    if (zero == std::string_view::npos) return 0;
    const std::string pattern(rest.substr(0, zero));
    const std::string name(rest.substr(zero + 1));
    if (name.find('\0') != std::string::npos) return 0;

    const bool got = cli::PatternMatches(pattern, name, fold);
    if (got != Reference(pattern, name, fold)) abort();
    // fnmatch agrees where the meanings do: bytes are characters, no
    // classes ("[:alpha:]" and the like), no escapes, and every '[' closed.
    // An unclosed '[' stands for itself here, as in Python's fnmatch; glibc
    // matches nothing when such a set ends in a range's '-' ("[a-").
    if (!fold && PlainAscii(pattern) && PlainAscii(name) && pattern.find("[:") == std::string::npos &&
        pattern.find("[=") == std::string::npos && pattern.find("[.") == std::string::npos &&
        !HasUnclosedSet(pattern)) {
        if (got != (fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE) == 0)) abort();
    }
    return 0;
}
