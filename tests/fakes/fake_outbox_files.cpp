// The outbox's files for native programs: plain POSIX files with the same temporary-file, fsync
// and rename sequence as the Win32 layer, so benchmarks measure a real durable write.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "service/outbox_files.h"

namespace {

// Loops because write may store fewer bytes than asked. A failed or zero-byte write returns false
// with the earlier bytes already written.
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Every name is placed under its folder by Join with a plain slash. Failures surface only as
// false, an empty list or UINT64_MAX, never as an error code.
class PosixOutboxFiles final : public OutboxFiles {
public:
    // mkdir fails when the path already exists, so stat then decides. An existing directory counts
    // as success; an existing regular file of that name fails.
    bool MakeFolder(const std::string& folder) override {
        if (::mkdir(folder.c_str(), 0777) == 0) return true;
        struct stat info {};
        return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    // The bytes go to name.tmp, are fsynced, then renamed over name. A reader sees either the
    // previous file or the whole new one, never a partial write.
    bool WriteDurably(const std::string& folder, const std::string& name, const std::string& bytes) override {
        const std::string path = Join(folder, name);
        const std::string temp = path + ".tmp";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) return false;
        const bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
        ::close(fd);
        // On a short write, failed fsync or failed rename, the temp file is unlinked and any
        // previous file under name stays as it was.
        if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
            ::unlink(temp.c_str());
            return false;
        }
        return true;
    }
    // bytes is cleared only after the open succeeds, so a missing file leaves the caller's string
    // untouched. A read error returns false with whatever was appended so far.
    bool ReadWhole(const std::string& folder, const std::string& name, std::string& bytes) override {
        std::FILE* file = std::fopen(Join(folder, name).c_str(), "rb");
        if (file == nullptr) return false;
        bytes.clear();
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
        const bool ok = std::ferror(file) == 0;
        std::fclose(file);
        return ok;
    }
    // An unopenable folder gives the same empty list as an empty one. The order is whatever
    // readdir yields.
    std::vector<FileListing> List(const std::string& folder) override {
        std::vector<FileListing> files;
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) return files;
        while (dirent* entry = ::readdir(dir)) {
            struct stat info {};
            // stat follows links and drops "." and ".." as directories. An entry that vanished
            // between readdir and stat is skipped.
            if (::stat(Join(folder, entry->d_name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            files.push_back({entry->d_name, static_cast<std::uint64_t>(info.st_size)});
        }
        ::closedir(dir);
        return files;
    }
    bool Move(const std::string& folder, const std::string& name, const std::string& toFolder,
              const std::string& toName) override {
        return std::rename(Join(folder, name).c_str(), Join(toFolder, toName).c_str()) == 0;
    }
    bool Rename(const std::string& folder, const std::string& from, const std::string& to) override {
        return std::rename(Join(folder, from).c_str(), Join(folder, to).c_str()) == 0;
    }
    bool Remove(const std::string& folder, const std::string& name) override {
        return ::unlink(Join(folder, name).c_str()) == 0;
    }
    std::uint64_t FreeBytes(const std::string& folder) override {
        struct statvfs info {};
        // When statvfs fails, free space is reported as UINT64_MAX, so any size check against it
        // passes.
        if (::statvfs(folder.c_str(), &info) != 0) return UINT64_MAX;
        // Blocks free to unprivileged users times the fragment size; for example, 1000 blocks of
        // 4096 bytes give 4096000.
        return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    }
    // Creates the file when missing. Unlike WriteDurably, it never fsyncs.
    bool Append(const std::string& folder, const std::string& name, const std::string& bytes) override {
        const int fd = ::open(Join(folder, name).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
        if (fd < 0) return false;
        const bool ok = WriteAll(fd, bytes);
        ::close(fd);
        return ok;
    }
    std::string Join(const std::string& folder, const std::string& name) const override {
        return folder + "/" + name;
    }
};

}  // namespace

// One instance per process, allocated on first call and never destroyed, so static destruction
// never tears it down.
OutboxFiles& PlatformOutboxFiles() {
    static PosixOutboxFiles* files = new PosixOutboxFiles();
    return *files;
}
