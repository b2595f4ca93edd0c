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
std::string WideToUtf8(const std::wstring& text);

// Byte-for-byte widening, for the ASCII texts (version numbers, the host name, the key).
std::wstring WidenAscii(const std::string& text);
