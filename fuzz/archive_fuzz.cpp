// A whole archive from arbitrary bytes: open it, list it, extract every entry
// into a scratch directory (with stored paths when the input's length is odd,
// with modern formats (Zip64, front padding, split sets) when its bit 1 is
// set), close it, and remove what was written.  An input that starts as a
// split set's first volume does (the spanning signature) is cut into volumes
// of 64, 128, 256 or 512 bytes (bits 2 and 3 of its length) named in.z01,
// in.z02, ... and in.zip, the last.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_reset.h"
#include "vardex32.h"
#include "vardex32x.h"

namespace {

namespace fs = std::filesystem;

// The host's answer alternates between the password "x" and giving up, so
// that a wrong password is asked for once more and then refused (a host that
// answers forever is asked forever).
bool g_give = false;  // reset for every input

int32_t GivePassword(uint32_t, char* password, const char*) {
    bool& give = g_give;
    give = !give;
    std::strcpy(password, "x");
    return give ? 1 : 0;
}

// A fresh scratch directory for one input; the caller removes it.
fs::path MakeScratch() {
    static const std::string base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    std::string tmpl = base + "/vardex-archive-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    return fs::path(tmpl);
}

std::string Engine(const fs::path& p) {
    std::string s = p.string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxfuzz::ResetEngine();
    g_give = false;
    const fs::path scratch = MakeScratch();
    const fs::path archive = scratch / "in.zip";
    const fs::path out = scratch / "out";
    static const uint8_t kSpanning[4] = {0x50, 0x4B, 0x07, 0x08};
    const bool split = (size & 2) && size >= 4 && std::memcmp(data, kSpanning, 4) == 0;
    const size_t volume = split ? size_t{64} << ((size >> 2) & 3) : size;
    std::vector<fs::path> written;
    for (size_t at = 0, n = 1; at < size || written.empty(); at += volume, ++n) {
        // No more than 64 volumes: the last takes the rest.
        const bool last = at + volume >= size || n == 64;
        char name[16];
        std::snprintf(name, sizeof name, "in.z%02zu", n);
        const fs::path path = last ? archive : scratch / name;
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data + at), static_cast<std::streamsize>(last ? size - at : volume));
        written.push_back(path);
        if (last) break;
    }
    fs::create_directories(out);

    // Half the inputs are read as a host that opted into what ZIP became
    // (WinZip AES and the rest), half as a classic one.
    VxSetModernFormats((size & 2) ? 1 : 0);
    InitZipFile(Engine(archive).c_str());
    if (GetArchiveStatus() == 0) {
        FileMaskList all;
        InitFileMaskList(&all);
        ZipFileList list;
        InitZipFileList(&list);
        BuildZipFileList(&list, &all);
        DoneZipFileList(&list);

        SetOutputPath((Engine(out) + "\\").c_str());
        if (size & 1)
            arOptionsOn(arUsePaths);
        else
            arOptionsOff(arUsePaths);
        SetSetCryptKeyProc(0, GivePassword);
        ExtractFileMaskListZip(&all);
        DoneFileMaskList(&all);
    }
    DoneZipFile();

    // Nothing may be written beside the output directory: a name that climbed
    // out of it would show up here.
    for (const fs::directory_entry& e : fs::directory_iterator(scratch)) {
        if (e.path() != out && std::find(written.begin(), written.end(), e.path()) == written.end()) abort();
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}
