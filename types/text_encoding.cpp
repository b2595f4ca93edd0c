// The portable conversions between UTF-8, UTF-16 and Windows-1252 (see text_encoding.h). The
// Windows build's AnsiToUtf8 is in text_encoding_win32.cpp.
#include "types/text_encoding.h"

namespace {

// Code page 1252's 0x80..0x9F; the five undefined bytes keep their own number.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Appends one code point as the platform's wide characters (UTF-16 where wchar_t has 16 bits).
// Returns false when it does not fit in `room` units.
bool AppendCodePoint(std::wstring& out, char32_t cp, std::size_t room) {
    if (sizeof(wchar_t) == 2 && cp > 0xFFFF) {
        if (room < 2) return false;
        cp -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        return true;
    }
    if (room < 1) return false;
    out.push_back(static_cast<wchar_t>(cp));
    return true;
}

}  // namespace

std::string Cp1252ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == 0) break;  // the text ends at its first zero byte
        AppendUtf8(out, byte >= 0x80 && byte <= 0x9F ? kCp1252High[byte - 0x80] : byte);
    }
    return out;
}

#ifndef _WIN32
std::string AnsiToUtf8(const std::string& text) {
    return Cp1252ToUtf8(text);
}
#endif

std::wstring Utf8ToWide(const std::string& text, std::size_t capacity) {
    std::wstring out;
    if (capacity == 0) return out;
    const std::size_t limit = capacity - 1;  // room for the terminator
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && s[i] != 0) {
        const unsigned char lead = s[i];
        int trail = 0;
        char32_t cp = 0xFFFD;
        char32_t minimum = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1;
            cp = lead & 0x1F;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
            cp = lead & 0x0F;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
            cp = lead & 0x07;
            minimum = 0x10000;
        }
        // Continuation bytes that follow are taken even when the sequence turns out short or
        // invalid, so that one broken sequence gives one replacement character.
        int got = 0;
        while (got < trail && i + 1 + got < n && (s[i + 1 + got] & 0xC0) == 0x80) {
            cp = (cp << 6) | (s[i + 1 + got] & 0x3F);
            ++got;
        }
        if (got < trail || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        if (!AppendCodePoint(out, cp, limit - out.size())) break;
        i += 1 + static_cast<std::size_t>(got);
    }
    return out;
}

std::wstring Utf8ToWidePath(const std::string& path) {
    // A UTF-8 sequence never has fewer bytes than the UTF-16 units of its code point, so a capacity
    // of one unit per byte (and the terminator) takes the path whole.
    return Utf8ToWide(path, path.size() + 1);
}

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = static_cast<char32_t>(text[i]);
        if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            const char32_t low = static_cast<char32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
        AppendUtf8(out, cp);
    }
    return out;
}

std::wstring WidenAscii(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (unsigned char c : text) out.push_back(static_cast<wchar_t>(c));
    return out;
}
