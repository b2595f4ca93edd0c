// The shell's known folders as UTF-8 (see known_folder.h): SHGetKnownFolderPath, the wide call
// that replaces SHGetFolderPathA, whose ANSI answer loses every character outside the code page.
#include "diag/known_folder.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "types/text_encoding.h"

std::string KnownFolderPath(KnownFolder folder) {
    const KNOWNFOLDERID& id =
        folder == KnownFolder::kLocalAppData ? FOLDERID_LocalAppData : FOLDERID_RoamingAppData;
    PWSTR path = nullptr;
    // The default flags, as SHGFP_TYPE_CURRENT before: the folder where it is now, not made.
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    std::string utf8;
    if (SUCCEEDED(result) && path != nullptr) utf8 = WideToUtf8(path);
    CoTaskMemFree(path);  // the call's buffer, also after a failure (null is allowed)
    return utf8;
}
