// Text encodings in one place: the simulator's texts are in the ANSI code page, the service wants
// UTF-8, the window draws UTF-16. Every conversion of the program goes through these functions.
#pragma once

#include <cstddef>
#include <string>

// ANSI code page text (up to its first zero byte) as UTF-8; empty when the conversion fails.
// Windows converts from the system's ANSI code page; other builds read Windows-1252, the code
// page of the simulator's Western European texts.
std::string AnsiToUtf8(const std::string& text);

// Windows-1252 text (up to its first zero byte) as UTF-8. The five bytes the code page leaves
// undefined map to the code point of the same number, as the platform's conversion does.
std::string Cp1252ToUtf8(const std::string& text);

// UTF-8 to the platform's wide text, cut so that it fits a buffer of `capacity` units including
// the terminator (as the fixed conversion buffers of the screens do). Malformed sequences become
// U+FFFD.
std::wstring Utf8ToWide(const std::string& text, std::size_t capacity);

// UTF-16 text (wchar_t units, surrogate pairs joined) as UTF-8; unpaired surrogates become U+FFFD.
// Also how a path from the Windows wide API (a known folder, a listed file name) becomes the UTF-8
// path the portable code keeps.
std::string WideToUtf8(const std::wstring& text);

// A UTF-8 path (up to its first zero byte) as the platform's wide text, whole: what the Windows
// wide file calls (CreateFileW, _wfopen and their kin) take, so that a path holds any name, in or
// out of the ANSI code page. WideToUtf8's output comes back unchanged; malformed sequences (never
// in a path the program made) become U+FFFD.
std::wstring Utf8ToWidePath(const std::string& path);

// Byte-for-byte widening, for the ASCII texts (version numbers, the host name, the key).
std::wstring WidenAscii(const std::string& text);
