// The rules for entry names, in one home: how a name given by a host or
// stored in an archive becomes a relative name that stays below the
// directory it is extracted into, the separator conversions, and the
// character counting that never splits a UTF-8 sequence.
#pragma once

#include <cstddef>

#include "vardex32.h"

namespace vardex {

bool IsNameSeparator(char c);  // '\' or '/'

// In place: '/' -> '\' (the working form) and '\' -> '/' (the stored form).
void ToWorkingSeparatorsInPlace(char* text);
void ToStoredSeparatorsInPlace(char* text, size_t length);

// True when the name ends in a separator: a directory entry.
bool NamesDirectory(const char* name);

// In place: removes what would make the name absolute: a real UNC prefix
// ("\\server\share\", both parts present), a drive ("C:") in front, and any
// separators in front.  "//two.txt" is no UNC path and keeps its name.
void StripNamePrefix(char* name);

// In place: drops empty, "." and ".." levels, so the name can never climb
// out of the directory it is put below; joins with '\'.
void DropUnsafeLevels(char* name);

// Both of the above: the one safe form of a name.  False when nothing is left.
bool MakeSafeName(char* name);

// out[256] := the name as entries are told apart by name (replace on add,
// delete, extraction and lookup by an exact name): the working separators,
// and upper-cased (as UpperCase does) where the platform's names ignore case.
// Two names with one key name one entry.
void NameKey(const char* name, char* out);

// Number of characters of the working form in the text.
size_t CharacterCount(const char* text);
// Byte length of the first `count` characters of the text (its length when
// it has fewer).
size_t BytesOfCharacters(const char* text, size_t count);

// Whether an entry's name was cut when it was read (it was longer than 255
// bytes in the working form): such a name could stand for another one.
bool EntryNameWasCut(const ZipFileEntry& entry);

// Whether a link made in `linkDir` (engine separators, below the output
// directory) with `target` (length bytes) stays inside the output directory:
// a relative target that climbs at most as many levels as the link sits
// deep, and only before its first named level, so that it never climbs back
// out of a level it went down into (which may itself be a link).  Refused:
// an empty target, a zero byte, a leading separator or drive.
bool LinkTargetStaysInside(const char* linkDir, const char* target, size_t length);

// A mask node as text: dir (with a separator behind it) + name, and "." +
// ext when ext is not empty.
void MaskText(const FileMask* node, char* out);

}  // namespace vardex
