// File mask lists and the wildcard matcher.
//
// A mask is split like a path: directory (drive in front), file name and
// extension.  A name matches when the directories agree and the name and
// extension parts match position by position, where '?' stands for one
// character and a leading '*' for the whole part.  "One character" and
// "position" count characters of the working form, not bytes: a '?' stands
// for an 'ä' whether it takes one byte or two.
#include "api/masks.h"

#include <cstdlib>
#include <cstring>

#include "api/engine.h"
#include "api/names.h"
#include "api/paths.h"
#include "platform/platform.h"

namespace vardex {

namespace {

using platform::CharLength;

size_t CharCount(const char* text) {
    size_t count = 0;
    for (size_t i = 0, len = strlen(text); i < len; ++count) i += CharLength(text + i, len - i);
    return count;
}

// Both texts have the same number of characters; each mask character is '?'
// or the same character.
bool PartMatches(const char* mask, const char* text) {
    const size_t maskLen = strlen(mask), textLen = strlen(text);
    size_t m = 0, t = 0;
    while (m < maskLen && t < textLen) {
        const size_t mn = CharLength(mask + m, maskLen - m);
        const size_t tn = CharLength(text + t, textLen - t);
        if (!(mn == 1 && mask[m] == '?') && (mn != tn || memcmp(mask + m, text + t, mn) != 0)) return false;
        m += mn;
        t += tn;
    }
    return m == maskLen && t == textLen;
}

// text, cut as UpperCase cuts it, upper-cased or not.
void Prepare(const char* text, bool fold, char* out) {
    if (fold) {
        UpperCase(text, out);
        return;
    }
    const size_t len = text ? platform::TextCutLength(text, strnlen(text, kMaxText + 1), kMaxText) : 0;
    if (len) memcpy(out, text, len);
    out[len] = '\0';
}

// A field of a node that the host might not have terminated: at most its
// 256 bytes are read.
void CopyField(const char* field, size_t size, char* out) {
    const size_t len = platform::TextCutLength(field, strnlen(field, size), kMaxText);
    memcpy(out, field, len);
    out[len] = '\0';
}

}  // namespace

void UpperCase(const char* text, char* out) {
    const size_t len = text ? platform::TextCutLength(text, strnlen(text, kMaxText + 1), kMaxText) : 0;
    if (len) memcpy(out, text, len);
    for (size_t i = 0; i < len;) {
        const size_t n = CharLength(out + i, len - i);
        platform::UpperCaseCharacter(out + i, n);
        i += n;
    }
    out[len] = '\0';
}

bool AppendMask(const char* mask, FileMaskList* list) {
    if (!list) return false;
    char work[kPathField];
    ToWorkingSeparators(mask, work);

    char drive[kPathField], dir[kPathField], name[kPathField], ext[kPathField];
    SplitPath(work, drive, dir, name, ext);
    char joined[kPathField];
    CopyText(joined, kPathField, drive);
    AppendText(joined, kPathField, dir);

    char* dirCopy = HeapCopy(joined);
    if (!dirCopy) return false;
    void* block = nullptr;
    if (!Allocate(&block, sizeof(FileMask))) {
        free(dirCopy);
        return false;
    }
    auto* node = static_cast<FileMask*>(block);
    memset(node, 0, sizeof *node);  // ext stays all zero when the mask has none
    node->dir = dirCopy;
    CopyText(node->name, sizeof node->name, name);
    if (ext[0] == '.') CopyText(node->ext, sizeof node->ext, ext + 1);
    node->next = nullptr;

    if (!list->first)
        list->first = node;
    else
        list->last->next = node;
    list->last = node;
    return true;
}

void ReleaseMaskList(FileMaskList* list) {
    if (!list) return;
    FileMask* node = list->first;
    while (node) {
        FileMask* next = node->next;
        free(node->dir);
        free(node);
        node = next;
    }
    list->first = list->last = nullptr;
}

void Selection::Split(const char* text, bool fold, Parts* parts) {
    char work[kPathField], prepared[kTextField], drive[kPathField], ext[kPathField];
    ToWorkingSeparators(text, work);
    Prepare(work, fold, prepared);
    SplitPath(prepared, drive, parts->dir, parts->name, ext);
    char joined[kPathField];
    CopyText(joined, kPathField, drive);
    AppendText(joined, kPathField, parts->dir);
    CopyText(parts->dir, kPathField, joined);
    CopyText(parts->ext, kPathField, ext[0] == '.' ? ext + 1 : ext);
}

std::string_view Selection::Key(const Parts& parts, char* buffer) {
    // The three parts, each closed by a zero byte, which no part holds.
    size_t at = 0;
    for (const char* part : {parts.dir, parts.name, parts.ext}) {
        const size_t len = strlen(part);
        memcpy(buffer + at, part, len + 1);
        at += len + 1;
    }
    return std::string_view(buffer, at);
}

bool Selection::Compile(const FileMaskList* list, NameRule rule) {
    all_ = !list || !list->first;
    foldNames_ = rule == NameRule::Folded || platform::kNamesIgnoreCase;
    patterns_.clear();
    names_.clear();
    const auto fill = [this, list] {
        for (const FileMask* node = list ? list->first : nullptr; node; node = node->next) {
            // Both forms of the mask: its wildcards always ignore case, its
            // name ignores case as the rule says.
            Pattern p;
            char dir[kPathField], name[kTextField], ext[kTextField];
            ToWorkingSeparators(node->dir ? node->dir : "", dir);
            CopyField(node->name, sizeof node->name, name);
            CopyField(node->ext, sizeof node->ext, ext);
            Prepare(dir, true, p.parts.dir);
            Prepare(name, true, p.parts.name);
            Prepare(ext, true, p.parts.ext);
            p.anyName = p.parts.name[0] == '*';
            p.anyExt = p.parts.ext[0] == '*';
            const bool wildcard = p.anyName || p.anyExt || strchr(name, '?') || strchr(ext, '?');
            if (wildcard) {
                p.nameChars = CharCount(p.parts.name);
                p.extChars = CharCount(p.parts.ext);
                patterns_.push_back(p);
                continue;
            }
            Parts exact;
            Prepare(dir, foldNames_, exact.dir);
            Prepare(name, foldNames_, exact.name);
            Prepare(ext, foldNames_, exact.ext);
            char key[3 * kPathField];
            names_.emplace(Key(exact, key));
        }
    };
#ifdef __cpp_exceptions
    try {
        fill();
    } catch (const std::bad_alloc&) {
        all_ = false;
        patterns_.clear();
        names_.clear();
        return false;
    }
#else
    // Built without exceptions (the self-extractor's head), a failed
    // allocation ends the program instead.
    fill();
#endif
    return true;
}

bool Selection::Selects(const char* name) const {
    if (all_) return true;
    Parts folded;
    Split(name, true, &folded);
    char key[3 * kPathField];
    if (!names_.empty()) {
        if (foldNames_) {
            if (names_.find(Key(folded, key)) != names_.end()) return true;
        } else {
            Parts exact;
            Split(name, false, &exact);
            if (names_.find(Key(exact, key)) != names_.end()) return true;
        }
    }
    for (const Pattern& p : patterns_)
        if (PatternMatches(p, folded)) return true;
    return false;
}

bool Selection::PatternMatches(const Pattern& p, const Parts& n) {
    const char* mdir = p.parts.dir;
    const size_t mdirLen = strlen(mdir);
    if (p.anyName && p.anyExt) {
        if (mdirLen == 0) return true;
        // A "dir\*.*" mask reaches into subdirectories: the mask's directory
        // found anywhere in the name's directory decides by the character at
        // the mask directory's last position.
        if (strstr(n.dir, mdir)) {
            const size_t k = mdirLen < 2 ? 0 : mdirLen - 1;
            return n.dir[k] == mdir[k];
        }
    }
    if (mdirLen != 0 && strcmp(mdir, n.dir) != 0) return false;
    if (n.dir[0] != '\0' && strcmp(n.dir, mdir) != 0) return false;
    if (p.anyName && p.anyExt) return true;
    if (!p.anyName && CharCount(n.name) != p.nameChars) return false;
    if (!p.anyExt && CharCount(n.ext) != p.extChars) return false;
    if (!p.anyName && !PartMatches(p.parts.name, n.name)) return false;
    if (p.anyExt || p.parts.ext[0] == '\0') return true;
    return PartMatches(p.parts.ext, n.ext);
}

bool MaskListSelects(const char* name, const FileMaskList* list) {
    Selection selection;
    return selection.Compile(list, NameRule::Folded) && selection.Selects(name);
}

bool NodeMatches(const char* name, const FileMask* node) {
    FileMask single = *node;
    single.next = nullptr;
    const FileMaskList list{&single, &single};
    return MaskListSelects(name, &list);
}

}  // namespace vardex
