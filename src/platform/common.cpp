// The platform layer's shared rules (see common.h).
#include "platform/common.h"

#include <cstring>

#include "platform/platform.h"

namespace vardex::platform {

namespace {
FaultSettings g_faults;  // constant-initialised: every fault off

// A year is leap when divisible by 4 but not by 100, or divisible by 400: 2000 is leap, 1900 is
// not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // kDays is indexed by m - 1, so m must be 1 to 12.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}
}  // namespace

FaultSettings& Faults() { return g_faults; }

namespace common {

constexpr uint32_t kErrorInsufficientBuffer = 122;

std::string TemporaryName(const char* leaf, int n) {
    std::string stem = leaf;
    const size_t dot = stem.rfind('.');
    // A dot at index 0 is left in place, so ".profile" keeps its whole name as the stem, while
    // "a.tar.gz" becomes "a.tar".
    if (dot != std::string::npos && dot > 0) stem.resize(dot);
    return n == 0 ? stem + ".!!!" : stem + "." + std::to_string(n) + ".!!!";
}

uint32_t CopyWhole(const std::string& text, char* out, uint32_t outCap) {
    // An empty text is refused too: its length, 0, would read as the failure value.
    if (!out || text.empty() || text.size() + 1 > outCap) {
        SetLastErrorCode(kErrorInsufficientBuffer);
        return 0;
    }
    memcpy(out, text.c_str(), text.size() + 1);
    return static_cast<uint32_t>(text.size());
}

bool SplitDosDateTime(uint16_t dosDate, uint16_t dosTime, DosFields* f) {
    f->year = 1980 + (dosDate >> 9);
    f->month = (dosDate >> 5) & 0x0F;
    f->day = dosDate & 0x1F;
    f->hour = dosTime >> 11;
    f->minute = (dosTime >> 5) & 0x3F;
    // DOS time keeps seconds halved, so stored values 30 and 31 become 60 and 62 and are refused
    // below.
    f->second = (dosTime & 0x1F) * 2;
    // Month is checked before DaysInMonth runs; && stops early, keeping its index in range.
    return f->month >= 1 && f->month <= 12 && f->day >= 1 && f->day <= DaysInMonth(f->year, f->month) &&
           f->hour <= 23 && f->minute <= 59 && f->second <= 59;
}

}  // namespace common

int64_t UnixSecondsOf(const FILETIME& utc) {
    return static_cast<int64_t>(common::TicksOf(utc) / common::kTicksPerSecond) - common::kSecondsFrom1601To1970;
}

FILETIME FileTimeOfUnixSeconds(int64_t seconds) {
    // Earlier times would give negative ticks, so they are held at tick 0 (1601).
    if (seconds < -common::kSecondsFrom1601To1970) return common::FromTicks(0);
    return common::FromTicks(static_cast<uint64_t>(seconds + common::kSecondsFrom1601To1970) * common::kTicksPerSecond);
}

}  // namespace vardex::platform
