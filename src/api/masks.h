// File mask lists and the wildcard matcher.  '*' is a wildcard only as the
// first character of the name part or of the extension part, where it
// matches that whole part; '?' matches exactly one character.  Comparisons
// ignore case as UpperCase defines it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "api/engine.h"
#include "vardex32.h"

namespace vardex {

// out[256] := text upper-cased: a-z, and the UTF-8 forms of ä and ö (as the
// design's single-byte 0xE4/0xF6 rule reads in the working encoding); a byte
// inside any other multi-byte sequence is never folded on its own.
void UpperCase(const char* text, char* out);

// AppendFileMask: splits the mask into directory, name and extension and
// appends a node; false (list unchanged) when memory runs out, the caller
// setting status 8.
bool AppendMask(const char* mask, FileMaskList* list);
// DoneFileMaskList: releases every node (directory copy first); first and
// last become null.  Harmless on an empty list.
void ReleaseMaskList(FileMaskList* list);

// How a mask without wildcards ('?' anywhere, '*' first in the name or the
// extension) compares.  Such a mask is a name: with Platform it selects the
// entries NameKey says it names (exactly on POSIX, ignoring case on Windows);
// with Folded it ignores case like every wildcard mask.
enum class NameRule { Platform, Folded };

// A mask list compiled once for selecting among many names: each mask split
// and upper-cased once, and the masks without wildcards hashed, so that
// choosing among n names takes n hash look-ups plus n times the number of
// wildcard masks, however many exact names the list holds.
class Selection {
public:
    // False when memory runs out (the selection then selects nothing).
    // The list is read here only; it may be released afterwards.
    bool Compile(const FileMaskList* list, NameRule rule);
    // True when the list was empty or one of its masks matches the name (a
    // stored or working name; '/' is taken as '\').
    bool Selects(const char* name) const;

private:
    // One side of a comparison: drive and directory (trailing backslash
    // kept), file name without extension, extension without its dot.
    struct Parts {
        char dir[kPathField];
        char name[kPathField];
        char ext[kPathField];
    };
    struct Pattern {
        Parts parts;
        size_t nameChars = 0, extChars = 0;
        bool anyName = false, anyExt = false;
    };
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    using KeySet = std::unordered_set<std::string, KeyHash, std::equal_to<>>;

    static void Split(const char* text, bool fold, Parts* parts);
    static bool PatternMatches(const Pattern& p, const Parts& n);
    static std::string_view Key(const Parts& parts, char* buffer);

    bool all_ = true;
    bool foldNames_ = true;          // exact masks compare upper-cased
    std::vector<Pattern> patterns_;  // the wildcard masks, in list order
    KeySet names_;                   // the exact masks, as Key gives them
};

// The classic list test: true when the list is empty or one of its nodes
// matches the name, every mask ignoring case.
bool MaskListSelects(const char* name, const FileMaskList* list);

// True when the node's mask matches the name, ignoring case.
bool NodeMatches(const char* name, const FileMask* node);

}  // namespace vardex
