// The local-header reader from arbitrary bytes in memory: whatever it finds
// must lie inside the input, in file order and without overlapping, and an
// entry it calls whole must have its data inside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "archive/recover.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
};

int32_t ReadAt(void* context, uint8_t* buffer, uint32_t count, int64_t position) {
    const Input& in = *static_cast<const Input*>(context);
    if (position < 0) abort();
    if (static_cast<uint64_t>(position) >= in.size) return 0;
    const size_t n = count < in.size - static_cast<size_t>(position) ? count : in.size - static_cast<size_t>(position);
    memcpy(buffer, in.data + position, n);
    return static_cast<int32_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const vardex::RecoverInput input{&ReadAt, &in, static_cast<int64_t>(size)};
    std::vector<vardex::RecoveredEntry> found;
    const auto take = [](void* context, vardex::RecoveredEntry& e) {
        static_cast<std::vector<vardex::RecoveredEntry>*>(context)->push_back(std::move(e));
    };
    if (vardex::RecoverEntries(input, take, &found) != 0) abort();
    uint64_t previous = 0;
    for (const vardex::RecoveredEntry& e : found) {
        const uint64_t at = e.wide.localHeaderOffset;
        const uint64_t dataStart = at + vardex::kLocalHeaderSize + e.name.size() + e.extra.size();
        if (at < previous || dataStart > size || e.name.empty()) abort();
        if (e.status == 0 && e.wide.compressedSize > size - dataStart) abort();
        if (e.status != 0 && e.wide.compressedSize != 0) abort();
        previous = at + 1;
        if (e.status == 0) previous = dataStart + e.wide.compressedSize;
    }
    return 0;
}
