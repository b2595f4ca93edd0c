// The user's folders that the shell knows, as UTF-8 paths: the wide shell call, so that a profile
// folder named outside the ANSI code page ("Łukasz" on a Western code page, "山田") comes back whole.
// Windows only (known_folder_win32.cpp); the portable code asks LocalDataFolder (data_folder.h).
#pragma once

#include <string>

enum class KnownFolder {
    kLocalAppData,    // FOLDERID_LocalAppData, the former CSIDL_LOCAL_APPDATA: %LOCALAPPDATA%
    kRoamingAppData,  // FOLDERID_RoamingAppData, the former CSIDL_APPDATA: %APPDATA%
};

// The folder's current path (SHGetKnownFolderPath with the default flags) as UTF-8; empty when the
// shell cannot say (no profile, or the folder is not there).
std::string KnownFolderPath(KnownFolder folder);
