// The entry of a link stored as a link: local header, then the target as
// stored data, as zip -y writes it.  The target is a few bytes held in
// memory, so nothing is read from a file and nothing is compressed.
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "api/engine.h"
#include "archive/archive.h"
#include "codecs/cipher.h"
#include "codecs/crc32.h"
#include "crypt/aes.h"
#include "format/records.h"
#include "update/update.h"

namespace vardex {

void WriteLinkEntry(EngineState& e, ZipFileEntry* entry, const std::string& target, uint16_t date, uint16_t time) {
    CentralFields* f = FieldsOf(entry);
    // Targets are bounded by what the systems take; the caller read one.
    if (target.empty() || target.size() > kMaxLinkTarget) {
        SetStatus(e, VX_FILE_ERROR);
        return;
    }
    char stored[kTextField];
    const size_t nameLength = StoredNameOf(entry, stored);
    const int64_t headerPos = RecordablePosition(e);
    if (headerPos < 0) return;
    const bool encrypted = e.passwordSet != 0;
    // The cipher chosen for files (WinZip AES only with the modern formats,
    // as for files).
    const uint8_t aesStrength = encrypted ? e.aesStrength : 0;
    if (aesStrength != 0 && !e.modernFormats) {
        SetStatus(e, VX_UNSUPPORTED_ENTRY);
        return;
    }
    const auto size = static_cast<uint32_t>(target.size());
    const uint32_t crc = ~CrcUpdate(0xFFFFFFFF, target.data(), size);
    const uint32_t overhead = aesStrength ? AesOverhead(aesStrength) : encrypted ? kCryptHeaderSize : 0;

    f->versionNeeded = 10;
    f->flags = static_cast<uint16_t>((f->flags & kFlagUtf8Name) | (encrypted ? kFlagEncrypted : 0));
    f->method = 0;
    f->time = time;
    f->date = date;
    f->crc32 = crc;
    f->compressedSize = size + overhead;
    f->uncompressedSize = size;
    if (!entry->extra) f->extraLength = 0;
    if (aesStrength && !MarkAesEntry(e, entry, aesStrength)) return;
    WideFields& wide = WideOf(entry);
    wide = WideFields{};
    wide.compressedSize = f->compressedSize;
    wide.uncompressedSize = size;
    wide.localHeaderOffset = static_cast<uint64_t>(headerPos);
    f->localHeaderOffset = Field32(wide.localHeaderOffset);

    const LocalFields local = LocalFromCentral(*f);
    if (!WriteOutput(e, kLocalSignature, 4) || !WriteOutput(e, &local, sizeof local) ||
        !WriteOutput(e, stored, static_cast<uint32_t>(nameLength)) || !WriteOutput(e, entry->extra, f->extraLength))
        return;
    std::vector<uint8_t> data(target.begin(), target.end());
    if (aesStrength) {
        AesCipher aes;
        if (!WriteAesHeader(e, aes, aesStrength)) return;
        if (!aes.Encrypt(data.data(), data.size())) {
            SetStatus(e, VX_FILE_ERROR);
            return;
        }
        if (WriteOutput(e, data.data(), size)) WriteAesAuthCode(e, aes);
        return;
    }
    if (encrypted) {
        uint8_t header[kCryptHeaderSize];
        const uint32_t seed = static_cast<uint32_t>(std::time(nullptr)) ^ 0xBB40E64Eu;
        MakeHeader(e.cipher, e.password, crc, seed, header);
        if (!WriteOutput(e, header, kCryptHeaderSize)) return;
        EncryptBuffer(e.cipher, data.data(), data.size());
    }
    WriteOutput(e, data.data(), size);
}

}  // namespace vardex
