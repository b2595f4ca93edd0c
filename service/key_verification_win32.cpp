// The product version from the running executable's own version resource.
#include <windows.h>

#include <cwchar>
#include <vector>

#include "service/key_verification.h"

// Reads the executable's version resource in two steps, size then contents, and on any failed step
// returns L"Unknown".
std::wstring GetProductVersion() {
    wchar_t path[260] = {};
    GetModuleFileNameW(nullptr, path, 260);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) return L"Unknown";
    std::vector<unsigned char> info(size, 0);
    if (!GetFileVersionInfoW(path, 0, size, info.data())) return L"Unknown";

    struct Translation {
        WORD language;
        WORD codePage;
    };
    void* translations = nullptr;
    UINT length = 0;
    // The Translation value holds language and code page pairs; only the first pair is used, and a
    // value shorter than one pair counts as absent.
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &translations, &length) ||
        length < sizeof(Translation)) {
        return L"Unknown";
    }
    const Translation first = *static_cast<const Translation*>(translations);

    wchar_t query[50];
    // Each WORD is printed as four hex digits, so the string table is named by eight digits after
    // \StringFileInfo\, as version resources name their tables.
    std::swprintf(query, 50, L"\\StringFileInfo\\%04x%04x\\ProductVersion", first.language,
                  first.codePage);
    void* text = nullptr;
    UINT textLength = 0;
    if (VerQueryValueW(info.data(), query, &text, &textLength) && textLength > 0) {
        return std::wstring(static_cast<const wchar_t*>(text));
    }
    return L"Unknown";
}
