// The entry writer: one open source file becomes one entry of the new
// archive.  Room for the local header is reserved, the data is written
// (deflated, or stored when Deflate does not make it smaller), and the local
// header is then written over the reserved room with the CRC-32 and sizes
// that are now known.  No data descriptor is ever written.  A file whose
// sizes may not fit 32-bit fields (modern formats only) gets room for a
// Zip64 block in its local header from the start.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "api/engine.h"
#include "api/paths.h"
#include "archive/archive.h"
#include "codecs/cipher.h"
#include "codecs/crc32.h"
#include "codecs/deflate.h"
#include "codecs/library_encoders.h"
#include "codecs/percent.h"
#include "common/text.h"
#include "crypt/aes.h"
#include "format/records.h"
#include "platform/platform.h"
#include "update/ahead.h"
#include "update/update.h"

namespace vardex {

namespace {

constexpr uint32_t kCrcPiece = 32768;
constexpr int64_t kMaxOffset = kMaxSizeField;

bool ReportProgress(EngineState& e, uint64_t done, uint64_t total) {
    const HostInterface& host = e.host;
    if (!host.progress) return true;
    const int32_t percent = Percent(static_cast<int64_t>(done), static_cast<int64_t>(total), PercentRule::Halved);
    if (CallHost(e, host.progress, host.context, percent) == 0) {
        SetStatus(e, VX_CANCELLED);
        return false;
    }
    return true;
}

// The engine's status for how a compression ended.
uint16_t StatusOf(DeflateResult result) {
    switch (result) {
        case DeflateResult::Ok: return VX_OK;
        case DeflateResult::ReadFailed: return VX_FILE_ERROR;
        case DeflateResult::WriteFailed: return VX_SHORT_WRITE;
        case DeflateResult::Cancelled: return VX_CANCELLED;
    }
    return VX_FILE_ERROR;
}

// The compressor's sink: the new archive the entry writer was given.
bool WriteToArchive(void* context, const uint8_t* data, uint32_t count) {
    return static_cast<Rewrite*>(context)->Write(data, count);
}

// Every byte on its way to the archive, for an encrypted entry.
void EncryptOnTheWay(void* context, uint8_t* data, uint32_t count) {
    EncryptBuffer(*static_cast<CipherState*>(context), data, count);
}

// Tells the host the share done; false when it cancels.
bool GoOnAfter(EngineState& e, int32_t percent) {
    const HostInterface& host = e.host;
    return !host.progress || CallHost(e, host.progress, host.context, percent) != 0;
}

bool ReportToHost(void* context, int32_t percent) { return GoOnAfter(*static_cast<EngineState*>(context), percent); }

// Every byte on its way to the archive, for a WinZip AES entry: encrypted
// and added to the authentication code.  A failure of the system's cipher
// is kept for the entry writer, which then fails the entry.
struct AesOnTheWay {
    AesCipher* cipher;
    bool failed = false;
};
void EncryptAesOnTheWay(void* context, uint8_t* data, uint32_t count) {
    auto& way = *static_cast<AesOnTheWay*>(context);
    if (!way.failed && !way.cipher->Encrypt(data, count)) way.failed = true;
}

// Writes a stream compressed ahead as the compressor would have written it
// right now: each progress share is reported once the bytes produced before
// it are written.
DeflateResult WriteCompressedAhead(EngineState& e, Rewrite& rewrite, const AheadResult& ahead) {
    uint64_t done = 0;
    const auto writeUpTo = [&](uint64_t end) {
        while (done < end) {
            const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(end - done, 1u << 20));
            if (!rewrite.Write(ahead.data.data() + done, piece)) return false;
            done += piece;
        }
        return true;
    };
    for (const AheadResult::Report& report : ahead.reports) {
        if (!writeUpTo(report.producedBefore)) return DeflateResult::WriteFailed;
        if (!GoOnAfter(e, report.percent)) return DeflateResult::Cancelled;
    }
    return writeUpTo(ahead.data.size()) ? DeflateResult::Ok : DeflateResult::WriteFailed;
}

// A library encoder's source and sink: the file, and the new archive (its
// bytes encrypted on the way for a WinZip AES entry).
int32_t ReadSource(void* context, uint8_t* buffer, uint32_t count) {
    return platform::FileRead(*static_cast<const int*>(context), buffer, count);
}
struct EncodedSink {
    Rewrite* rewrite;
    AesCipher* aes;  // null: written as they come
};
bool WriteEncoded(void* context, const uint8_t* data, uint32_t n) {
    const auto& sink = *static_cast<const EncodedSink*>(context);
    if (!sink.aes) return sink.rewrite->Write(data, n);
    uint8_t piece[8192];
    for (uint32_t done = 0; done < n;) {
        const uint32_t k = std::min<uint32_t>(n - done, sizeof piece);
        memcpy(piece, data + done, k);
        if (!sink.aes->Encrypt(piece, k) || !sink.rewrite->Write(piece, k)) return false;
        done += k;
    }
    return true;
}
void* AllocateEncoderMemory(void*, size_t size) { return AllocateWork(size); }
void ReleaseEncoderMemory(void*, void* block) { free(block); }

// Compresses the source with a library-backed method; the status, as
// DeflateEntry's.
uint16_t EncodeEntry(uint16_t method, EntrySource& source, uint64_t size, bool encrypted, AesCipher* aes,
                     EncodeOutcome* outcome) {
    EngineState& e = source.e;
    EncodeIo io;
    io.read = ReadSource;
    io.readContext = const_cast<int*>(&source.fd);
    EncodedSink sink{&source.rewrite, aes};
    io.write = WriteEncoded;
    io.writeContext = &sink;
    if (e.host.progress) {
        io.progress = ReportToHost;
        io.progressContext = &e;
    }
    io.sourceSize = size;
    io.cipher = encrypted && !aes ? &e.cipher : nullptr;
    io.memory = {AllocateEncoderMemory, ReleaseEncoderMemory, nullptr};
    switch (EncodeWithLibrary(method, io, outcome)) {
        case kEncodeOk: return VX_OK;
        case kEncodeReadFailed: return VX_FILE_ERROR;
        case kEncodeWriteFailed: return VX_SHORT_WRITE;
        case kEncodeCancelled: return VX_CANCELLED;
        default: return VX_OUT_OF_MEMORY;
    }
}

// The stored copy's reader: the source read in blocks through the input
// buffer, with the CRC-32 of what was read.
struct SourceReader {
    int fd = -1;
    uint64_t size = 0;
    uint8_t* buffer = nullptr;  // kUpdateInputSize bytes
    bool encrypt = false;
    uint32_t crcRegister = 0xFFFFFFFF;
    uint64_t readCount = 0;
    int32_t fillCount = 0;
    int32_t readIndex = 1;  // 1-based; past fillCount means refill
    bool endOfInput = false;
};

// Makes the 12-byte encryption header for the source and writes it.
bool WriteEncryptionHeader(EngineState& e, uint32_t checkCrc) {
    const uint32_t seed = static_cast<uint32_t>(std::time(nullptr)) ^ 0xBB40E64Eu;
    uint8_t header[kCryptHeaderSize];
    MakeHeader(e.cipher, e.password, checkCrc, seed, header);
    return WriteOutput(e, header, kCryptHeaderSize);
}

bool ReadSourceByte(EngineState& e, SourceReader& r, uint8_t* out) {
    if (r.readIndex > r.fillCount) {
        if (r.endOfInput) return false;
        r.readIndex = 1;
        const int32_t got = platform::FileRead(r.fd, r.buffer, kUpdateInputSize);
        if (got < 0) {
            // A source that cannot be read on must not end as a short entry.
            r.endOfInput = true;
            r.fillCount = 0;
            SetStatus(e, VX_FILE_ERROR);
            return false;
        }
        if (got < static_cast<int32_t>(kUpdateInputSize)) r.endOfInput = true;
        r.fillCount = got;
        r.crcRegister = CrcUpdate(r.crcRegister, r.buffer, static_cast<size_t>(got));
        if (!ReportProgress(e, r.readCount, r.size)) return false;
        if (got == 0) return false;
    }
    *out = r.buffer[r.readIndex - 1];
    ++r.readIndex;
    ++r.readCount;
    return true;
}

// Copies the source as it is (encrypted when asked: with `aes` when given,
// else the traditional cipher) and gives the CRC-32 of what was copied;
// status on failure.
uint32_t StoreFileData(const EntrySource& source, uint32_t size, bool encrypt, AesCipher* aes) {
    EngineState& e = source.e;
    if (platform::FileSeek(source.fd, 0, SEEK_SET) < 0) {
        SetStatus(e, VX_FILE_ERROR);
        return 0;
    }
    SetStatus(e, 0);
    SourceReader r{.fd = source.fd, .size = size, .buffer = source.input, .encrypt = encrypt};
    e.rewrite.writtenCount = 0;

    uint8_t first;
    while (ReadSourceByte(e, r, &first)) {
        // The whole block just read is taken at once.
        const uint32_t block = static_cast<uint32_t>(r.fillCount);
        r.readCount += block - 1;
        // A source that grows while it is copied (the archive itself under
        // another name, say) would never end.
        if (r.readCount > r.size) {
            SetStatus(e, VX_FILE_ERROR);
            return 0;
        }
        if (aes) {
            if (!aes->Encrypt(r.buffer, block)) {
                SetStatus(e, VX_FILE_ERROR);
                return 0;
            }
        } else if (r.encrypt) {
            EncryptBuffer(e.cipher, r.buffer, block);
        }
        if (!WriteOutput(e, r.buffer, block)) return 0;
        r.readIndex = r.fillCount + 1;
    }
    if (Status(e) != 0) return 0;
    // The source changed size while it was read: the entry would not hold
    // the file it claims to hold.
    if (r.readCount != r.size) {
        SetStatus(e, VX_FILE_ERROR);
        return 0;
    }
    return ~r.crcRegister;
}

// The CRC-32 of the whole source, read ahead for the encryption header; the
// source is left at its start.
uint32_t ComputeFileCrc(EngineState& e, int fd) {
    uint8_t piece[kCrcPiece];
    uint32_t crc = 0xFFFFFFFF;
    for (;;) {
        const int32_t got = platform::FileRead(fd, piece, kCrcPiece);
        if (got < 0) {
            SetStatus(e, VX_FILE_ERROR);
            return 0;
        }
        crc = CrcUpdate(crc, piece, static_cast<size_t>(got));
        if (got < static_cast<int32_t>(kCrcPiece)) break;
    }
    if (platform::FileSeek(fd, 0, SEEK_SET) < 0) {
        SetStatus(e, VX_FILE_ERROR);
        return 0;
    }
    return ~crc;
}

}  // namespace

// Starts a WinZip AES entry's encryption: a fresh salt from the system's
// random source, the keys derived from it, salt and verifier written.
bool WriteAesHeader(EngineState& e, AesCipher& cipher, uint8_t strength) {
    uint8_t head[16 + kAesVerifierSize];
    const uint32_t saltSize = AesSaltSize(strength);
    if (!platform::SystemRandomBytes(head, saltSize) || !cipher.Start(strength, e.password, head, head + saltSize)) {
        SetStatus(e, VX_FILE_ERROR);
        return false;
    }
    return WriteOutput(e, head, saltSize + kAesVerifierSize);
}

// Ends a WinZip AES entry's data with its authentication code.
bool WriteAesAuthCode(EngineState& e, AesCipher& cipher) {
    uint8_t code[kAesAuthCodeSize];
    if (!cipher.AuthCode(code)) {
        SetStatus(e, VX_FILE_ERROR);
        return false;
    }
    return WriteOutput(e, code, kAesAuthCodeSize);
}

bool MarkAesEntry(EngineState& e, ZipFileEntry* entry, uint8_t strength) {
    CentralFields* f = FieldsOf(entry);
    // AE-2: the authentication code stands for the data, and the CRC-32 is
    // not stored (it would tell about the plain text).
    AesField field;
    field.strength = strength;
    field.method = f->method;
    // Behind whatever extra block the entry has already.
    const uint32_t given = entry->extra ? f->extraLength : 0;
    auto* block = static_cast<uint8_t*>(malloc(given + kAesFieldSize));
    if (!block) {
        SetStatus(e, VX_OUT_OF_MEMORY);
        return false;
    }
    if (given) memcpy(block, entry->extra, given);
    PutAesField(field, block + given);
    free(entry->extra);
    entry->extra = block;
    f->extraLength = static_cast<uint16_t>(given + kAesFieldSize);
    f->versionNeeded = kVersionNeededAes;
    f->method = kMethodAes;
    f->crc32 = 0;
    return true;
}

int32_t ReadToTheEnd(void* context, uint8_t* buffer, uint32_t count) {
    auto& source = *static_cast<SourceReading*>(context);
    if (source.ended) return 0;
    const int32_t got = platform::FileRead(source.fd, buffer, count);
    if (got < 0) return got;
    source.bytesRead += static_cast<uint32_t>(got);
    source.ended = static_cast<uint32_t>(got) < count;
    return got;
}

bool AheadServes(EngineState& e, const AheadResult* ahead, int64_t size) {
    // Used only when it was compressed as it would be now: same level, same
    // length, no encryption.
    return ahead && e.passwordSet == 0 && !e.storeOnly && e.writeMethod == kMethodDeflated &&
           ahead->level == DeflateLevelOf(e.descriptor[9]) && size >= 0 &&
           ahead->sourceSize == static_cast<uint64_t>(size);
}

void WriteNewEntry(EntrySource& source, ZipFileEntry* entry, uint16_t date, uint16_t time, const AheadResult* ahead) {
    EngineState& e = source.e;
    CentralFields* f = FieldsOf(entry);

    if (OptionsOn(e, arStripPaths)) {
        char part[kPathField];
        FileNamePart(entry->name, part);
        CopyText(entry->name, sizeof entry->name, part);
    }
    char stored[kTextField];
    const size_t nameLength = StoredNameOf(entry, stored);
    const int64_t headerPos = RecordablePosition(e);
    if (headerPos < 0) return;
    // An extra block the update gave the entry goes in both headers.
    if (!entry->extra) f->extraLength = 0;
    const uint32_t givenExtra = f->extraLength;
    const int64_t length = source.size;
    const bool encrypted = e.passwordSet != 0 && length != 0;
    // WinZip AES where it was chosen, only for a host that opted into what
    // ZIP became; such a host never silently gets the weaker cipher.
    const uint8_t aesStrength = encrypted ? e.aesStrength : 0;
    if (aesStrength != 0 && !e.modernFormats) {
        SetStatus(e, VX_UNSUPPORTED_ENTRY);
        return;
    }
    AesCipher aes;
    const uint32_t extraLength = givenExtra + (aesStrength ? kAesFieldSize : 0);

    const uint32_t overhead = aesStrength ? AesOverhead(aesStrength) : encrypted ? kCryptHeaderSize : 0;
    const int64_t limit = kMaxOffset - overhead;
    // Sizes are 32-bit fields for a classic engine: a larger file cannot be
    // recorded.
    if (length < 0 || (length > limit && !e.modernFormats)) {
        SetStatus(e, VX_FILE_ERROR);
        return;
    }
    const uint64_t size = static_cast<uint64_t>(length);
    // What is written is never more than the file stored (with its
    // encryption overhead): a file that could reach 0xFFFFFFFF bytes (the
    // value that says "see the Zip64 block") gets a Zip64 block in its local
    // header, in front of the entry's other extra fields.
    const bool zip64 = e.modernFormats && length >= limit;
    const uint32_t zip64Length = zip64 ? kZip64LocalExtraSize : 0;
    const int64_t dataPos = headerPos + kLocalHeaderSize + static_cast<int64_t>(nameLength) + zip64Length + extraLength;
    if (!SeekOutput(e, dataPos)) return;

    uint32_t checkCrc = 0;
    if (aesStrength) {
        if (!WriteAesHeader(e, aes, aesStrength)) return;
    } else if (encrypted) {
        checkCrc = ComputeFileCrc(e, source.fd);
        if (Status(e) != 0) return;
        if (!WriteEncryptionHeader(e, checkCrc)) return;
    }

    const uint16_t utf8 = f->flags & kFlagUtf8Name;
    const uint16_t cipherFlag = encrypted ? kFlagEncrypted : 0;
    f->versionNeeded = 10;
    f->flags = cipherFlag | utf8;
    f->method = 0;
    f->time = time;
    f->date = date;
    f->crc32 = 0;
    f->compressedSize = 0;
    f->uncompressedSize = Field32(size);
    f->localHeaderOffset = 0;

    // The compressor uses the level it is given, and the pack level setting
    // reports the one in effect.
    const uint8_t level = DeflateLevelOf(e.descriptor[9]);
    e.packLevel = level;
    // The library-backed methods are written only for callers of the modern
    // formats; the classic contract writes Deflate.
    const uint16_t method = e.writeMethod == kMethodStored || (e.modernFormats && MethodEncoded(e.writeMethod))
                                ? e.writeMethod
                                : kMethodDeflated;
    DeflateOutcome outcome;
    uint16_t methodFlags = 0;
    if (e.storeOnly || method == kMethodStored) {
        // Nothing is compressed: the store below takes the file as it is.
        outcome.compressedSize = size;
    } else if (method != kMethodDeflated) {
        EncodeOutcome encoded;
        SetStatus(e, EncodeEntry(method, source, size, encrypted, aesStrength ? &aes : nullptr, &encoded));
        if (Status(e) != 0) return;
        // The source changed size while it was compressed.
        if (encoded.read != size) {
            SetStatus(e, VX_FILE_ERROR);
            return;
        }
        outcome.crc = encoded.crc;
        outcome.compressedSize = encoded.written;
        methodFlags = encoded.flags;
    } else if (!encrypted && AheadServes(e, ahead, length)) {
        outcome = ahead->outcome;
        SetStatus(e, StatusOf(WriteCompressedAhead(e, source.rewrite, *ahead)));
        if (Status(e) != 0) return;
    } else {
        DeflateIo io;
        SourceReading reading{source.fd};
        io.source.read = ReadToTheEnd;
        io.source.readContext = &reading;
        io.source.size = size;
        if (e.host.progress) {
            io.source.progress = ReportToHost;
            io.source.progressContext = &e;
        }
        io.sink.write = WriteToArchive;
        io.sink.writeContext = &source.rewrite;
        AesOnTheWay aesWay{&aes};
        if (aesStrength) {
            io.sink.transform = EncryptAesOnTheWay;
            io.sink.transformContext = &aesWay;
        } else if (encrypted) {
            io.sink.transform = EncryptOnTheWay;
            io.sink.transformContext = &e.cipher;
        }
        io.level = level;
        io.outputBuffer = source.output;
        SetStatus(e, StatusOf(DeflateData(source.compressor, io, &outcome)));
        if (Status(e) == 0 && aesWay.failed) SetStatus(e, VX_FILE_ERROR);
        if (Status(e) != 0) return;
        // The source changed size while it was compressed.
        if (reading.bytesRead != size) {
            SetStatus(e, VX_FILE_ERROR);
            return;
        }
    }
    uint32_t crc = outcome.crc;
    uint64_t written = outcome.compressedSize;
    bool deflated = true;
    source.textFlag = outcome.textFlag;

    if (written >= size) {
        // Deflate did not pay: the file is stored in the same place.  An
        // encrypted entry gets a fresh encryption header for the new pass.
        if (!SeekOutput(e, dataPos)) return;
        if (aesStrength ? !WriteAesHeader(e, aes, aesStrength) : encrypted && !WriteEncryptionHeader(e, checkCrc))
            return;
        crc = StoreFileData(source, size, encrypted, aesStrength ? &aes : nullptr);
        if (Status(e) != 0) return;
        written = e.rewrite.writtenCount;
        deflated = false;
    }

    if (aesStrength && !WriteAesAuthCode(e, aes)) return;
    const int64_t endPos = RecordablePosition(e);
    if (endPos < 0) return;
    written += overhead;
    if (written > static_cast<uint64_t>(kMaxOffset) && !zip64) {
        SetStatus(e, VX_FILE_ERROR);
        return;
    }
    if (deflated && method != kMethodDeflated) {
        f->versionNeeded = method == kMethodBzip2 ? kBzip2VersionNeeded : kModernVersionNeeded;
        f->flags = static_cast<uint16_t>(methodFlags | cipherFlag | utf8);
        f->method = method;
    } else if (deflated) {
        f->versionNeeded = 20;
        f->flags = static_cast<uint16_t>(outcome.flagWord | cipherFlag | utf8);
        f->method = 8;
    }
    f->crc32 = crc;
    WideFields& wide = WideOf(entry);
    wide = WideFields{};
    wide.compressedSize = written;
    wide.uncompressedSize = size;
    wide.localHeaderOffset = static_cast<uint64_t>(headerPos);
    f->compressedSize = Field32(written);
    f->uncompressedSize = Field32(size);
    f->localHeaderOffset = Field32(wide.localHeaderOffset);
    if (zip64) f->versionNeeded = std::max<uint16_t>(f->versionNeeded, kVersionZip64);
    if (aesStrength && !MarkAesEntry(e, entry, aesStrength)) return;

    if (!SeekOutput(e, headerPos)) return;
    LocalFields local = LocalFromCentral(*f);
    uint8_t zip64Block[kZip64LocalExtraSize];
    if (zip64) {
        // A local header's Zip64 block gives both sizes.
        local.compressedSize = kMaxSizeField;
        local.uncompressedSize = kMaxSizeField;
        const size_t made = MakeZip64Extra(wide, true, true, false, zip64Block);
        assert(made == zip64Length);
        local.extraLength = static_cast<uint16_t>(made + f->extraLength);
    }
    if (!WriteOutput(e, kLocalSignature, 4) || !WriteOutput(e, &local, sizeof local) ||
        !WriteOutput(e, stored, static_cast<uint32_t>(nameLength)) || !WriteOutput(e, zip64Block, zip64Length) ||
        !WriteOutput(e, entry->extra, f->extraLength))
        return;
    SeekOutput(e, endPos);
}

void WriteDirectoryEntry(EngineState& e, ZipFileEntry* entry, uint16_t date, uint16_t time) {
    CentralFields* f = FieldsOf(entry);
    char stored[kTextField];
    const size_t nameLength = StoredNameOf(entry, stored);
    const int64_t headerPos = RecordablePosition(e);
    if (headerPos < 0) return;
    // No data and nothing to encrypt: only the name, marked as UTF-8 or not.
    f->versionNeeded = 20;
    f->flags = static_cast<uint16_t>(f->flags & kFlagUtf8Name);
    f->method = 0;
    f->time = time;
    f->date = date;
    f->crc32 = 0;
    f->compressedSize = 0;
    f->uncompressedSize = 0;
    if (!entry->extra) f->extraLength = 0;
    WideFields& wide = WideOf(entry);
    wide = WideFields{};
    wide.localHeaderOffset = static_cast<uint64_t>(headerPos);
    f->localHeaderOffset = Field32(wide.localHeaderOffset);
    const LocalFields local = LocalFromCentral(*f);
    if (!WriteOutput(e, kLocalSignature, 4) || !WriteOutput(e, &local, sizeof local) ||
        !WriteOutput(e, stored, static_cast<uint32_t>(nameLength)))
        return;
    WriteOutput(e, entry->extra, f->extraLength);
}

}  // namespace vardex
