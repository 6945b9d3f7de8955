// Volume sets: the volumes of a split archive read as one file.  A set is
// reached through a descriptor number of its own, far above any the system
// hands out, so that everything above reads it through the same calls as a
// single file.  The set holds every volume's descriptor and closes them with
// the last descriptor that names it; reads are positioned and never go past
// the length a volume had when the set was opened.
#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/common.h"
#include "platform/platform.h"

namespace vardex::platform {

namespace {

struct VolumeSet {
    std::vector<int> fds;
    std::vector<int64_t> starts;  // where each volume begins in the set
    std::vector<int64_t> lengths;
    std::vector<FileIdentity> ids;
    int64_t length = 0;

    VolumeSet() = default;
    VolumeSet(const VolumeSet&) = delete;
    VolumeSet& operator=(const VolumeSet&) = delete;
    ~VolumeSet() {
        for (int& fd : fds) CloseFile(&fd);
    }
};

// One open descriptor of a set: the set and the descriptor's own position.
struct Opened {
    std::shared_ptr<const VolumeSet> set;
    int64_t position = 0;
};

struct Table {
    std::mutex mutex;
    std::unordered_map<int, Opened> opened;
    int next = common::kVolumeSetBase;
};

Table& Sets() {
    static Table table;
    return table;
}

std::shared_ptr<const VolumeSet> SetOf(int fd, int64_t* position = nullptr) {
    Table& t = Sets();
    const std::lock_guard<std::mutex> lock(t.mutex);
    const auto found = t.opened.find(fd);
    if (found == t.opened.end()) return nullptr;
    if (position) *position = found->second.position;
    return found->second.set;
}

int Register(std::shared_ptr<const VolumeSet> set, int64_t position) {
    Table& t = Sets();
    const std::lock_guard<std::mutex> lock(t.mutex);
    // Numbers are handed out in turn and never twice while one is open.
    for (;;) {
        const int fd = t.next;
        t.next = t.next == common::kVolumeSetLast ? common::kVolumeSetBase : t.next + 1;
        if (t.opened.count(fd) == 0) {
            t.opened.emplace(fd, Opened{std::move(set), position});
            return fd;
        }
    }
}

}  // namespace

namespace common {

int32_t VolumeSetReadAt(int fd, void* buffer, uint32_t count, int64_t position) {
    int64_t own = 0;
    const std::shared_ptr<const VolumeSet> set = SetOf(fd, &own);
    if (!set) return -1;
    const bool atOwn = position < 0;
    if (atOwn) position = own;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    // The volume that holds the position: the last one starting at or before it.
    size_t v =
        static_cast<size_t>(std::upper_bound(set->starts.begin(), set->starts.end(), position) - set->starts.begin());
    v = v == 0 ? 0 : v - 1;
    while (done < count && position < set->length && v < set->fds.size()) {
        const int64_t inVolume = position - set->starts[v];
        const int64_t left = set->lengths[v] - inVolume;
        if (left <= 0) {
            ++v;
            continue;
        }
        const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(count - done, left));
        const int32_t got = FileReadAt(set->fds[v], out + done, want, inVolume);
        if (got < 0) {
            if (done == 0) return -1;
            break;
        }
        done += static_cast<uint32_t>(got);
        position += got;
        // A volume that came up short (cut while the set was open) ends the read.
        if (static_cast<uint32_t>(got) < want) break;
    }
    if (atOwn) {
        Table& t = Sets();
        const std::lock_guard<std::mutex> lock(t.mutex);
        const auto found = t.opened.find(fd);
        if (found != t.opened.end()) found->second.position = position;
    }
    return static_cast<int32_t>(done);
}

int64_t VolumeSetSeek(int fd, int64_t offset, int origin) {
    Table& t = Sets();
    const std::lock_guard<std::mutex> lock(t.mutex);
    const auto found = t.opened.find(fd);
    if (found == t.opened.end()) return -1;
    Opened& o = found->second;
    const int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? o.position : o.set->length;
    if (offset < 0 ? base < -offset : base > INT64_MAX - offset) return -1;
    o.position = base + offset;
    return o.position;
}

int64_t VolumeSetLength(int fd) {
    const std::shared_ptr<const VolumeSet> set = SetOf(fd);
    return set ? set->length : -1;
}

bool VolumeSetClose(int fd) {
    std::shared_ptr<const VolumeSet> set;  // released outside the lock
    Table& t = Sets();
    const std::lock_guard<std::mutex> lock(t.mutex);
    const auto found = t.opened.find(fd);
    if (found == t.opened.end()) return false;
    set.swap(found->second.set);
    t.opened.erase(found);
    return true;
}

int VolumeSetDuplicate(int fd) {
    int64_t position = 0;
    std::shared_ptr<const VolumeSet> set = SetOf(fd, &position);
    return set ? Register(std::move(set), position) : -1;
}

std::vector<FileIdentity> VolumeSetIdentities(int fd) {
    const std::shared_ptr<const VolumeSet> set = SetOf(fd);
    return set ? set->ids : std::vector<FileIdentity>{};
}

}  // namespace common

int OpenVolumeSet(const std::vector<std::string>& paths, size_t* failed) {
    *failed = 0;
    auto set = std::make_shared<VolumeSet>();
    for (size_t i = 0; i < paths.size(); ++i) {
        *failed = i;
        const int fd = FileOpen(paths[i].c_str(), OpenMode::ReadOnly);
        if (fd < 0) return -1;
        set->fds.push_back(fd);
        FileIdentity id{};
        const int64_t length = FileLength(fd);
        if (length < 0 || !IdentityOf(fd, &id) || set->length > INT64_MAX - length) return -1;
        set->starts.push_back(set->length);
        set->lengths.push_back(length);
        set->ids.push_back(id);
        set->length += length;
    }
    return Register(std::move(set), 0);
}

uint32_t VolumeCount(int fd) {
    if (!common::IsVolumeSet(fd)) return 0;
    const std::shared_ptr<const VolumeSet> set = SetOf(fd);
    return set ? static_cast<uint32_t>(set->fds.size()) : 0;
}

bool VolumeSpan(int fd, uint32_t volume, int64_t* start, int64_t* length) {
    const std::shared_ptr<const VolumeSet> set = common::IsVolumeSet(fd) ? SetOf(fd) : nullptr;
    if (!set || volume >= set->fds.size()) return false;
    *start = set->starts[volume];
    *length = set->lengths[volume];
    return true;
}

}  // namespace vardex::platform
