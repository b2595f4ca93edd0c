// The local data folder (see data_folder.h): an override for tests, else the platform's answer.
#include "diag/data_folder.h"

#include <mutex>

// The platform's folder: data_folder_win32.cpp in the program; natively there is none.
std::string PlatformLocalDataFolder();

namespace {

// Never destroyed: threads that are never joined may ask while the process exits.
std::mutex& folderMutex = *new std::mutex();
std::string& overrideFolder = *new std::string();

}  // namespace

#ifndef _WIN32
std::string PlatformLocalDataFolder() {
    return std::string();
}
#endif

std::string LocalDataFolder() {
    {
        std::lock_guard<std::mutex> lock(folderMutex);
        if (!overrideFolder.empty()) return overrideFolder;
    }
    return PlatformLocalDataFolder();
}

void SetLocalDataFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(folderMutex);
    overrideFolder = folder;
}
