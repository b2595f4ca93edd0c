// The local data folder from the shell: %LOCALAPPDATA%\Kerbstone, made if missing. The path is
// UTF-8 (the known folder's wide answer), and the folder is made through the wide call.
#include <windows.h>

#include <string>

#include "diag/known_folder.h"
#include "types/text_encoding.h"

std::string PlatformLocalDataFolder() {
    const std::string base = KnownFolderPath(KnownFolder::kLocalAppData);
    if (base.empty()) return std::string();
    std::string folder = base + "\\Kerbstone";
    // An existing folder is the normal case; a folder that cannot be made shows when it is used.
    CreateDirectoryW(Utf8ToWidePath(folder).c_str(), nullptr);
    return folder;
}
