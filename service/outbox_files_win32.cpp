// The outbox's files with the Win32 file calls: a write goes to "<name>.tmp", is flushed to the
// disk (FlushFileBuffers) and renamed over the name with MoveFileEx's write-through, so a kill or
// a power loss leaves either the whole old state or the whole new file, never half a file. Paths
// and names are UTF-8; every call is the wide one on the path's UTF-16 form (Wide below), so a
// folder under a profile named outside the ANSI code page works as any other.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "service/outbox_files.h"
#include "types/text_encoding.h"

namespace {

// Owns one Win32 handle and closes it when the scope ends, unless it holds INVALID_HANDLE_VALUE;
// copying is deleted so no two owners close the same handle.
struct FileHandle {
    explicit FileHandle(HANDLE h) : handle(h) {}
    ~FileHandle() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE handle;
};

// The UTF-16 path the wide calls take.
std::wstring Wide(const std::string& path) {
    return Utf8ToWidePath(path);
}

// Writes the whole string in pieces of at most 1 MiB, so each count fits a DWORD; a 2.5 MiB body
// goes out as 1 MiB, 1 MiB and 0.5 MiB. A write that fails or reports zero bytes ends with false,
// so the loop cannot spin without progress.
bool WriteAll(HANDLE file, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size() - done, 1u << 20);
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, static_cast<DWORD>(piece), &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

class Win32OutboxFiles final : public OutboxFiles {
public:
    // CreateDirectoryW fails on a folder that already exists, so an existing directory still
    // counts as usable, while a plain file of that name gives false.
    bool MakeFolder(const std::string& folder) override {
        if (CreateDirectoryW(Wide(folder).c_str(), nullptr)) return true;
        const DWORD attributes = GetFileAttributesW(Wide(folder).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }

    bool WriteDurably(const std::string& folder, const std::string& name, const std::string& bytes) override {
        const std::wstring path = Wide(Join(folder, name));
        const std::wstring temp = path + L".tmp";
        {
            FileHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
            if (file.handle == INVALID_HANDLE_VALUE) return false;
            // On a failed write or flush the handle is closed by hand and marked invalid so the
            // destructor does not close it again, and only then can the partial temporary file be
            // deleted.
            if (!WriteAll(file.handle, bytes) || !FlushFileBuffers(file.handle)) {
                CloseHandle(file.handle);
                file.handle = INVALID_HANDLE_VALUE;
                DeleteFileW(temp.c_str());
                return false;
            }
        }
        // With MOVEFILE_WRITE_THROUGH the call returns only once the rename is on disk; if it
        // fails the temporary file is removed and the file under the name stays as it was.
        if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            DeleteFileW(temp.c_str());
            return false;
        }
        return true;
    }

    bool ReadWhole(const std::string& folder, const std::string& name, std::string& bytes) override {
        FileHandle file(CreateFileW(Wide(Join(folder, name)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.handle == INVALID_HANDLE_VALUE) return false;
        LARGE_INTEGER size = {};
        // A file larger than any body the outbox writes is not read into memory at all.
        if (!GetFileSizeEx(file.handle, &size) || size.QuadPart < 0 || size.QuadPart > (96ll << 20)) return false;
        bytes.assign(static_cast<std::size_t>(size.QuadPart), '\0');
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD read = 0;
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
            // A zero-byte read before the expected size means the file shrank after its size was
            // taken; that ends with false instead of a body padded with zeros.
            if (!ReadFile(file.handle, &bytes[done], piece, &read, nullptr) || read == 0) return false;
            done += read;
        }
        return true;
    }

    // Lists every entry matching "*" in the folder, skips directories (including "." and ".."),
    // and joins the two 32-bit size halves into one 64-bit size; a folder that cannot be searched
    // gives an empty list.
    std::vector<FileListing> List(const std::string& folder) override {
        std::vector<FileListing> files;
        WIN32_FIND_DATAW found = {};
        HANDLE search = FindFirstFileW(Wide(Join(folder, "*")).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return files;
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
            FileListing file;
            file.name = WideToUtf8(found.cFileName);
            file.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
            files.push_back(std::move(file));
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return files;
    }

    bool Move(const std::string& folder, const std::string& name, const std::string& toFolder,
              const std::string& toName) override {
        return MoveFileExW(Wide(Join(folder, name)).c_str(), Wide(Join(toFolder, toName)).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    }

    // Unlike Move, there is no write-through flag, so this may return before the rename reaches
    // the disk.
    bool Rename(const std::string& folder, const std::string& from, const std::string& to) override {
        return MoveFileExW(Wide(Join(folder, from)).c_str(), Wide(Join(folder, to)).c_str(),
                           MOVEFILE_REPLACE_EXISTING) != FALSE;
    }

    bool Remove(const std::string& folder, const std::string& name) override {
        return DeleteFileW(Wide(Join(folder, name)).c_str()) != FALSE;
    }

    // Asks for the bytes available to the calling user, which can be fewer than the disk's free
    // bytes when quotas apply.
    std::uint64_t FreeBytes(const std::string& folder) override {
        ULARGE_INTEGER available = {};
        if (!GetDiskFreeSpaceExW(Wide(folder).c_str(), &available, nullptr, nullptr)) return UINT64_MAX;
        return available.QuadPart;
    }

    // FILE_APPEND_DATA puts every write at the end of the file and OPEN_ALWAYS creates it when
    // missing; read and write sharing lets others open the journal while it is appended to.
    bool Append(const std::string& folder, const std::string& name, const std::string& bytes) override {
        FileHandle file(CreateFileW(Wide(Join(folder, name)).c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
        if (file.handle == INVALID_HANDLE_VALUE) return false;
        return WriteAll(file.handle, bytes);
    }

    std::string Join(const std::string& folder, const std::string& name) const override {
        return folder + "\\" + name;
    }
};

}  // namespace

// The instance is made on the first call and never deleted, so it stays usable during process
// exit.
OutboxFiles& PlatformOutboxFiles() {
    static Win32OutboxFiles* files = new Win32OutboxFiles();
    return *files;
}
