// Win32 side of the configuration store: the shell's roaming application-data folder.
#include <windows.h>
#include <shlobj.h>

#include "service/config_store_platform.h"

const char kConfigPathSeparator = '\\';

bool GetAppDataFolder(std::string& folder) {
    char path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) {
        return false;
    }
    folder = path;
    return true;
}

void CreateConfigFolder(const std::string& path) {
    // An existing folder is the normal case; any real failure shows when the file is opened.
    CreateDirectoryA(path.c_str(), nullptr);
}
