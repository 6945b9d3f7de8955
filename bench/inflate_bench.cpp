// Decoding speed (MB/s of output, CPU time) of Inflate beside zlib and
// libdeflate, on the same raw Deflate streams held in memory.
//
//   inflate_bench [FILE...]
//
// Each input is compressed once with zlib at level 6 (the streams zip makes)
// and once at level 1 (more literals, shorter matches).  Inflate decodes
// through its seam into a sink that keeps the CRC and writes nothing, as a
// test of an entry does; zlib and libdeflate decode into a buffer, once alone
// and once followed by libdeflate's CRC (the fastest at hand), so that both
// sides pay for the CRC.
// Without arguments the inputs are a generated text, this program's own
// executable and the C headers under /usr/include (up to 32 MiB).  Each figure
// is the best of five runs, in CPU time so that a shared machine counts less;
// the last line of each stream is Inflate's time over libdeflate's, both with
// the CRC.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/decode.h"
#include "codecs/streams.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes GeneratedText(size_t n) {
    static const char* words[] = {"the",     "of",      "and",      "to",      "in",      "a",       "is",
                                  "that",    "for",     "it",       "as",      "was",     "with",    "be",
                                  "archive", "entry",   "header",   "central", "window",  "deflate", "method",
                                  "length",  "distance", "Huffman", "block",   "literal", "match",   "volume"};
    const size_t count = sizeof words / sizeof *words;
    uint32_t x = 12345;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    Bytes v;
    v.reserve(n + 32);
    while (v.size() < n) {
        const char* w = words[std::min(next() % count, next() % count)];
        v.insert(v.end(), w, w + std::char_traits<char>::length(w));
        v.push_back(next() % 12 == 0 ? '\n' : ' ');
    }
    v.resize(n);
    return v;
}

Bytes Headers(size_t limit) {
    Bytes v;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator("/usr/include", ec);
         it != std::filesystem::recursive_directory_iterator() && v.size() < limit; it.increment(ec)) {
        if (ec) break;
        if (!it->is_regular_file(ec) || it->path().extension() != ".h") continue;
        Bytes file = ReadWhole(it->path().string());
        v.insert(v.end(), file.begin(), file.end());
    }
    if (v.size() > limit) v.resize(limit);
    return v;
}

Bytes ZlibCompress(const Bytes& input, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, input.size()));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Best of five: MB/s of `outputSize` bytes; 0 when a run did not decode.
template <typename Fn>
double Measure(size_t outputSize, Fn decode) {
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        const double start = CpuSeconds();
        if (!decode()) return 0;
        best = std::min(best, CpuSeconds() - start);
    }
    return static_cast<double>(outputSize) / 1e6 / best;
}

bool Vardex(const Bytes& stream, size_t outputSize, uint32_t expectedCrc, bool fast) {
    static uint8_t buffer[vardex::kSourceBufferSize];
    vardex::DecodeSource in;
    in.memory = stream.data();
    in.buffer = buffer;
    in.Reset(stream.size());
    vardex::DecodeSink out;
    out.Reset(outputSize);
    vardex::DecodeOptions options;
    options.inflateFastPath = fast;
    return vardex::DecodeData(8, 0, in, out, options) == 0 && ~out.crc == expectedCrc;
}

bool Zlib(const Bytes& stream, Bytes& out, bool crc, uint32_t expectedCrc) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const bool ok = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == out.size();
    inflateEnd(&z);
    return ok && (!crc || libdeflate_crc32(0, out.data(), out.size()) == expectedCrc);
}

bool Libdeflate(libdeflate_decompressor* d, const Bytes& stream, Bytes& out, bool crc, uint32_t expectedCrc) {
    size_t n = 0;
    const bool ok = libdeflate_deflate_decompress(d, stream.data(), stream.size(), out.data(), out.size(), &n) ==
                        LIBDEFLATE_SUCCESS &&
                    n == out.size();
    return ok && (!crc || libdeflate_crc32(0, out.data(), out.size()) == expectedCrc);
}

void Report(const char* name, const Bytes& input) {
    const uint32_t crc = crc32(0, input.data(), static_cast<uInt>(input.size()));
    Bytes out(input.size());
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (int level : {6, 1}) {
        const Bytes stream = ZlibCompress(input, level);
        std::printf("%s, zlib -%d: %zu -> %zu bytes\n", name, level, input.size(), stream.size());
        const double ours = Measure(input.size(), [&] { return Vardex(stream, input.size(), crc, true); });
        std::printf("  %-28s %8.1f MB/s\n", "vardex inflate + CRC", ours);
        std::printf("  %-28s %8.1f MB/s\n", "vardex careful path + CRC",
                    Measure(input.size(), [&] { return Vardex(stream, input.size(), crc, false); }));
        std::printf("  %-28s %8.1f MB/s\n", "zlib inflate",
                    Measure(input.size(), [&] { return Zlib(stream, out, false, crc); }));
        std::printf("  %-28s %8.1f MB/s\n", "zlib inflate + CRC",
                    Measure(input.size(), [&] { return Zlib(stream, out, true, crc); }));
        std::printf("  %-28s %8.1f MB/s\n", "libdeflate",
                    Measure(input.size(), [&] { return Libdeflate(d, stream, out, false, crc); }));
        const double peer = Measure(input.size(), [&] { return Libdeflate(d, stream, out, true, crc); });
        std::printf("  %-28s %8.1f MB/s\n", "libdeflate + CRC", peer);
        if (ours > 0) std::printf("  %-28s %8.2fx\n", "time beside libdeflate + CRC", peer / ours);
    }
    libdeflate_free_decompressor(d);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) Report(argv[i], ReadWhole(argv[i]));
        return 0;
    }
    Report("text", GeneratedText(16 << 20));
    Report("binary", ReadWhole("/proc/self/exe"));
    Report("headers", Headers(32 << 20));
    return 0;
}
