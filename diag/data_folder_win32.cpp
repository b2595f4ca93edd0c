// The local data folder from the shell: %LOCALAPPDATA%\Kerbstone, made if missing.
#include <windows.h>
#include <shlobj.h>

#include <string>

std::string PlatformLocalDataFolder() {
    char base[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base))) {
        return std::string();
    }
    std::string folder = std::string(base) + "\\Kerbstone";
    // An existing folder is the normal case; a folder that cannot be made shows when it is used.
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}
