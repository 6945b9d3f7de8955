// What the POSIX and the Windows files of the platform layer share: the
// rules that are not about the operating system (the test seam's write budget,
// DOS date fields, FILETIME ticks, handing a path back whole), written once.
// Not used above the platform layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/test_seam.h"
#include "vardex32.h"

namespace vardex::platform::common {

// Sets what GetLastError reports next (each system keeps it its own way).
void SetLastErrorCode(uint32_t code);

// Attempts at a free temporary name before a directory is taken to be unusable.
constexpr int kTemporaryNames = 1000;

// The n-th name a temporary file for `leaf` may have beside it: its stem (the
// leaf without its last extension) + ".!!!", then stem + ".n.!!!".
std::string TemporaryName(const char* leaf, int n);

// Copies an engine path into out[outCap]; 0 (insufficient buffer) when it
// does not fit whole.
uint32_t CopyWhole(const std::string& text, char* out, uint32_t outCap);

// Writes count bytes through writeSome(p, n, done), which writes up to n
// bytes at p (done bytes into the write) and returns how many, 0, or a
// negative value on failure.  Runs to the whole count within the write
// budget; a failure after some bytes returns the bytes done.
template <typename WriteSome>
int32_t WriteWithinBudget(const void* buffer, uint32_t count, WriteSome writeSome) {
    int64_t& budget = Faults().writeBudget;
    uint32_t allowed = count;
    if (budget >= 0 && static_cast<int64_t>(allowed) > budget) allowed = static_cast<uint32_t>(budget);
    const auto* p = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < allowed) {
        const int64_t n = writeSome(p + done, allowed - done, done);
        if (n < 0) {
            if (done == 0) return -1;
            break;
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    if (budget >= 0) budget -= done;
    return static_cast<int32_t>(done);
}

// FILETIME's clock: 100-ns ticks since 1601-01-01 UTC.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;

// FILETIME as one count of 100-ns ticks, and back.
inline uint64_t TicksOf(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME FromTicks(uint64_t ticks) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<uint32_t>(ticks);
    ft.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
    return ft;
}

// The fields of a DOS date and time (local wall clock, 2-second units).
struct DosFields {
    int year, month, day, hour, minute, second;
};
// False for fields no calendar has (month 0, 30 February, 25 o'clock): those
// are refused rather than left to a system's leniency.
bool SplitDosDateTime(uint16_t dosDate, uint16_t dosTime, DosFields* fields);

// Volume sets (OpenVolumeSet) have descriptor numbers of their own, above
// any the systems hand out (Linux's open-file ceiling stays below 2^30, the
// C runtime's on Windows far lower).  Each system's file calls hand such a
// number to these, which read the volumes through the system's own calls.
constexpr int kVolumeSetBase = 0x70000000;
constexpr int kVolumeSetLast = 0x7FFFFFF0;
inline bool IsVolumeSet(int fd) { return fd >= kVolumeSetBase; }
// Bytes read at position (below 0: at the descriptor's own position, which
// moves on), 0 at the end, -1 on failure.
int32_t VolumeSetReadAt(int fd, void* buffer, uint32_t count, int64_t position);
int64_t VolumeSetSeek(int fd, int64_t offset, int origin);
int64_t VolumeSetLength(int fd);
bool VolumeSetClose(int fd);
int VolumeSetDuplicate(int fd);
// What each volume is, to keep an extraction from writing over one.
std::vector<FileIdentity> VolumeSetIdentities(int fd);

}  // namespace vardex::platform::common
