// Files named by UTF-8 paths. The portable code keeps its paths as UTF-8, whatever the user's name
// and code page; these are the C library's file calls for such a path. On Windows they pass the
// path's UTF-16 form to the wide calls (_wfopen, _wremove, _wrename, in utf8_file_win32.cpp), so a
// profile folder named outside the ANSI code page ("Łukasz" on a Western one, "山田") works; other
// builds hand the bytes to std::fopen, std::remove and std::rename unchanged.
#pragma once

#include <cstdio>
#include <string>

// std::fopen of the path, with fopen's mode ("a", "rb", "wb"; text mode stays text mode).
std::FILE* OpenUtf8File(const std::string& path, const char* mode);

// std::remove of the path; true when the file was removed.
bool RemoveUtf8File(const std::string& path);

// std::rename; true when renamed. As std::rename on Windows, an existing `to` is not replaced.
bool RenameUtf8File(const std::string& from, const std::string& to);
