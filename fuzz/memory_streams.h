// Memory files for the differential targets: a source the compressor reads
// and an output the decoders write, both through ordinary descriptors
// (anonymous memory files, Linux only like the fuzz build).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vxfuzz {

// An anonymous file, emptied for each use and kept for the process.
class MemoryFile {
public:
    explicit MemoryFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {
        if (fd_ < 0) abort();
    }
    int Fresh() {
        if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) abort();
        return fd_;
    }
    int Holding(const uint8_t* data, size_t size) {
        Fresh();
        for (size_t done = 0; done < size;) {
            const ssize_t n = write(fd_, data + done, size - done);
            if (n <= 0) abort();
            done += static_cast<size_t>(n);
        }
        if (lseek(fd_, 0, SEEK_SET) != 0) abort();
        return fd_;
    }
    std::vector<uint8_t> Contents() const {
        const off_t size = lseek(fd_, 0, SEEK_END);
        std::vector<uint8_t> out(static_cast<size_t>(size));
        if (size > 0 && pread(fd_, out.data(), out.size(), 0) != size) abort();
        return out;
    }

private:
    int fd_;
};

}  // namespace vxfuzz
