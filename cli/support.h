// Small helpers shared by the commands.
#pragma once

#include <sys/stat.h>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardex32.h"
#include "vxarchive.h"
#include "windows_compat.h"

namespace cli {

// The engine's form of a native path: '/' becomes '\'.
std::string EnginePath(const std::string& native);

// A file mask list that releases itself.
class MaskList {
public:
    MaskList() { InitFileMaskList(&list_); }
    ~MaskList() { DoneFileMaskList(&list_); }
    MaskList(const MaskList&) = delete;
    MaskList& operator=(const MaskList&) = delete;
    // False when memory runs out (status 8).
    bool Append(const std::string& mask);
    FileMaskList* get() { return &list_; }

private:
    FileMaskList list_;
};

// An archive open through the handle API, closed at the end.
class OpenedArchive {
public:
    OpenedArchive() = default;
    ~OpenedArchive() { VxClose(archive_); }
    OpenedArchive(const OpenedArchive&) = delete;
    OpenedArchive& operator=(const OpenedArchive&) = delete;
    uint16_t Open(const std::string& path) { return VxOpen(path.c_str(), &archive_); }
    // From its local headers, whatever its directory says (--recover).
    uint16_t OpenRecovering(const std::string& path) { return VxOpenRecover(path.c_str(), &archive_); }
    uint16_t Create(const std::string& path) { return VxCreate(path.c_str(), &archive_); }
    // Closes it now (a new archive with nothing added goes again).
    void Close() { VxClose(std::exchange(archive_, nullptr)); }
    VxArchive* get() const { return archive_; }

private:
    VxArchive* archive_ = nullptr;
};

// An entry list that releases itself.
class EntryList {
public:
    EntryList() { InitZipFileList(&list_); }
    ~EntryList() { DoneZipFileList(&list_); }
    EntryList(const EntryList&) = delete;
    EntryList& operator=(const EntryList&) = delete;
    ZipFileList* get() { return &list_; }

private:
    ZipFileList list_;
};

// A name made safe for a terminal: control characters become '?'.
std::string Printable(std::string_view text, bool keepNewlines = false);

// The files a PATH names: the file itself, or every regular file under a
// directory and every empty directory (in name order, so that archives come
// out the same each time).  Links to files are followed; links to
// directories, dangling links and special files are named on stderr and
// counted in *leftOut.  A path that does not exist is passed on, for the
// library to report.  False (with a message naming the command) when a
// directory cannot be walked.
// With facts, what stat says of each file found comes back beside it (a
// path passed on unchecked gets st_nlink 0).
// With walk.everyDirectory every directory is taken (as zip -r names them,
// so that their modes and times are kept), each before what it holds; with
// walk.links a link is taken as itself, never followed (zip -y), and its
// facts are lstat's.
struct WalkOptions {
    bool everyDirectory = false;
    bool links = false;
};
bool CollectFiles(const std::string& path, std::vector<std::string>* files, const char* command, int* leftOut = nullptr,
                  std::vector<struct stat>* facts = nullptr, WalkOptions walk = {});

// Reports an archive that cannot be opened or read: the system's cause when
// there is one ("No such file or directory"), then the status in words.
// Returns the exit status: 9 when the archive is missing, unreadable or not
// an archive, else the status's own.
// shown: the name to give when it is not the archive's path (standard input).
// hint, when given, closes the line.
int ReportArchiveFailure(const char* command, const std::string& archive, uint16_t status,
                         const std::string& shown = {}, const char* hint = nullptr);

// What to try after a failure to open `archive` for reading: a volume of a
// split set named in place of the set (a.z01 beside a.zip, a.zip.002 beside
// a.zip.001) names the file to open; a damaged or cut-short archive may
// still give its entries to --recover.  "" when there is nothing to say.
std::string OpenFailureHint(const std::string& archive, uint16_t status);

// The system's words for a failure's code (VxLastSystemError, a handle's
// systemError; "" for 0).  A file that could not be made for want of space
// in a directory whose file system has room for data but no inode left is
// told as "no space left on device (inodes)".
std::string SystemCause(int error, const std::string& directory);
// Whether the code says the device or the quota is full.
bool IsDiskFull(int error);

// The extension an archive named without one gets, as zip and unzip give it.
constexpr const char* kArchiveExtension = ".zip";
// The archive add writes for the name it is given: NAME.zip when the last
// level of NAME has no extension (NAME.ZIP when only that one exists).
std::string ArchiveToWrite(const std::string& given);
// The archive list, test and extract read for the name they are given: the
// name itself when something is there, else NAME.zip or NAME.ZIP when one
// exists, as unzip looks; else the name itself (the failure then names it).
std::string ArchiveToRead(const std::string& given);

// A directory only this process may enter (mode 700) in the system's
// temporary directory, removed with everything in it at the end.
class PrivateDirectory {
public:
    PrivateDirectory() = default;
    ~PrivateDirectory();
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    // False (with a message naming the command and the cause) when it
    // cannot be made.
    bool Make(const char* command);
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Copies standard input into a new file at path; false with a message.
bool SpoolStandardInput(const char* command, const std::string& path);
// Copies the file to out (standard output, or a device or pipe opened for
// it); false with a message naming the cause (a full disk, a closed pipe).
bool CopyToStandardOutput(const char* command, const std::string& path, FILE* out);
// Standard output carries bytes as they are (Windows translates newlines
// unless told not to).
void BinaryStandardStreams();

// True when something exists at the path.
bool PathExists(const std::string& path);

// True when the argument asks for help.
bool IsHelpOption(const char* arg);

// The number of threads to compress on: the processor's cores unless
// --threads says otherwise.
uint32_t DefaultThreadCount();
// "--threads N": N from 1 to 64.  False for anything else.
bool ParseThreadCount(const char* text, uint32_t* threads);

}  // namespace cli
