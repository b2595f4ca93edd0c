// AnsiToUtf8 on Windows: the system's ANSI code page through UTF-16 (see text_encoding.h).
#include <windows.h>

#include <vector>

#include "types/text_encoding.h"

std::string AnsiToUtf8(const std::string& text) {
    if (text.empty()) return std::string();
    // Lengths of -1: the input is read as zero-terminated text and the counts include the
    // terminator, which is cut off at the end.
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (wideLength == 0) return std::string();
    std::vector<wchar_t> wide(static_cast<std::size_t>(wideLength));
    if (MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), wideLength) == 0) {
        return std::string();
    }
    const int utf8Length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    if (utf8Length == 0) return std::string();
    std::string utf8(static_cast<std::size_t>(utf8Length), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, &utf8[0], utf8Length, nullptr,
                            nullptr) == 0) {
        return std::string();
    }
    utf8.resize(utf8.find('\0'));
    return utf8;
}
