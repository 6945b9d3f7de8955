// Entry-name rules shared by extraction and update, so that a name is listed,
// stored and extracted the same way.
#include "api/names.h"

#include <cstring>

#include "api/engine.h"
#include "api/masks.h"
#include "api/paths.h"
#include "common/text.h"
#include "platform/platform.h"

namespace vardex {

namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The length of a real "\\server\share\" prefix (both names present and the
// share closed by a separator), 0 for anything else.
size_t UncPrefixLength(const char* name) {
    if (!IsNameSeparator(name[0]) || !IsNameSeparator(name[1])) return 0;
    size_t i = 2;
    const size_t server = i;
    while (name[i] && !IsNameSeparator(name[i])) ++i;
    if (i == server || !name[i]) return 0;
    const size_t share = ++i;
    while (name[i] && !IsNameSeparator(name[i])) ++i;
    if (i == share || !name[i]) return 0;
    return i + 1;
}

// Characters of the working form (UTF-8 on POSIX, the ANSI code page on
// Windows) in the first len bytes.
size_t CharacterCount(const char* text, size_t len) {
    size_t count = 0;
    for (size_t i = 0; i < len; ++count) i += platform::CharLength(text + i, len - i);
    return count;
}

}  // namespace

bool IsNameSeparator(char c) { return c == '\\' || c == '/'; }

void ToWorkingSeparatorsInPlace(char* text) {
    for (char* p = text; *p; ++p)
        if (*p == '/') *p = '\\';
}

void ToStoredSeparatorsInPlace(char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '\\') text[i] = '/';
}

bool NamesDirectory(const char* name) {
    const size_t len = strlen(name);
    return len > 0 && IsNameSeparator(name[len - 1]);
}

void StripNamePrefix(char* name) {
    size_t skip = UncPrefixLength(name);
    if (skip == 0 && IsDriveLetter(name[0]) && name[1] == ':') skip = 2;
    while (IsNameSeparator(name[skip])) ++skip;
    if (skip) memmove(name, name + skip, strlen(name + skip) + 1);
}

void DropUnsafeLevels(char* name) {
    const size_t len = strlen(name);
    size_t o = 0;
    for (size_t i = 0; i < len;) {
        const size_t start = i;
        while (i < len && !IsNameSeparator(name[i])) ++i;
        const size_t n = i - start;
        if (i < len) ++i;  // past the separator
        const bool dots = (n == 1 && name[start] == '.') || (n == 2 && name[start] == '.' && name[start + 1] == '.');
        if (n == 0 || dots) continue;
        if (o > 0) name[o++] = '\\';
        memmove(name + o, name + start, n);  // o <= start: moves only backwards
        o += n;
    }
    name[o] = '\0';
}

bool MakeSafeName(char* name) {
    StripNamePrefix(name);
    DropUnsafeLevels(name);
    return name[0] != '\0';
}

size_t CharacterCount(const char* text) { return CharacterCount(text, strlen(text)); }

size_t BytesOfCharacters(const char* text, size_t count) {
    const size_t len = strlen(text);
    size_t i = 0;
    for (; i < len && count > 0; --count) i += platform::CharLength(text + i, len - i);
    return i;
}

bool EntryNameWasCut(const ZipFileEntry& entry) {
    // A cut lands on a character boundary at most 3 bytes short of the
    // field, and leaves fewer characters than the stored name had bytes.
    const size_t len = strnlen(entry.name, sizeof entry.name);
    return len + 3 >= kMaxText && CharacterCount(entry.name, len) < entry.nameLength;
}

void NameKey(const char* name, char* out) {
    char work[kPathField];
    CopyText(work, kPathField, name);
    ToWorkingSeparatorsInPlace(work);
    if (platform::kNamesIgnoreCase)
        UpperCase(work, out);
    else
        CopyText(out, kTextField, work);
}

void MaskText(const FileMask* node, char* out) {
    AddSeparator(node->dir ? node->dir : "", out);
    AppendText(out, kPathField, node->name);
    if (node->ext[0] != '\0') {
        AppendText(out, kPathField, ".");
        AppendText(out, kPathField, node->ext);
    }
}

bool LinkTargetStaysInside(const char* linkDir, const char* target, size_t length) {
    if (length == 0 || memchr(target, 0, length) || IsNameSeparator(target[0])) return false;
    if (length >= 2 && target[1] == ':') return false;
    size_t depth = 0;
    for (const char* p = linkDir; *p;) {
        while (IsNameSeparator(*p)) ++p;
        if (!*p) break;
        ++depth;
        while (*p && !IsNameSeparator(*p)) ++p;
    }
    bool named = false;
    for (size_t start = 0; start < length;) {
        size_t end = start;
        while (end < length && !IsNameSeparator(target[end])) ++end;
        const size_t n = end - start;
        if (n == 2 && target[start] == '.' && target[start + 1] == '.') {
            if (named || depth == 0) return false;
            --depth;
        } else if (n > 0 && !(n == 1 && target[start] == '.')) {
            named = true;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace vardex
