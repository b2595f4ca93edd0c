// The file operations the outbox needs, behind one small interface: outbox_files_win32.cpp
// carries them out with the Win32 file calls, native tests and benchmarks use the fakes under
// tests/fakes (in memory, or plain POSIX files). Paths and names are UTF-8 (the Win32 layer
// converts them for the wide calls, so any user's folder works); names are bare file names inside
// a folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FileListing {
    std::string name;
    std::uint64_t size = 0;
};

class OutboxFiles {
public:
    virtual ~OutboxFiles() = default;

    // Makes the folder (and its parents up to the data folder) if missing; false when it cannot
    // be used.
    virtual bool MakeFolder(const std::string& folder) = 0;
    // Writes bytes to folder\name durably: a temporary file beside it, written whole, flushed to
    // the disk, then renamed over the name. On false nothing under the name has changed.
    virtual bool WriteDurably(const std::string& folder, const std::string& name,
                              const std::string& bytes) = 0;
    virtual bool ReadWhole(const std::string& folder, const std::string& name, std::string& bytes) = 0;
    // The plain files of a folder (no sub-folders); empty when it cannot be listed.
    virtual std::vector<FileListing> List(const std::string& folder) = 0;
    // Moves folder\name to toFolder\toName, replacing a file of that name there.
    virtual bool Move(const std::string& folder, const std::string& name, const std::string& toFolder,
                      const std::string& toName) = 0;
    // Renames folder\from to folder\to, replacing to.
    virtual bool Rename(const std::string& folder, const std::string& from, const std::string& to) = 0;
    virtual bool Remove(const std::string& folder, const std::string& name) = 0;
    // Bytes free to the user on the folder's disk; UINT64_MAX when it cannot be told.
    virtual std::uint64_t FreeBytes(const std::string& folder) = 0;
    // Appends bytes to folder\name (made if missing); used for the lap journal.
    virtual bool Append(const std::string& folder, const std::string& name, const std::string& bytes) = 0;
    virtual std::string Join(const std::string& folder, const std::string& name) const = 0;
};

// The platform's files (Win32 in the program, a POSIX fake natively).
OutboxFiles& PlatformOutboxFiles();
