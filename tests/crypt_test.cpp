// The traditional cipher's primitives: the key stream against Python's
// zipfile and the header check of the reading side.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/cipher.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 12 header bytes whose plain form ends in byte10, byte11, encrypted with
// `password`.
Bytes EncryptedHeader(const char* password, uint8_t byte10, uint8_t byte11) {
    Bytes out = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, byte10, byte11};
    vardex::CipherState s;
    vardex::InitKeys(s, password);
    vardex::EncryptBuffer(s, out.data(), out.size());
    return out;
}

TEST(Cipher, DecryptingWhatWasEncryptedGivesItBack) {
    Bytes plain = vxtest::RandomBytes(5000, 1);
    Bytes buf = plain;
    vardex::CipherState s;
    vardex::InitKeys(s, "pw");
    vardex::EncryptBuffer(s, buf.data(), buf.size());
    EXPECT_NE(buf, plain);
    vardex::InitKeys(s, "pw");
    vardex::DecryptBuffer(s, buf.data(), buf.size());
    EXPECT_EQ(buf, plain);
}

TEST(Cipher, KeystreamMatchesPythonsZipfile) {
    // Python's zipfile._ZipDecrypter(b"pw") turns the bytes 0, 10, 20, ... 150
    // into these; the cipher must agree in both directions.
    const Bytes cipher = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150};
    const Bytes plain = {0xE3, 0xEA, 0x8E, 0xEB, 0x4E, 0x5E, 0x6C, 0x72,
                         0xEF, 0x78, 0x71, 0xA0, 0x97, 0x13, 0xE8, 0x89};
    vardex::CipherState s;
    Bytes buf = cipher;
    vardex::InitKeys(s, "pw");
    vardex::DecryptBuffer(s, buf.data(), buf.size());
    EXPECT_EQ(buf, plain);
    vardex::InitKeys(s, "pw");
    vardex::EncryptBuffer(s, buf.data(), buf.size());
    EXPECT_EQ(buf, cipher);
}

TEST(Cipher, HeaderCheckLooksAtTheLastByteOnly) {
    const uint32_t crc = 0xA1B2C3D4;
    vardex::CipherState s;
    // Byte 10 differs from the CRC's second byte: still a match.
    EXPECT_TRUE(vardex::CheckHeader(s, "pw", EncryptedHeader("pw", 0x00, 0xA1).data(), crc));
    EXPECT_FALSE(vardex::CheckHeader(s, "pw", EncryptedHeader("pw", 0xB2, 0xA0).data(), crc));
    EXPECT_FALSE(vardex::CheckHeader(s, "other", EncryptedHeader("pw", 0xB2, 0xA1).data(), crc));
    // A header made by the writing side checks against its CRC.
    uint8_t header[12];
    vardex::MakeHeader(s, "pw", crc, 12345, header);
    EXPECT_TRUE(vardex::CheckHeader(s, "pw", header, crc));
}

}  // namespace
