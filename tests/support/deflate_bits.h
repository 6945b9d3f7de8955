// Writes Deflate streams bit by bit for the decoder tests: fields LSB first,
// as Deflate packs them; Huffman codes reversed (first bit of the code first).
#pragma once

#include <cstdint>
#include <vector>

namespace vxtest {

struct BitWriter {
    std::vector<uint8_t> out;
    unsigned bit = 0;
    void Put(uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            if (bit == 0) out.push_back(0);
            if (value >> i & 1) out.back() |= static_cast<uint8_t>(1u << bit);
            bit = (bit + 1) & 7;
        }
    }
    void Code(uint32_t code, unsigned n) {
        for (unsigned i = n; i-- > 0;) Put(code >> i & 1, 1);
    }
};

}  // namespace vxtest
