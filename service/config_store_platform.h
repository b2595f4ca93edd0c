// The platform side of the configuration store: where the application-data folder is and how a
// folder is made. config_store_win32.cpp asks the shell; a fake under tests/fakes serves tests.
#pragma once

#include <string>

// The separator between folder names in the platform's paths.
extern const char kConfigPathSeparator;

// The user's roaming application-data folder as a UTF-8 path, or false when it cannot be determined.
bool GetAppDataFolder(std::string& folder);

// Creates one folder (a UTF-8 path) with default security; an existing folder or a failure is not
// reported.
void CreateConfigFolder(const std::string& path);
