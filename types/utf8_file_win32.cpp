// Files named by UTF-8 paths on Windows (see utf8_file.h): the C runtime's wide calls on the
// path's UTF-16 form, which behave as their narrow twins do (same modes, same text-mode line ends).
#include <stdio.h>
#include <wchar.h>

#include "types/text_encoding.h"
#include "types/utf8_file.h"

std::FILE* OpenUtf8File(const std::string& path, const char* mode) {
    return _wfopen(Utf8ToWidePath(path).c_str(), WidenAscii(mode).c_str());
}

bool RemoveUtf8File(const std::string& path) {
    return _wremove(Utf8ToWidePath(path).c_str()) == 0;
}

bool RenameUtf8File(const std::string& from, const std::string& to) {
    return _wrename(Utf8ToWidePath(from).c_str(), Utf8ToWidePath(to).c_str()) == 0;
}
