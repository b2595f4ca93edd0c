// Files named by UTF-8 paths (see utf8_file.h): natively the C library takes the bytes as they
// are. The Windows build's functions are in utf8_file_win32.cpp.
#include "types/utf8_file.h"

#ifndef _WIN32
std::FILE* OpenUtf8File(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool RemoveUtf8File(const std::string& path) {
    return std::remove(path.c_str()) == 0;
}

bool RenameUtf8File(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}
#endif
