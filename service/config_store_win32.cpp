// Win32 side of the configuration store: the shell's roaming application-data folder, as UTF-8
// from the wide known-folder call, and the folder made through the wide call.
#include <windows.h>

#include <string>
#include <utility>

#include "diag/known_folder.h"
#include "service/config_store_platform.h"
#include "types/text_encoding.h"

const char kConfigPathSeparator = '\\';

bool GetAppDataFolder(std::string& folder) {
    std::string path = KnownFolderPath(KnownFolder::kRoamingAppData);
    if (path.empty()) return false;
    folder = std::move(path);
    return true;
}

void CreateConfigFolder(const std::string& path) {
    // An existing folder is the normal case; any real failure shows when the file is opened.
    CreateDirectoryW(Utf8ToWidePath(path).c_str(), nullptr);
}
