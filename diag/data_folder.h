// The program's own folder for what it writes as it runs: "%LOCALAPPDATA%\Kerbstone" (the log,
// the outbox, the lap journal, crash dumps). A user can always write there, whatever folder the
// program was started from.
#pragma once

#include <string>

// The folder, made if missing; empty when the platform cannot say where it is (natively, and on
// a Windows without a profile), in which case callers use the working directory. A UTF-8 path,
// whatever the user's name: open what is in it through types/utf8_file.h or, in a *_win32.cpp
// file, with the wide calls on Utf8ToWidePath.
std::string LocalDataFolder();

// Replaces the folder (tests); an empty text restores the platform's.
void SetLocalDataFolder(const std::string& folder);
