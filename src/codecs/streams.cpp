// The source and the sink of the decoder seam.
//
// A refill that fails or finds the data shorter than the entry claims ends
// the data: no byte that was not read is ever handed out.
#include "codecs/streams.h"

#include <cassert>
#include <cstring>

#include "codecs/crc32.h"
#include "codecs/percent.h"

namespace vardex {

void DecodeSource::Reset(uint64_t compressedSize) {
    next = end = buffer;
    size = toRead = compressedSize;
    cipher = nullptr;
    decrypt = nullptr;
    decryptContext = nullptr;
    ended = false;
    failed = false;
}

bool DecodeSource::Refill() {
    next = end = buffer;
    if (toRead == 0 || buffer == nullptr) {
        ended = true;
        return false;
    }
    const uint32_t want = toRead < capacity ? static_cast<uint32_t>(toRead) : capacity;
    int32_t got = -1;
    if (memory) {
        got = static_cast<int32_t>(want);
        memcpy(buffer, memory + (size - toRead), want);
    } else if (read) {
        got = read(readContext, buffer, want, position);
        if (got > 0) position += got;
    }
    if (got <= 0) {
        // A failed read, or data that ends before the entry's does.
        failed = true;
        toRead = 0;
        ended = true;
        return false;
    }
    assert(static_cast<uint32_t>(got) <= want);
    toRead -= static_cast<uint64_t>(got);
    if (cipher) DecryptBuffer(*cipher, buffer, static_cast<size_t>(got));
    if (decrypt && !decrypt(decryptContext, buffer, static_cast<size_t>(got))) {
        failed = true;
        toRead = 0;
        ended = true;
        return false;
    }
    end = buffer + got;
    return true;
}

void DecodeSource::StartDecrypting(CipherState& c) {
    cipher = &c;
    // The bytes read together with the encryption header: the cipher runs
    // over the data in order, so they are decrypted now, before any later block.
    uint8_t* first = buffer + (next - buffer);
    DecryptBuffer(c, first, InHand());
}

bool DecodeSink::Put(const uint8_t* data, uint32_t n) {
    if (stop != SinkStop::None) return false;
    if (n == 0) return true;
    // More data than the entry declares is damaged data or a bomb: nothing
    // past the declared size is ever written.
    if (sunk + n > declared) {
        stop = SinkStop::PastDeclaredSize;
        return false;
    }
    sunk += n;
    crc = CrcUpdate(crc, data, n);
    if (write && !write(writeContext, data, n)) {
        stop = SinkStop::WriteFailed;
        return false;
    }
    return true;
}

bool DecodeSink::Write(const uint8_t* data, uint32_t n) {
    if (!Put(data, n)) return false;
    written += n;
    if (!progress) return true;
    const int32_t percent = declared == 0 ? static_cast<int32_t>(n)
                                          : Percent(static_cast<int64_t>(written), static_cast<int64_t>(declared));
    if (!progress(progressContext, percent)) stop = SinkStop::Cancelled;
    return stop == SinkStop::None;
}

void DecodeSink::Reset(uint64_t declaredSize) {
    declared = declaredSize;
    sunk = 0;
    written = 0;
    crc = 0xFFFFFFFFu;
    stop = SinkStop::None;
}

bool WriteToMemory(void* target, const uint8_t* data, uint32_t n) {
    auto& t = *static_cast<MemoryTarget*>(target);
    if (n > t.capacity - t.size) return false;
    memcpy(t.data + t.size, data, n);
    t.size += n;
    return true;
}

}  // namespace vardex
